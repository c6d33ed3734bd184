# Sourced by the benchmarks that measure a 5.1 room: a PipeWire server of their own at 48 kHz with a virtual room
# (scripts/virtual-room: PipeWire's filter-chain, a sink of six speakers and a microphone hearing each through its
# own delay and gain, the centre with a mode at 63 Hz) as the default sink and source, stopped when the script ends.
# It sets `dir`, the scratch folder, and PULSE_SERVER for what the script runs.
#   sornel_five_one_room NAME
sornel_five_one_room() {
  dir=$(mktemp -d "/tmp/sornel-bench-$1.XXXXXX")
  trap '"$root/scripts/sound-server" "$dir" stop; rm -rf "$dir"' EXIT
  "$root/scripts/sound-server" "$dir" start pipewire rate=48000 >/dev/null
  "$root/scripts/virtual-room" "$dir" start room FL=gain:0.5 FR=delay:0.0004,gain:0.4 RL=delay:0.0027,gain:0.25 \
    RR=delay:0.002,gain:0.35 FC=delay:0.0009,gain:0.63,peak:63:4:6 LFE=delay:0.0002,gain:0.3 >/dev/null
  export XDG_RUNTIME_DIR="$dir/run" PULSE_SERVER="unix:$dir/run/pulse/native"
  pactl set-default-sink room
  pactl set-default-source room_mic
}
