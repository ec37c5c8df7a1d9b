#!/usr/bin/env python3
"""Clip list through the real program over HTTP: reply time of GET
"/api/clips" for all days and for one day, the system calls of one listing,
and the program's resident memory over many listings.

    bench/clips_list_http_bench.py [--before BINARY] [--listings N] [BINARY]

BINARY defaults to build/linux/bin/tolvana. With --before, a second build (an
older binary) runs beside it on the same clips folder and data, and the two
are asked in turn (A, B, A, B ...), so both see the same machine load.
Generates 25 and 100 days of 50 clips (1,250 and 5,000) with
tests/fixtures/make_clips.py --bulk and saves an edit for every tenth clip
with build/linux/bench/bench_clips_list --prepare 10. Needs Linux (/proc),
python3 and strace (for the system-call count; skipped without it).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
import tolvana_run as t  # noqa: E402


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def timed_get(port, target):
    start = time.perf_counter()
    reply = t.request(port, "GET", target)
    elapsed = time.perf_counter() - start
    assert reply.status == 200, reply.status
    return elapsed * 1000.0, reply.body


def syscalls_of_one_listing(pid, port, target):
    """strace -c over every thread during one request: (total calls, openat
    calls, failed openat calls)."""
    if not shutil.which("strace"):
        return None
    out = tempfile.mktemp(prefix="tlv_strace_")
    tracer = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # attached to every thread
    t.request(port, "GET", target)
    time.sleep(0.3)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    total = openat = failed = 0
    with open(out) as f:
        for line in f:
            cols = line.split()
            if len(cols) >= 5 and cols[0][0].isdigit():
                name = cols[-1]
                calls = int(cols[3])
                errors = int(cols[4]) if len(cols) == 6 else 0
                if name == "total":
                    total = calls
                elif name == "openat":
                    openat, failed = calls, errors
    os.unlink(out)
    return total, openat, failed


class Program:
    def __init__(self, name, binary, clips, edits):
        self.name = name
        self.install = t.Install(binary)
        self.install.env["TLV_CLIPS"] = clips
        if edits:
            shutil.copytree(edits, os.path.join(self.install.data, "ediciones"))
        self.proc, self.port, _ = self.install.start_resident()

    def close(self):
        self.install.close()


def side_by_side(programs, target, rounds):
    times = {p.name: [] for p in programs}
    bodies = {}
    for p in programs:  # warm-up: file cache and, where there is one, the program's own
        bodies[p.name] = timed_get(p.port, target)[1]
    for _ in range(rounds):
        for p in programs:
            times[p.name].append(timed_get(p.port, target)[0])
    return times, bodies


def prepare(days, work):
    clips = os.path.join(work, "clips_%d" % days)
    subprocess.run([sys.executable, os.path.join(REPO, "tests", "fixtures", "make_clips.py"),
                    clips, "--bulk", str(days), "50", "--fake-videos"],
                   check=True, stdout=subprocess.DEVNULL)
    program = os.path.join(work, "program_%d" % days)
    os.makedirs(program)
    prep = os.path.join(REPO, "build", "linux", "bench", "bench_clips_list")
    subprocess.run([prep, "--clips", clips, "--program", program, "--prepare", "10"],
                   check=True, stdout=subprocess.DEVNULL)
    return clips, os.path.join(program, "data", "ediciones")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary", nargs="?",
                    default=os.path.join(REPO, "build", "linux", "bin", "tolvana"))
    ap.add_argument("--before", help="an older build to compare with")
    ap.add_argument("--listings", type=int, default=100)
    a = ap.parse_args()
    binaries = [("now", a.binary)] + ([("before", a.before)] if a.before else [])
    work = tempfile.mkdtemp(prefix="tlv_bench_http_")
    try:
        for days in (25, 100):
            clips, edits = prepare(days, work)
            programs = [Program(n, b, clips, edits) for n, b in binaries]
            try:
                n = days * 50
                print("== %d clips over %d days" % (n, days))
                idle = {p.name: rss_kib(p.proc.pid) for p in programs}
                times, bodies = side_by_side(programs, "/api/clips", 10)
                if a.before:
                    same = bodies["now"] == bodies["before"]
                    print("  replies byte-identical: %s (%d bytes)" % (same, len(bodies["now"])))
                for p in programs:
                    med = statistics.median(times[p.name])
                    print("  %-6s all days warm median %.1f ms (%.1f us per clip)"
                          % (p.name, med, med * 1000.0 / n))
                day_times, _ = side_by_side(programs, "/api/clips?dia=2026-01-01", 10)
                for p in programs:
                    print("  %-6s one day (50 clips) median %.2f ms"
                          % (p.name, statistics.median(day_times[p.name])))
                if days != 100:
                    continue
                for p in programs:
                    calls = syscalls_of_one_listing(p.proc.pid, p.port, "/api/clips")
                    if calls:
                        total, openat, failed = calls
                        print("  %-6s system calls of one listing: %d (%.1f per clip), "
                              "openat %d of which %d failed"
                              % (p.name, total, total / n, openat, failed))
                for p in programs:
                    print("  %-6s resident memory idle %.1f MB" % (p.name, idle[p.name] / 1024))
                marks = {15, 50, a.listings}
                for i in range(1, a.listings + 1):
                    for p in programs:
                        timed_get(p.port, "/api/clips")
                    if i in marks:
                        # Memory as the program holds it once idle again: a
                        # listing's working memory goes back after a quiet
                        # second.
                        time.sleep(1.5)
                        for p in programs:
                            print("  %-6s resident memory after %d more listings: %.1f MB"
                                  % (p.name, i, rss_kib(p.proc.pid) / 1024))
            finally:
                for p in programs:
                    p.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
