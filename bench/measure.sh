#!/usr/bin/env bash
# `sornel --measure` of a 5.1 sink at the default dwell, in a virtual room (scripts/virtual-room: PipeWire's
# filter-chain, a sink of six speakers and a microphone hearing each through its own delay and gain), on a PipeWire
# server of its own at 48 kHz:
#   wall     the whole command, exec to exit; the passes themselves are 26 s (2 s quiet, six speakers of 4 s)
#   after    from the end of the last speaker's turn to the exit: the fade, the tail the recorders wait for, the
#            analysis                                                                  target: the analysis <= 1 s
#   memory   the peak resident size of the command
# and, from sornel-bench, the analysis alone on a synthetic measurement of the same size (BM_AnalyseFiveOne...).
#   bench/measure.sh [build-dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
program=$build/bin/sornel
[[ -x $program ]] || { echo "build first: $program is needed" >&2; exit 1; }

source "$root/bench/five_one_room.sh"
sornel_five_one_room room

python3 - "$program" "$rounds" <<'PYTHON'
import os, resource, statistics, subprocess, sys, time

program, rounds = sys.argv[1], int(sys.argv[2])
dwell = 4.0
quiet = dict(os.environ)
quiet.pop("DISPLAY", None)
walls, afters, peaks = [], [], []
for r in range(rounds):
    started = time.monotonic()
    process = subprocess.Popen([program, "--measure"], env=quiet, stdout=subprocess.PIPE, text=True)
    last_turn = None
    for line in process.stdout:
        if line.startswith("speaker 6 of 6"):
            last_turn = time.monotonic()
    status = process.wait()
    ended = time.monotonic()
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if status != 0 or last_turn is None:
        sys.exit(f"round {r + 1}: sornel --measure ended with {status}")
    walls.append(ended - started)
    afters.append(ended - (last_turn + dwell))
    # The largest of any child so far (pactl's are far smaller): the command's own.
    peaks.append(peak)
    print(f"round {r + 1}: wall {walls[-1]:.2f} s, after the last turn {afters[-1]:.2f} s, "
          f"peak resident {peak / 1024:.0f} MB", flush=True)
print(f"median: wall {statistics.median(walls):.2f} s (the passes 26 s), after the last turn "
      f"{statistics.median(afters):.2f} s, peak resident {max(peaks) / 1024:.0f} MB")
PYTHON
"$build/bin/sornel-bench" --benchmark_filter=AnalyseFiveOne --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'BM_'
