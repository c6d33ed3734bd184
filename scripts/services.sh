# Sourced by scripts/test: starts and stops what the tests need besides the program itself.
#   sornel_start_pulse   a PulseAudio server of our own with a null sink "sornel_null" (44,100 Hz,
#                        stereo, s16le) as default sink, in its own runtime directory; no hardware.
#   sornel_start_xvfb    an X server on a free display, no window manager.
#   sornel_stop_services stops both and removes their directories.
# They export what the tests read: XDG_RUNTIME_DIR, PULSE_SERVER, SORNEL_PULSE_SINK, DISPLAY.

SORNEL_SERVICE_PIDS=()
SORNEL_SERVICE_DIRS=()

sornel_start_pulse() {
  local dir
  dir=$(mktemp -d /tmp/sornel-pulse.XXXXXX)
  SORNEL_SERVICE_DIRS+=("$dir")
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir/run"
  export XDG_RUNTIME_DIR="$dir/run"
  export PULSE_SERVER="unix:$dir/run/pulse/native"
  export SORNEL_PULSE_SINK=sornel_null
  HOME="$dir/home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no --system=no --log-target=file:"$dir/pulse.log" \
    --load="module-null-sink sink_name=sornel_null rate=44100 channels=2 format=s16le" \
    --load="module-native-protocol-unix auth-anonymous=1" &
  SORNEL_SERVICE_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-sink sornel_null
      echo "services: PulseAudio with null sink at $PULSE_SERVER"
      return 0
    fi
    sleep 0.1
  done
  echo "services: PulseAudio did not come up; its log:" >&2
  cat "$dir/pulse.log" >&2 || true
  return 1
}

sornel_start_xvfb() {
  local n=99
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -ac >/dev/null 2>&1 &
  SORNEL_SERVICE_PIDS+=($!)
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    if xdpyinfo >/dev/null 2>&1; then
      echo "services: Xvfb on $DISPLAY"
      return 0
    fi
    sleep 0.1
  done
  echo "services: Xvfb did not come up" >&2
  return 1
}

sornel_stop_services() {
  local pid
  for pid in "${SORNEL_SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SORNEL_SERVICE_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SORNEL_SERVICE_PIDS=()
  local d
  for d in "${SORNEL_SERVICE_DIRS[@]}"; do
    rm -rf "$d"
  done
  SORNEL_SERVICE_DIRS=()
}
