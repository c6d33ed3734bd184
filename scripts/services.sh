# Sourced by scripts/test: starts and stops what the tests need besides the program itself.
#   sornel_start_pulse     a PulseAudio server of our own with a null sink "sornel_null" (44,100 Hz,
#                          stereo, s16le) as default sink, in its own runtime directory; no hardware.
#   sornel_start_pipewire  the same with PipeWire, WirePlumber and pipewire-pulse.
#   sornel_start_jack RATE a JACK server (dummy driver) beside it.
#   sornel_start_xvfb      an X server on a free display, no window manager.
#   sornel_stop_services   stops them all and removes their directories.
# They export what the tests read: XDG_RUNTIME_DIR, PULSE_SERVER, SORNEL_PULSE_SINK, SORNEL_SOUND_KIND,
# SORNEL_SOUND_SERVER_CTL, SORNEL_SOUND_SERVER_DIR, JACK_DEFAULT_SERVER, DISPLAY.

SORNEL_SERVICE_PIDS=()
SORNEL_SERVICE_DIRS=()
SORNEL_SOUND_DIRS=()

# A sound server of our own (scripts/sound-server) in a new folder: "pulse" (PulseAudio) or "pipewire"
# (PipeWire with WirePlumber and pipewire-pulse). Exports what clients and tests need: XDG_RUNTIME_DIR,
# PULSE_SERVER, SORNEL_PULSE_SINK, SORNEL_SOUND_KIND, and SORNEL_SOUND_SERVER_CTL with
# SORNEL_SOUND_SERVER_DIR (tests run "$CTL" "$DIR" kill|restart|freeze|thaw).
sornel_start_sound_server() {
  local kind=$1 dir ctl
  dir=$(mktemp -d /tmp/sornel-sound.XXXXXX)
  ctl="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sound-server"
  SORNEL_SERVICE_DIRS+=("$dir")
  SORNEL_SOUND_DIRS+=("$dir")
  export XDG_RUNTIME_DIR="$dir/run"
  export PULSE_SERVER="unix:$dir/run/pulse/native"
  export SORNEL_PULSE_SINK=sornel_null
  export SORNEL_SOUND_SERVER_CTL="$ctl" SORNEL_SOUND_SERVER_DIR="$dir"
  export SORNEL_SOUND_KIND=$kind
  if ! "$ctl" "$dir" start "$kind"; then
    echo "services: the $kind server did not come up" >&2
    return 1
  fi
  echo "services: $kind with null sink at $PULSE_SERVER"
}

sornel_start_pulse() { sornel_start_sound_server pulse; }
sornel_start_pipewire() { sornel_start_sound_server pipewire; }

# A JACK server (dummy driver, no real time) at RATE beside the last sound server started; exports
# JACK_DEFAULT_SERVER so that clients find it and no other.
sornel_start_jack() {
  local rate=$1 dir=${SORNEL_SOUND_DIRS[-1]}
  "$SORNEL_SOUND_SERVER_CTL" "$dir" start-jack "$rate" || return 1
  export JACK_DEFAULT_SERVER
  JACK_DEFAULT_SERVER=$(cat "$dir/jack.name")
  echo "services: JACK at $rate Hz as $JACK_DEFAULT_SERVER"
}

sornel_start_xvfb() {
  local n=99
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  # -noreset: without it the server resets whenever its last client leaves, and a program that connects then is
  # refused ("cannot open the display"), as a test that starts the program anew after the last one ended does.
  Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -ac -noreset >/dev/null 2>&1 &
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
  local pid d
  for d in "${SORNEL_SOUND_DIRS[@]}"; do
    "$(dirname "${BASH_SOURCE[0]}")/sound-server" "$d" stop || true
  done
  SORNEL_SOUND_DIRS=()
  for pid in "${SORNEL_SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SORNEL_SERVICE_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SORNEL_SERVICE_PIDS=()
  for d in "${SORNEL_SERVICE_DIRS[@]}"; do
    rm -rf "$d"
  done
  SORNEL_SERVICE_DIRS=()
}
