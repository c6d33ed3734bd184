#!/usr/bin/env bash
# PipeWire's resampler qualities against the reference, side by side in one run: a PipeWire of our own whose
# graph runs at 48 kHz (scripts/sound-server), and `sornel --check` run once per quality with
# PULSE_PROP=resample.quality=Q (a key of the user's wins over the program's own). For each quality: the worst
# third-octave band from 20 Hz to the 20 kHz band, as the check measures it, and the CPU the server's two
# processes (pipewire, pipewire-pulse) spent per second of the check, also as a ratio to PipeWire's default
# quality (4). A run that drops out is taken again (twice at most); the verdict column says when it still did.
# SORNEL_BENCH_REPORTS=FILE keeps every report there.
#   bench/pipewire_resampler.sh [build] [qualities...]    (default: build, 0 to 14)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build}
shift || true
qualities=("$@")
((${#qualities[@]})) || qualities=($(seq 0 14))
sornel="$root/$build/bin/sornel"
[[ -x $sornel ]] || { echo "no $sornel: build first (scripts/setup.sh)" >&2; exit 1; }

dir=$(mktemp -d /tmp/sornel-resampler.XXXXXX)
trap '"$root/scripts/sound-server" "$dir" stop; rm -rf "$dir"' EXIT
"$root/scripts/sound-server" "$dir" start pipewire rate=48000 >/dev/null
export XDG_RUNTIME_DIR="$dir/run" PULSE_SERVER="unix:$dir/run/pulse/native"

# utime + stime of both server processes, in clock ticks.
server_ticks() {
  local total=0 pid fields
  for pid in $(cat "$dir/pipewire.pid" "$dir/pipewire-pulse.pid"); do
    read -r -a fields <<<"$(sed 's/^.*) //' "/proc/$pid/stat")"
    total=$((total + fields[11] + fields[12]))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)

# The largest |deviation| among the band ranges the report lists ("-0.12 to +0.01 dB").
worst_band() {
  grep -oE '[-+][0-9]+\.[0-9]+ to [-+][0-9]+\.[0-9]+ dB' | tr -d '+' |
    awk '{ for (i = 1; i <= 3; i += 2) { v = ($i < 0) ? -$i : $i; if (v > w) w = v } } END { printf "%.3f", w }'
}

printf '%-8s %-14s %-10s %-16s %s\n' quality "worst band dB" verdict "server ms CPU/s" "CPU vs quality 4"
declare -A cpu worst verdict
for q in "${qualities[@]}" 4; do
  [[ -n ${cpu[$q]:-} ]] && continue
  # A dropout (a busy machine) spoils the figures of its run: such a run is taken again, twice at most.
  for attempt in 1 2 3; do
    before=$(server_ticks)
    start=$(date +%s.%N)
    report=$(PULSE_PROP="resample.quality=$q" "$sornel" --check 2>&1 || true)
    end=$(date +%s.%N)
    after=$(server_ticks)
    grep -q "drops out" <<<"$report" || break
  done
  cpu[$q]=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", 1000 * t / hz / (e - s) }')
  worst[$q]=$(worst_band <<<"$report")
  verdict[$q]=$(tail -n 1 <<<"$report" | tr ' ' '-')
  [[ -n ${SORNEL_BENCH_REPORTS:-} ]] && printf '== quality %s\n%s\n' "$q" "$report" >>"$SORNEL_BENCH_REPORTS"
done
for q in "${qualities[@]}"; do
  ratio=$(awk -v a="${cpu[$q]}" -v b="${cpu[4]}" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }')
  printf '%-8s %-14s %-10s %-16s %s\n' "$q" "${worst[$q]}" "${verdict[$q]}" "${cpu[$q]}" "$ratio"
done
