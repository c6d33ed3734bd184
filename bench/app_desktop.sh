#!/usr/bin/env bash
# The program on a desktop, measured against its own references side by side in one run:
#   start     exec of build/bin/sornel to its main window mapped                         target <= 500 ms
#   sound     "PINK !" (pressed a second after "STOP") to the first sound on the sink, median of 5 presses,
#             beside `pacat --latency-msec=70 perfect.wav` exec to its first sound       target <= 150 ms
#             (aim <= 100); also the first press after a long idle (the stream closed then)
#   idle      CPU per second with the window shown and nothing playing, once idle        target <= 2 ms/s
#   cpu       CPU per second while the recording plays, against pacat at 70 ms playing the same WAV to the
#             same sink for the same time; per thread for the program                    target ratio <= 3
#   return    the sound server killed and started again, then "PINK !" to the first sound (only with the
#             sound server this script starts itself, or the test command's)
#   memory    VmHWM after ten presses of "PINK !" against the idle VmHWM + 2 x 42.2 MB, and VmRSS press by
#             press (it must not grow)
# CPU is every thread's time on a CPU (/proc/<pid>/task/*/schedstat), summed. First sound is when the first
# non-silent 10 ms chunk of `parec --latency-msec=10` on the sink's monitor arrives; both players are timed
# by the same listener, so its own latency is in both figures.
# Uses the display and sound server of the environment when DISPLAY and PULSE_SERVER are set, else starts its
# own with scripts/services.sh.
#   bench/app_desktop.sh [build-dir] [rounds]
#
# --threads measures only the CPU of each thread while the recording plays, for one or more builds side by side
# (the builds take turns in every round, so all of them see the same machine):
#   bench/app_desktop.sh --threads [rounds] [build-dir ...]
# Per build and round: the main thread with the window shown and nothing playing (the refresh timer alone),
# then every thread for 10 s while the recording plays, from its first second and again from its 30th; at the
# end the medians, and each build's main thread against the first build's.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=all
if [[ ${1:-} == --threads ]]; then
  mode=threads
  shift
  rounds=${1:-5}
  shift || true
  builds=("${@:-$root/build}")
  build=${builds[0]}
else
  build=${1:-$root/build}
  rounds=${2:-3}
  builds=("$build")
fi
program=$build/bin/sornel
for b in "${builds[@]}"; do
  [[ -x $b/bin/sornel ]] || { echo "build first: $b/bin/sornel is needed" >&2; exit 1; }
done
wav=$build/recording/perfect.wav
if [[ $mode == all && ! -f $wav ]]; then
  # A build that reused an archive has no perfect.wav of its own: take it out of that archive.
  wav=$(mktemp /tmp/sornel-bench-XXXXXX.wav)
  unzip -p "$build/recording/perfect.zip" perfect.wav >"$wav"
fi
if [[ -z ${DISPLAY:-} || -z ${PULSE_SERVER:-} ]]; then
  # shellcheck source=../scripts/services.sh
  source "$root/scripts/services.sh"
  trap sornel_stop_services EXIT
  sornel_start_pulse >/dev/null
  sornel_start_xvfb >/dev/null
fi

PYTHONPATH="$root/bench${PYTHONPATH:+:$PYTHONPATH}" python3 - "$mode" "$wav" "$rounds" "${builds[@]}" <<'PYTHON'
import os, subprocess, sys, threading, time
from proc_cost import cpu_per_second, status_kb, thread_times

mode, wav, rounds, builds = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
program = builds[0] + "/bin/sornel"
sink = os.environ.get("SORNEL_PULSE_SINK", "sornel_null")
ctl, ctl_dir = os.environ.get("SORNEL_SOUND_SERVER_CTL"), os.environ.get("SORNEL_SOUND_SERVER_DIR")
title = "SORNEL V1.0.1 - AUDIO REFERENCE PINK NOISE GENERATOR"
# Screen positions of the buttons' centres: the window at (40, 40) with no window manager, the buttons inside
# the "MAIN" panel below its caption (as the gui lays them out; the e2e tests read them from the gui code).
PINK = (40 + 200 + 2 + 180 + 53, 40 + 95 + 13 + 8 + 11)
STOP = (40 + 200 + 2 + 50 + 53, 40 + 95 + 13 + 8 + 11)
EXIT = (40 + 200 + 2 + 180 + 53, 40 + 95 + 13 + 50 + 11)

def click(xy):
    subprocess.run(["xdotool", "mousemove", "--sync", str(xy[0]), str(xy[1]), "click", "1"], check=True)

