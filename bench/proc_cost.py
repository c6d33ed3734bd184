"""What a process costs, read from /proc: the benchmark scripts' common measurements."""
import os
import time


def thread_times(pid):
    """{tid: (label, seconds on a CPU)} of every live thread."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                comm = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                policy = int(f.read().rsplit(")", 1)[1].split()[38])
        except (FileNotFoundError, ProcessLookupError):
            continue  # a thread that ended meanwhile
        if tid == str(pid):
            label = "main"
        elif policy in (1, 2):
            label = "output"  # the callback thread runs with real-time scheduling when it may
        elif comm == "threaded-ml":
            label = "libpulse"
        else:
            label = comm
        out[tid] = (label, ns / 1e9)
    return out

def cpu_per_second(pid, seconds):
    """(total ms/s, {label: ms/s}) over `seconds`, threads alive at both ends."""
    before = thread_times(pid)
    time.sleep(seconds)
    after = thread_times(pid)
    per = {}
    for tid, (label, t) in after.items():
        if tid in before:
            per[label] = per.get(label, 0.0) + (t - before[tid][1]) * 1000 / seconds
    return sum(per.values()), per

def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(key)
