#!/usr/bin/env bash
# What a room's correction costs while it plays, side by side in one run: a 5.1 stream of noise at 48 kHz played
# for SECONDS into the 5.1 null sink of a PipeWire server of its own, three turns a round so that the machine's load
# weighs on each alike:
#   plain      into the null sink, no correction loaded
#   beside     into the null sink with the correction loaded (`pipewire -c FILE`) but not played through: its
#              filter-chain runs whenever the sink it plays into runs
#   corrected  into the correction's sink ("Sornel room correction"), which plays into the null sink
# Per turn the CPU per second of every thread (/proc/<pid>/task/*/schedstat, bench/proc_cost.py) of the correction's
# process, of the PipeWire daemon and of pipewire-pulse, over the turn's middle. The correction is the one sornel-bench's BM_DesignFiveOneCorrection designs for a 5.1 room
# (23 peaking filters over the six channels, a delay and a gain on each), written as `sornel --measure --correct`
# writes it; sornel-bench also gives the design's time.                  target: the design <= 0.5 s
#   bench/correction_cost.sh [build-dir] [rounds] [seconds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
seconds=${3:-10}
bench=$build/bin/sornel-bench
[[ -x $bench ]] || { echo "build first: $bench is needed" >&2; exit 1; }

dir=$(mktemp -d /tmp/sornel-bench-correction.XXXXXX)
trap '"$root/scripts/sound-server" "$dir" stop; rm -rf "$dir"' EXIT
"$root/scripts/sound-server" "$dir" start pipewire rate=48000 layout=5.1 >/dev/null
export XDG_RUNTIME_DIR="$dir/run" PULSE_SERVER="unix:$dir/run/pulse/native" HOME="$dir/home"
export XDG_CONFIG_HOME="$dir/none"
unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE

echo "the design of a 5.1 room's correction (sornel-bench):"
SORNEL_BENCH_CORRECTION_CONF="$dir/room.conf" "$bench" --benchmark_filter=DesignFiveOneCorrection \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E 'BM_'

python3 - "$root/bench" "$dir" "$rounds" "$seconds" <<'PYTHON'
import os, random, statistics, struct, subprocess, sys, threading, time
sys.path.insert(0, sys.argv[1])
from proc_cost import cpu_per_second

folder, rounds, seconds = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
# Independent noise on the six channels at -20 dBFS RMS, a second of it looped by the player.
random.seed(5)
noise = os.path.join(folder, "noise.raw")
with open(noise, "wb") as f:
    f.write(struct.pack("<%df" % (48000 * 6), *(random.gauss(0.0, 0.1) for _ in range(48000 * 6))))
daemons = {name: int(open(os.path.join(folder, name + ".pid")).read()) for name in ("pipewire", "pipewire-pulse")}

def sinks():
    return subprocess.run(["pactl", "list", "short", "sinks"], capture_output=True, text=True).stdout

def load():
    correction = subprocess.Popen(["pipewire", "-c", os.path.join(folder, "room.conf")], start_new_session=True,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if "sornel_room_correction" in sinks():
            return correction
        time.sleep(0.025)
    sys.exit("the correction's sink did not come up")

def turn(sink, correction):
    player = subprocess.Popen(["bash", "-c", 'while :; do cat "$0"; done | pacat -d "$1" --format=float32le '
                               '--rate=48000 --channels=6 '
                               '--channel-map=front-left,front-right,rear-left,rear-right,front-center,lfe --raw',
                               noise, sink], start_new_session=True)
    time.sleep(seconds * 0.2)
    pids = dict(daemons)
    if correction:
        pids["correction"] = correction.pid
    costs = {"correction": 0.0}
    def read(name):
        costs[name] = cpu_per_second(pids[name], seconds * 0.6)[0]
    threads = [threading.Thread(target=read, args=(name,)) for name in pids]
    for t in threads: t.start()
    for t in threads: t.join()
    os.killpg(player.pid, 15)
    player.wait()
    time.sleep(0.5)
    return costs

rows = {"plain": [], "beside": [], "corrected": []}
for r in range(rounds):
    rows["plain"].append(turn("sornel_null", None))
    correction = load()
    rows["beside"].append(turn("sornel_null", correction))
    rows["corrected"].append(turn("sornel_room_correction", correction))
    correction.terminate()
    correction.wait()
    for label in rows:
        c = rows[label][-1]
        print(f"round {r + 1} {label:9s}: correction {c['correction']:6.2f} ms/s, pipewire {c['pipewire']:6.2f} ms/s, "
              f"pipewire-pulse {c['pipewire-pulse']:6.2f} ms/s", flush=True)

def graph(label):
    return statistics.median(c["pipewire"] + c["correction"] for c in rows[label])
def median(label, name):
    return statistics.median(c[name] for c in rows[label])
print(f"median: the correction's process {median('corrected', 'correction'):.2f} ms/s played through, "
      f"{median('beside', 'correction'):.2f} ms/s beside; the graph (daemon + correction) {graph('corrected'):.2f} ms/s "
      f"corrected against {graph('plain'):.2f} plain ({graph('corrected') - graph('plain'):+.2f} ms/s, "
      f"{graph('corrected') / graph('plain'):.2f} x)")
PYTHON
