#!/usr/bin/env bash
# `sornel --play` measured against its peers side by side in one run:
#   cpu     CPU per second while it plays, every thread's time on a CPU (/proc/<pid>/task/*/schedstat) over
#           10 s from its third second, on a stereo and on a 5.1 null sink of the same PulseAudio server:
#           `sornel --play` and `sornel --play --speakers` against `speaker-test -t pink -c N` (N the sink's
#           channels, through the ALSA default device, which reaches the same server) and `paplay` of the
#           recording; all of them take turns in every round, so the machine's load weighs on each alike.
#           Also how long each sornel takes from SIGINT to its end, the fade included.
#                                                       target: sornel <= speaker-test, the end <= 1 s
#   memory  (--memory) the resident size after 10 s of playing and after MINUTES (default 10) minutes: the
#           recording is read once and looped in place, so a long run must not grow   target <= 1 MB more
# Starts a sound server of its own (scripts/sound-server) with both sinks; no display is needed.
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
if [[ $mode == cpu ]] && ! command -v speaker-test >/dev/null; then
  echo "speaker-test is needed (Debian's alsa-utils)" >&2
  exit 1
fi

# One PulseAudio server as Debian starts it, with the stereo null sink and a 5.1 one beside it.
dir=$(mktemp -d /tmp/sornel-bench-sound.XXXXXX)
trap '"$root/scripts/sound-server" "$dir" stop; rm -rf "$dir"' EXIT
"$root/scripts/sound-server" "$dir" start pulse >/dev/null
export XDG_RUNTIME_DIR="$dir/run" PULSE_SERVER="unix:$dir/run/pulse/native"
pactl load-module module-null-sink sink_name=sornel_surround rate=44100 channels=6 format=s16le \
  channel_map=front-left,front-right,rear-left,rear-right,front-center,lfe \
  sink_properties=device.description=Surround >/dev/null

PYTHONPATH="$root/bench${PYTHONPATH:+:$PYTHONPATH}" python3 - "$mode" "$program" "$wav" "$second" <<'PYTHON'
import os, signal, statistics, subprocess, sys, time
from proc_cost import cpu_per_second, status_kb

mode, program, wav, second = sys.argv[1:5]
quiet = dict(os.environ)
quiet.pop("DISPLAY", None)
quiet.pop("WAYLAND_DISPLAY", None)

def set_sink(sink):
    subprocess.run(["pactl", "set-default-sink", sink], check=True)

def start(command):
    return subprocess.Popen(command, env=quiet, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

if mode == "memory":
    set_sink("sornel_null")
    minutes = float(second or 10)
    player = start([program, "--play"])
    time.sleep(10)
    early = status_kb(player.pid, "VmRSS")
    print(f"resident after 10 s: {early / 1024:.1f} MB", flush=True)
    time.sleep(minutes * 60 - 10)
    late = status_kb(player.pid, "VmRSS")
    player.send_signal(signal.SIGTERM)
    player.wait(timeout=10)
    print(f"resident after {minutes:g} min: {late / 1024:.1f} MB ({(late - early) / 1024:+.2f} MB; target <= +1 MB)")
    sys.exit(0)

sinks = [("stereo", "sornel_null", 2), ("5.1", "sornel_surround", 6)]
players = [
    ("sornel --play", lambda n: [program, "--play"], True),
    ("sornel --play --speakers", lambda n: [program, "--play", "--speakers", "--dwell", "2"], True),
    ("speaker-test -t pink", lambda n: ["speaker-test", "-t", "pink", "-c", str(n)], False),
    ("paplay", lambda n: ["paplay", wav], False),
]
rounds = int(second or 5)
cost = {(s, p): [] for s, _, _ in sinks for p, _, _ in players}
ends = []
for r in range(rounds):
    for sink_name, sink, channels in sinks:
        set_sink(sink)
        line = []
        for name, command, ours in players:
            process = start(command(channels))
            time.sleep(3)  # loaded, started, steady
            ms, threads = cpu_per_second(process.pid, 10)
            cost[(sink_name, name)].append(ms)
            if ours:
                signalled = time.monotonic()
                process.send_signal(signal.SIGINT)
                process.wait(timeout=10)
                ends.append(time.monotonic() - signalled)
            else:
                process.terminate()
                process.wait(timeout=10)
            shown = ", ".join(f"{t} {v:.2f}" for t, v in sorted(threads.items(), key=lambda kv: -kv[1]) if v >= 0.05)
            line.append(f"{name} {ms:.2f} ({shown})")
        print(f"round {r + 1}, {sink_name}: " + "; ".join(line), flush=True)

print()
print("median CPU in ms per second of playing, and the ratios (target: sornel <= speaker-test):")
for sink_name, _, _ in sinks:
    peer = statistics.median(cost[(sink_name, "speaker-test -t pink")])
    paplay = statistics.median(cost[(sink_name, "paplay")])
    for name, _, ours in players:
        ms = statistics.median(cost[(sink_name, name)])
        ratios = f"  {ms / peer:.2f} x speaker-test, {ms / paplay:.1f} x paplay" if ours else ""
        print(f"  {sink_name:6} {name:26} {ms:6.2f}{ratios}")
print(f"SIGINT to the end of sornel, with the fade: median {statistics.median(ends):.2f} s, "
      f"longest {max(ends):.2f} s (target <= 1 s)")
PYTHON
