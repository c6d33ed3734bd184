#!/usr/bin/env bash
# The program on a desktop, measured against its own references in one run:
#   start     exec of build/bin/sornel to its main window mapped             target <= 500 ms
#   sound     click on "PINK !" to the first sound on the sink, against one BM_LoadRecording iteration
#             (sornel-bench) + 100 ms taken in the same round                   target ratio <= 1
#   cpu       CPU time (every thread's time on a CPU, from /proc) per second of playback, against paplay playing
#             build/recording/perfect.wav to the same sink for the same time    target ratio <= 3
#   memory    VmHWM after ten presses of "PINK !" against the idle VmHWM + 2 x 42.2 MB, and VmRSS press by
#             press (it must not grow)
# Uses the test command's Xvfb and PulseAudio null sink when DISPLAY/PULSE_SERVER are set, else starts its own
# with scripts/services.sh.
#   bench/app_desktop.sh [build-dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
program=$build/bin/sornel
bench=$build/bin/sornel-bench
wav=$build/recording/perfect.wav
for f in "$program" "$bench"; do [[ -x $f ]] || { echo "build first: $f is needed" >&2; exit 1; }; done
if [[ ! -f $wav ]]; then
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

python3 - "$program" "$bench" "$wav" "$rounds" <<'PYTHON'
import os, subprocess, sys, threading, time

program, bench, wav, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sink = os.environ.get("SORNEL_PULSE_SINK", "sornel_null")
title = "SORNEL V1.0.1 - AUDIO REFERENCE PINK NOISE GENERATOR"
# Screen positions of the buttons' centres: the window at (40, 40) with no window manager, the buttons inside
# the "MAIN" panel below its caption (as the gui lays them out; the e2e test reads them from the gui code).
PINK = (40 + 200 + 2 + 180 + 53, 40 + 95 + 13 + 8 + 11)
EXIT = (40 + 200 + 2 + 180 + 53, 40 + 95 + 13 + 50 + 11)
TICK = os.sysconf("SC_CLK_TCK")

def click(xy):
    subprocess.run(["xdotool", "mousemove", "--sync", str(xy[0]), str(xy[1]), "click", "1"], check=True)

def cpu_seconds(pid):
    """utime + stime of every thread. /proc/<pid>/stat counts in clock ticks (10 ms), too coarse for paplay,
    so the threads' schedstat (nanoseconds on a CPU) is summed instead; both are the same account."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return total / 1e9

def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(key)

class SinkListener:
    """parec on the sink's monitor; remembers when the first non-silent 10 ms chunk arrived."""
    def __init__(self):
        self.proc = subprocess.Popen(["parec", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                      "--latency-msec=10", "-d", sink + ".monitor"], stdout=subprocess.PIPE)
        self.first_data = threading.Event()
        self.armed_at = None
        self.sound_at = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()
        self.first_data.wait(10)
        time.sleep(0.3)  # let the monitor settle to the new reader

    def run(self):
        while True:
            chunk = self.proc.stdout.read(1764)  # 441 frames
            if not chunk:
                return
            now = time.monotonic()
            self.first_data.set()
            if self.armed_at is not None and self.sound_at is None and any(chunk):
                self.sound_at = now

    def arm(self):
        self.armed_at = time.monotonic()

    def wait_sound(self, limit):
        deadline = time.monotonic() + limit
        while self.sound_at is None and time.monotonic() < deadline:
            time.sleep(0.005)
        return self.sound_at

    def close(self):
        self.proc.kill()
        self.proc.wait()

def start_program():
    """Starts the program; gives it with the seconds from exec to its window being mapped."""
    started = time.monotonic()
    proc = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        if found:
            return proc, time.monotonic() - started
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

