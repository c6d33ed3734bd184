#!/usr/bin/env bash
# `sornel --measure --positions 5` of a 5.1 sink at the defaults (the main seat at 4 s a speaker, the four positions
# after it at 3 s), in a virtual room (scripts/virtual-room, as bench/measure.sh) on a PipeWire server of its own at
# 48 kHz, without a terminal and without a wait between the positions (--position-wait 0: the time a user takes to
# move the microphone is theirs). Beside it, one position at the default dwell and five at the main seat's dwell,
# to show what the later positions' shorter dwell saves:
#   wall       the whole command, exec to exit
#   passes     what the speakers and quiet passes themselves take (2 s quiet and six speakers' dwells a position)
#   bench/positions.sh [build-dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-2}
program=$build/bin/sornel
[[ -x $program ]] || { echo "build first: $program is needed" >&2; exit 1; }

source "$root/bench/five_one_room.sh"
sornel_five_one_room positions

python3 - "$program" "$rounds" <<'PYTHON'
import os, statistics, subprocess, sys, time

program, rounds = sys.argv[1], int(sys.argv[2])
quiet = dict(os.environ)
quiet.pop("DISPLAY", None)
cases = [
    ("one position, the defaults", ["--measure"], 2 + 6 * 4.0),
    ("five positions, the defaults", ["--measure", "--positions", "5", "--position-wait", "0"],
     (2 + 6 * 4.0) + 4 * (2 + 6 * 3.0)),
    ("five positions, 4 s each", ["--measure", "--positions", "5", "--position-wait", "0", "--dwell", "4"],
     5 * (2 + 6 * 4.0)),
]
walls = {name: [] for name, _, _ in cases}
for r in range(rounds):
    for name, arguments, passes in cases:
        started = time.monotonic()
        run = subprocess.run([program] + arguments, env=quiet, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True)
        wall = time.monotonic() - started
        if run.returncode != 0:
            sys.exit(f"{name}: sornel ended with {run.returncode}: {run.stderr}")
        walls[name].append(wall)
        print(f"round {r + 1}: {name}: wall {wall:.1f} s (passes {passes:.0f} s)", flush=True)
for name, _, passes in cases:
    print(f"median: {name}: wall {statistics.median(walls[name]):.1f} s (passes {passes:.0f} s)")
PYTHON
