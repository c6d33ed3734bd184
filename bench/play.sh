#!/usr/bin/env bash
# `sornel --play` measured against its reference side by side in one run:
#   cpu     CPU per second while it plays, every thread's time on a CPU (/proc/<pid>/task/*/schedstat) over
#           10 s from its third second, against `pacat --latency-msec=70` playing the same WAV to the same sink
#           for the same time; the two take turns in every round, so the machine's load weighs on both alike
#                                                                                   target ratio <= 3
#   memory  (--memory) the resident size after 10 s of playing and after MINUTES (default 10) minutes: the
#           recording is read once and looped in place, so a long run must not grow   target <= 1 MB more
# Uses the sound server of the environment when PULSE_SERVER is set, else starts its own with
# scripts/services.sh. No display is needed.
#   bench/play.sh [build-dir] [rounds]
#   bench/play.sh --memory [build-dir] [minutes]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=cpu
if [[ ${1:-} == --memory ]]; then
  mode=memory
  shift
fi
build=${1:-$root/build}
second=${2:-}
program=$build/bin/sornel
[[ -x $program ]] || { echo "build first: $program is needed" >&2; exit 1; }
wav=$build/recording/perfect.wav
if [[ $mode == cpu && ! -f $wav ]]; then
  # A build that reused an archive has no perfect.wav of its own: take it out of that archive.
  wav=$(mktemp /tmp/sornel-bench-XXXXXX.wav)
  unzip -p "$build/recording/perfect.zip" perfect.wav >"$wav"
fi
if [[ -z ${PULSE_SERVER:-} ]]; then
  # shellcheck source=../scripts/services.sh
  source "$root/scripts/services.sh"
  trap sornel_stop_services EXIT
  sornel_start_pulse >/dev/null
fi

PYTHONPATH="$root/bench${PYTHONPATH:+:$PYTHONPATH}" python3 - "$mode" "$program" "$wav" "$second" <<'PYTHON'
import os, signal, statistics, subprocess, sys, time
from proc_cost import cpu_per_second, status_kb

mode, program, wav, second = sys.argv[1:5]
sink = os.environ.get("SORNEL_PULSE_SINK", "sornel_null")
quiet = dict(os.environ)
quiet.pop("DISPLAY", None)
quiet.pop("WAYLAND_DISPLAY", None)

def play():
    return subprocess.Popen([program, "--play"], env=quiet, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=10)

if mode == "memory":
    minutes = float(second or 10)
    player = play()
    time.sleep(10)
    early = status_kb(player.pid, "VmRSS")
    print(f"resident after 10 s: {early / 1024:.1f} MB", flush=True)
    time.sleep(minutes * 60 - 10)
    late = status_kb(player.pid, "VmRSS")
    stop(player)
    print(f"resident after {minutes:g} min: {late / 1024:.1f} MB ({(late - early) / 1024:+.2f} MB; target <= +1 MB)")
    sys.exit(0)

rounds = int(second or 5)
ratios = []
for r in range(rounds):
    player = play()
    time.sleep(3)  # loaded, started, steady
    ours, threads = cpu_per_second(player.pid, 10)
    stop(player)
    reference = subprocess.Popen(["pacat", "--latency-msec=70", "-d", sink, wav])
    time.sleep(3)
    theirs, _ = cpu_per_second(reference.pid, 10)
    reference.terminate()
    reference.wait()
    ratios.append(ours / theirs)
    shown = ", ".join(f"{name} {ms:.1f}" for name, ms in sorted(threads.items(), key=lambda kv: -kv[1]) if ms >= 0.05)
    print(f"round {r + 1}: sornel --play {ours:.1f} ms/s ({shown}), pacat {theirs:.1f} ms/s -> ratio {ratios[-1]:.2f}",
          flush=True)
print(f"median CPU sornel --play / pacat --latency-msec=70: {statistics.median(ratios):.2f} "
      f"(rounds {' '.join(f'{x:.2f}' for x in ratios)}; target <= 3)")
PYTHON