class SinkListener:
    """parec on the sink's monitor: when sound first came after arm(), and when it stopped."""
    def __init__(self):
        self.proc = subprocess.Popen(["parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                      "--latency-msec=10", "-d", sink + ".monitor"], stdout=subprocess.PIPE)
        self.first_data = threading.Event()
        self.armed_at = None
        self.sound_at = None
        self.last_sound = 0.0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        if not self.first_data.wait(10):
            raise RuntimeError("parec delivers nothing")
        time.sleep(0.3)  # let the sink settle to the new reader

    def run(self):
        while True:
            chunk = self.proc.stdout.read(1764)  # 441 frames, 10 ms
            if not chunk:
                return
            now = time.monotonic()
            self.first_data.set()
            if any(chunk):
                self.last_sound = now
                if self.armed_at is not None and self.sound_at is None:
                    self.sound_at = now

    def arm(self):
        self.sound_at = None
        self.armed_at = time.monotonic()

    def wait_sound(self, limit=30):
        deadline = time.monotonic() + limit
        while self.sound_at is None and time.monotonic() < deadline:
            time.sleep(0.002)
        if self.sound_at is None:
            raise RuntimeError("no sound")
        return (self.sound_at - self.armed_at) * 1000

    def wait_silence(self, limit=10):
        deadline = time.monotonic() + limit
        while time.monotonic() - self.last_sound < 0.2:
            if time.monotonic() > deadline:
                raise RuntimeError("no silence")
            time.sleep(0.01)

    def close(self):
        self.proc.kill()
        self.proc.wait()

def start_program(path=program):
    started = time.monotonic()
    proc = subprocess.Popen([path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if found:
            return proc, (time.monotonic() - started) * 1000
        if time.monotonic() - started > 30:
            proc.kill()
            raise RuntimeError("the main window did not show")
        time.sleep(0.005)

def end_program(proc):
    click(EXIT)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        raise RuntimeError('"EXIT" did not end the program')

def pacat(latency=70):
    return subprocess.Popen(["pacat", f"--latency-msec={latency}", "-d", sink, wav])

def median(values):
    s = sorted(values)
    return s[len(s) // 2]

if mode == "threads":
    # Each build in turn, every round: the main thread idle (the timer ticking, nothing to show), then every
    # thread while the recording plays and the readout shows its levels: the first 10 s after the first sound,
    # and 10 s from the 30th second on, once the labels have shown most of the texts they keep showing.
    IDLE, PLAYING, SETTLED = 5.0, 10.0, 30.0
    idle_main = {b: [] for b in builds}
    playing = {b: [] for b in builds}  # per round: {label: ms/s}
    settled = {b: [] for b in builds}
    listener = SinkListener()
    for r in range(1, rounds + 1):
        for b in builds:
            proc, _ = start_program(b + "/bin/sornel")
            time.sleep(1.0)
            _, idle_threads = cpu_per_second(proc.pid, IDLE)
            idle_main[b].append(idle_threads.get("main", 0.0))
            listener.arm()
            click(PINK)
            listener.wait_sound()
            time.sleep(1.0)
            _, per_thread = cpu_per_second(proc.pid, PLAYING)
            playing[b].append(per_thread)
            time.sleep(SETTLED - 1.0 - PLAYING)
            _, later = cpu_per_second(proc.pid, PLAYING)
            settled[b].append(later)
            end_program(proc)
            listener.wait_silence()
            threads = ", ".join(f"{k} {v:.2f}" for k, v in sorted(per_thread.items(), key=lambda kv: -kv[1]) if v)
            print(f"round {r} {b}: idle main {idle_main[b][-1]:.2f} ms/s | playing, first 10 s: {threads} | "
                  f"from 30 s: main {later.get('main', 0.0):.2f}", flush=True)
    listener.close()
    for name, runs in (("first 10 s", playing), ("from 30 s", settled)):
        base = median([t.get("main", 0.0) for t in runs[builds[0]]])
        for b in builds:
            figures = {k: median([t.get(k, 0.0) for t in runs[b]]) for k in sorted({k for t in runs[b] for k in t})}
            main = figures.get("main", 0.0)
            others = ", ".join(f"{k} {v:.2f}" for k, v in sorted(figures.items(), key=lambda kv: -kv[1])
                               if k != "main" and v)
            print(f"median {b}, playing {name}: main thread {main:.2f} ms/s (idle {median(idle_main[b]):.2f}), "
                  f"{main / base:.2f} x the first build's | {others}")
    sys.exit(0)

PLAY = 5.0
starts, presses, pacats, long_idle, idles, cpu_ratios, returns = [], [], [], [], [], [], []
for r in range(1, rounds + 1):
    listener = SinkListener()
    proc, start_ms = start_program()
    starts.append(start_ms)

    # The first press after a long idle: by now the stream has been closed for idleness.
    time.sleep(12.0)
    idle, _ = cpu_per_second(proc.pid, 5.0)
    idles.append(idle)
    listener.arm()
    click(PINK)
    long_idle.append(listener.wait_sound())

    # Playing: the program, then pacat, each for PLAY seconds.
    time.sleep(1.0)
    ours, per_thread = cpu_per_second(proc.pid, PLAY)
    click(STOP)
    listener.wait_silence()
    player = pacat()
    time.sleep(1.0)
    theirs, _ = cpu_per_second(player.pid, PLAY)
    player.kill()
    player.wait()
    listener.wait_silence()
    cpu_ratios.append(ours / theirs if theirs > 0 else float("inf"))

    # Presses a second after "STOP", beside pacat started from nothing.
    round_presses, round_pacats = [], []
    for _ in range(5):
        time.sleep(1.0)
        listener.arm()
        click(PINK)
        round_presses.append(listener.wait_sound())
        time.sleep(0.5)
        click(STOP)
        listener.wait_silence()
        time.sleep(1.0)
        listener.arm()
        player = pacat()
        round_pacats.append(listener.wait_sound())
        player.kill()
        player.wait()
        listener.wait_silence()
    presses += round_presses
    pacats += round_pacats

    # The server going away and coming back, then "PINK !".
    if ctl and ctl_dir:
        listener.close()
        subprocess.run([ctl, ctl_dir, "kill"], check=True)
        time.sleep(1.0)
        subprocess.run([ctl, ctl_dir, "restart"], check=True)
        listener = SinkListener()
        listener.arm()
        click(PINK)
        returns.append(listener.wait_sound())

    end_program(proc)
    listener.close()
    threads = ", ".join(f"{k} {v:.1f}" for k, v in sorted(per_thread.items(), key=lambda kv: -kv[1]))
    print(f"round {r}: start {start_ms:.1f} ms | idle {idle:.2f} ms/s | PINK after long idle {long_idle[-1]:.0f} ms | "
          f"PINK after STOP {' '.join(f'{x:.0f}' for x in round_presses)} ms, pacat exec "
          f"{' '.join(f'{x:.0f}' for x in round_pacats)} ms | playing: sornel {ours:.1f} ms/s ({threads}), "
          f"pacat {theirs:.1f} ms/s -> ratio {cpu_ratios[-1]:.2f}"
          + (f" | server back, PINK {returns[-1]:.0f} ms" if returns else ""), flush=True)

print(f"median start to window: {median(starts):.1f} ms (target <= 500)")
print(f"median \"PINK !\" a second after \"STOP\" to sound: {median(presses):.0f} ms over {len(presses)} presses "
      f"(target <= 150, aim <= 100); pacat --latency-msec=70 exec to sound: {median(pacats):.0f} ms")
print(f"median first \"PINK !\" after a long idle (stream closed) to sound: {median(long_idle):.0f} ms")
print(f"median idle CPU: {median(idles):.2f} ms/s (target <= 2)")
print(f"median CPU playing sornel / pacat --latency-msec=70: {median(cpu_ratios):.2f} (target <= 3, aim <= 2)")
if returns:
    print(f"median server back, \"PINK !\" to sound: {median(returns):.0f} ms")

# Memory: ten presses of "PINK !" in one run, each waited for until it sounds.
listener = SinkListener()
proc, _ = start_program()
time.sleep(1.0)
idle_hwm = status_kb(proc.pid, "VmHWM")
rss = []
for press in range(1, 11):
    click(PINK)
    time.sleep(0.35)  # the fade of the previous channel comes first; then wait for the new sound
    listener.arm()
    listener.wait_sound()
    rss.append(status_kb(proc.pid, "VmRSS"))
    print(f"press {press:2d}: VmRSS {rss[-1] / 1024:7.1f} MiB  VmHWM {status_kb(proc.pid, 'VmHWM') / 1024:7.1f} MiB",
          flush=True)
hwm = status_kb(proc.pid, "VmHWM")
end_program(proc)
listener.close()
limit = idle_hwm + 2 * 42222852 / 1024  # two banks of 42,222,852 bytes (42.2 MB), in kB
print(f"idle VmHWM {idle_hwm / 1024:.1f} MiB; after ten presses VmHWM {hwm / 1024:.1f} MiB; "
      f"limit idle + 2 x 42.2 MB = {limit / 1024:.1f} MiB -> ratio {hwm / limit:.3f} (target <= 1)")
print(f"VmRSS growth from press 2 to press 10: {(rss[-1] - rss[1]) / 1024:+.1f} MiB (target: none)")
PYTHON