def load_recording_ms():
    out = subprocess.run([bench, "--benchmark_filter=^BM_LoadRecording", "--benchmark_min_time=0",
                          "--benchmark_format=csv"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if line.startswith('"BM_LoadRecording') or line.startswith("BM_LoadRecording"):
            return float(line.split(",")[2])
    raise RuntimeError("no BM_LoadRecording in sornel-bench's output")

def median(values):
    s = sorted(values)
    return s[len(s) // 2]

PLAY_SECONDS = 5.0
starts, sound_ratios, cpu_ratios = [], [], []
for r in range(1, rounds + 1):
    load_ms = load_recording_ms()
    listener = SinkListener()
    proc, start_s = start_program()
    time.sleep(1.0)  # idle: the output stream runs silent
    listener.arm()
    click(PINK)
    sound_at = listener.wait_sound(30)
    listener.close()
    if sound_at is None:
        proc.kill()
        raise RuntimeError('no sound after "PINK !"')
    sound_ms = (sound_at - listener.armed_at) * 1000
    budget_ms = load_ms + 100
    time.sleep(0.5)
    before = cpu_seconds(proc.pid)
    time.sleep(PLAY_SECONDS)
    ours = (cpu_seconds(proc.pid) - before) / PLAY_SECONDS
    end_program(proc)

    player = subprocess.Popen(["paplay", "-d", sink, wav])
    time.sleep(0.5)
    before = cpu_seconds(player.pid)
    time.sleep(PLAY_SECONDS)
    theirs = (cpu_seconds(player.pid) - before) / PLAY_SECONDS
    player.kill()
    player.wait()
    cpu_ratio = ours / theirs if theirs > 0 else float("inf")

    starts.append(start_s * 1000)
    sound_ratios.append(sound_ms / budget_ms)
    cpu_ratios.append(cpu_ratio)
    print(f"round {r}: start {start_s * 1000:6.1f} ms | PINK->sound {sound_ms:6.1f} ms, BM_LoadRecording "
          f"{load_ms:6.1f} ms + 100 ms -> ratio {sound_ms / budget_ms:.3f} | CPU sornel {ours * 1000:5.1f} ms/s, "
          f"paplay {theirs * 1000:5.1f} ms/s -> ratio {cpu_ratio:.2f}", flush=True)

print(f"median start to window: {median(starts):.1f} ms (target <= 500)")
print(f"median PINK->sound / (BM_LoadRecording + 100 ms): {median(sound_ratios):.3f} (target <= 1)")
print(f"median CPU sornel / paplay: {median(cpu_ratios):.2f} (target <= 3)")

# Memory: ten presses of "PINK !" in one run, each waited for until it sounds.
proc, _ = start_program()
time.sleep(1.0)
idle_hwm = status_kb(proc.pid, "VmHWM")
rss = []
for press in range(1, 11):
    listener = SinkListener()
    click(PINK)
    time.sleep(0.35)  # the fade of the previous channel comes first; then wait for the new sound
    listener.arm()
    if listener.wait_sound(30) is None:
        proc.kill()
        raise RuntimeError(f'no sound after press {press}')
    listener.close()
    rss.append(status_kb(proc.pid, "VmRSS"))
    print(f"press {press:2d}: VmRSS {rss[-1] / 1024:7.1f} MiB  VmHWM {status_kb(proc.pid, 'VmHWM') / 1024:7.1f} MiB",
          flush=True)
hwm = status_kb(proc.pid, "VmHWM")
end_program(proc)
limit = idle_hwm + 2 * 42222852 / 1024  # two banks of 42,222,852 bytes (42.2 MB), in kB
print(f"idle VmHWM {idle_hwm / 1024:.1f} MiB; after ten presses VmHWM {hwm / 1024:.1f} MiB; "
      f"limit idle + 2 x 42.2 MB = {limit / 1024:.1f} MiB -> ratio {hwm / limit:.3f} (target <= 1)")
print(f"VmRSS growth from press 2 to press 10: {(rss[-1] - rss[1]) / 1024:+.1f} MiB (target: none)")
PYTHON
