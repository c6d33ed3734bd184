#!/usr/bin/env bash
# How often the test sound server drops out while the driver plays into it, on an idle machine and on a
# loaded one (a busy loop on every core), side by side in one run: the driver's bit-exact test of a 3-second
# signal, run ROUNDS times in each condition. A dropout is a gap in the sink's recording: silence where the
# signal should go on, and the frames the server skips when it resumes. Prints each run and the totals, per
# second of signal; the driver and end-to-end tests allow what is measured here, with a margin.
#   bench/dropouts.sh [build-dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-10}
test=$build/bin/test_rtaudio_driver_pulse
[[ -x $test ]] || { echo "build first: $test is needed" >&2; exit 1; }
if [[ -z ${PULSE_SERVER:-} ]]; then
  # shellcheck source=../scripts/services.sh
  source "$root/scripts/services.sh"
  trap sornel_stop_services EXIT
  sornel_start_pulse >/dev/null
fi

run() {
  "$test" --gtest_filter='Pan/PlaysBitExact.*centre_three_seconds' 2>&1 |
    sed -n 's/^heard \([0-9]*\) of \([0-9]*\) frames exactly; \([0-9]*\) dropouts (\([0-9]*\) silent frames, \([0-9]*\) frames lost)$/\2 \3 \4 \5/p'
}

measure() {
  local label=$1 frames=0 dropouts=0 silent=0 lost=0 worst=0 line f d s l
  for ((i = 1; i <= rounds; i++)); do
    line=$(run)
    [[ -n $line ]] || { echo "$label run $i: the test printed no result" >&2; exit 1; }
    read -r f d s l <<<"$line"
    frames=$((frames + f)); dropouts=$((dropouts + d)); silent=$((silent + s)); lost=$((lost + l))
    ((d > worst)) && worst=$d
    printf '%s run %2d: %d dropouts, %d silent frames, %d frames lost (of %d)\n' "$label" "$i" "$d" "$s" "$l" "$f"
  done
  awk -v label="$label" -v f="$frames" -v d="$dropouts" -v s="$silent" -v l="$lost" -v w="$worst" 'BEGIN {
    secs = f / 44100
    printf "%s: %.0f s of signal, %d dropouts (%.2f per second, at most %d in a run), %.2f%% of the signal silent or lost\n",
           label, secs, d, d / secs, w, 100 * (s + l) / f }'
}

measure idle
loaders=()
for ((c = 0; c < $(nproc); c++)); do
  (while :; do :; done) &
  loaders+=($!)
done
trap 'kill "${loaders[@]}" 2>/dev/null || true; sornel_stop_services 2>/dev/null || true' EXIT
measure loaded
kill "${loaders[@]}" 2>/dev/null || true
