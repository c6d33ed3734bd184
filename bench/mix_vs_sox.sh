#!/usr/bin/env bash
# Mixing cost against sox, measured side by side in one run.
#   bench/mix_vs_sox.sh [in.wav]     (default: build/recording/perfect.wav)
# Runs sornel-bench's BM_MixAllRate1 and BM_MixAllRate09 (seconds of audio per CPU second), turns
# them into CPU seconds for the whole WAV, times sox converting the same WAV to raw float (plain,
# and with "speed 0.9") as user+sys CPU time, and prints the two ratios:
#   rate 1:   our CPU time / sox conversion CPU time     (target <= 3)
#   rate 0.9: our CPU time / sox "speed 0.9" CPU time    (target <= 0.5)
# Environment: BUILD_DIR (default build), MIN_TIME (benchmark seconds per case, default 1),
# RUNS (sox runs, best taken, default 3).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
wav=${1:-$build/recording/perfect.wav}
bench=$build/bin/sornel-bench
runs=${RUNS:-3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }
[[ -x $bench ]] || { echo "no $bench: build sornel-bench first" >&2; exit 1; }
if [[ ! -f $wav ]]; then
  echo "no $wav: using white noise of the recording's format and length" >&2
  wav=$tmp/noise.wav
  sox -q -r 44100 -c 2 -n -b 16 -e signed-integer "$wav" synth 10555674s whitenoise vol 0.5
fi

frames=$(soxi -s "$wav")
seconds=$(awk -v f="$frames" -v r="$(soxi -r "$wav")" 'BEGIN { printf "%.6f", f / r }')

# user+sys seconds of one command; the best of $runs runs.
cpu_seconds() {
  local best="" t
  for ((i = 0; i < runs; i++)); do
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }')
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

"$bench" --benchmark_filter='^BM_MixAllRate(1|09)$' --benchmark_min_time="${MIN_TIME:-1}" \
  --benchmark_format=json >"$tmp/bench.json"
sox_plain=$(cpu_seconds sox -q "$wav" -t raw -e float -b 32 /dev/null)
sox_speed=$(cpu_seconds sox -q "$wav" -t raw -e float -b 32 /dev/null speed 0.9)

python3 - "$tmp/bench.json" "$seconds" "$sox_plain" "$sox_speed" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
seconds, sox_plain, sox_speed = map(float, sys.argv[2:5])
rt = {b["name"]: b["realtime_x"] for b in data["benchmarks"]}
ours1 = seconds / rt["BM_MixAllRate1"]
ours09 = seconds / rt["BM_MixAllRate09"]
print(f"audio: {seconds:.2f} s")
print(f"rate 1:   realtime_x {rt['BM_MixAllRate1']:.0f}, ours {ours1:.3f} s CPU, sox {sox_plain:.3f} s CPU, "
      f"ratio {ours1 / sox_plain:.2f} (target <= 3)")
print(f"rate 0.9: realtime_x {rt['BM_MixAllRate09']:.0f}, ours {ours09:.3f} s CPU, sox speed 0.9 {sox_speed:.3f} s CPU, "
      f"ratio {ours09 / sox_speed:.2f} (target <= 0.5)")
PY
