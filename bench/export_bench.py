#!/usr/bin/env python3
"""A montage of three 10 s clips against three single exports of the same
clips, through the real program and real ffmpeg.

  bench/export_bench.py [BINARY]
  bench/export_bench.py whole [BINARY [EARLIER_BINARY...]]   # ROUNDS=5 by default

The second form times the whole-clip export of a 20 s 1920x1080 60 fps clip
(no moments, so one segment at speed 1) with signature and watermark through
the job, from the POST to "Listo", against the plain ffmpeg floor (the same
crop, scale, sound and x264 settings, no graph), alternating (each round
starting one place further on), with medians.
One export before the rounds fills the flash cache, as the listing's
background scan does before a user exports. The floor runs at the program's
own priority (nice 10). For every export it prints the steps: when each
stage was first seen and how long each child process of the program lived
(ffprobe, the render, a separate cover run), in seconds from the POST, seen
from /proc every 5 ms, and when the bar first moved past the render's start
("bar moves").

Starts the program from a temporary install folder (as the program tests
do), makes three 10 s 1280x720 clips with sound, exports each one vertically
and then makes a vertical montage of the three, each timed from the POST to
"Listo" by polling "/api/trabajos" every 20 ms. The montage's "Uniendo"
stage (join, cover, texts, record) is timed on its own. Prints JSON.
"""
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import tolvana_run as t  # noqa: E402

CLIPS = ["2026-12-0%d/Manual/MRV_2026-12-0%d_12-00-00.mp4" % (d, d) for d in (1, 2, 3)]


def make_clip(path, seconds=10, size="1280x720", look=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=s=%s:r=60:d=%d%s" % (size, seconds, look),
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds,
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", path], check=True)


def floor(clip, out):
    """The plain transcode the whole-clip export is compared with, at the
    program's own lowered priority (nice 10, which its renders inherit), so
    both sides get the same share of a busy machine."""
    start = time.monotonic()
    subprocess.run(["nice", "-n", "10","ffmpeg", "-hide_banner", "-v", "error", "-y", "-i", clip,
                    "-vf", "crop=606:1080:656:0,scale=1080:1920:flags=lanczos,setsar=1,fps=60,format=yuv420p",
                    "-c:a", "aac", "-b:a", "192k", "-ar", "48000",
                    "-c:v", "libx264", "-preset", "veryfast", "-crf", "19", "-profile:v", "high", "-g", "120",
                    "-r", "60", "-movflags", "+faststart", out], check=True)
    return time.monotonic() - start


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class ChildWatch:
    """Watches the program's child processes from a thread (every 5 ms): each
    one's kind and when it was first and last seen, relative to `start`."""

    def __init__(self, pid, start):
        import threading
        self.pid, self.start, self.seen = pid, start, {}
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def children(self):
        found = []
        try:
            for task in os.listdir("/proc/%d/task" % self.pid):
                with open("/proc/%d/task/%s/children" % (self.pid, task)) as f:
                    found += [int(x) for x in f.read().split()]
        except OSError:
            pass
        return found

    @staticmethod
    def kind(pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
        except OSError:
            return None
        if not argv:
            return None
        tool = os.path.basename(argv[0])
        if tool == "ffprobe":
            return "ffprobe"
        if "h264_nvenc" in argv and "null" in argv:
            return "nvenc probe"
        if "-progress" in argv:
            return "render" + (" + cover" if any(a.endswith(".jpg") for a in argv) else "")
        if "-frames:v" in argv:
            return "cover"
        return tool

    def run(self):
        while not self.stop.is_set():
            now = time.monotonic() - self.start
            for pid in self.children():
                if pid not in self.seen or self.seen[pid][0] == "tolvana":
                    # Until it execs, a child still shows the program's own name.
                    kind = self.kind(pid)
                    if kind:
                        self.seen.setdefault(pid, [kind, now, now])[0] = kind
                if pid in self.seen:
                    self.seen[pid][2] = now
            time.sleep(0.005)

    def close(self):
        self.stop.set()
        self.thread.join()
        return sorted(self.seen.values(), key=lambda x: x[1])


def whole(binaries):
    """Floor and each program's export alternate; the first program is the one
    measured, any further one (an earlier build) is timed beside it."""
    import statistics
    rounds = int(os.environ.get("ROUNDS", "5"))
    clip_id = "2026-12-04/Manual/MRV_2026-12-04_12-00-00.mp4"
    installs = [t.Install(b) for b in binaries]
    try:
        programs = []
        for n, install in enumerate(installs):
            clip = os.path.join(install.env["TLV_CLIPS"], *clip_id.split("/"))
            if n == 0:
                # In grey: no kill-notification colour, so no moments and
                # the automatic plan keeps the whole clip at speed 1.
                make_clip(clip, 20, "1920x1080", ",hue=s=0")
                source = clip
            else:
                os.makedirs(os.path.dirname(clip), exist_ok=True)
                shutil.copyfile(source, clip)
            os.makedirs(install.data, exist_ok=True)
            with open(os.path.join(install.data, "tolvana.ini"), "w") as f:
                f.write("[general]\r\nfirma = Quimbo 100%%\r\n[ffmpeg]\r\nruta = %s\r\n"
                        "[video]\r\ncodificador = x264\r\n" % shutil.which("ffmpeg"))
            proc, port, token = install.start_resident()
            programs.append((port, token, proc.pid))

        def export(port, token, pid):
            start = time.monotonic()
            watch = ChildWatch(pid, start)
            reply = t.request(port, "POST", "/api/exportar",
                              body=json.dumps({"id": clip_id, "formato": "vertical"}).encode("utf-8"),
                              headers=[("X-Token", token)]).json()
            assert reply == {"ok": True}, reply
            stages = {}
            while True:
                j = [j for j in t.request(port, "GET", "/api/trabajos").json() if j["tipo"] == "exportar"][0]
                stages.setdefault(j["etapa"], time.monotonic() - start)
                # When the bar first moves past the render's start (5 %).
                if j["etapa"].startswith("Creando el video") and j["pct"] > 5.5:
                    stages.setdefault("bar moves", time.monotonic() - start)
                if not j["corriendo"]:
                    end = time.monotonic() - start
                    children = watch.close()
                    assert j["etapa"] == "Listo", j
                    return end, stages, j["salida"], children
                time.sleep(0.01)

        def steps(stages, children):
            """One line: each stage's first sighting and each child process's
            span, in seconds from the POST."""
            parts = ["%s@%.2f" % (name, at) for name, at in sorted(stages.items(), key=lambda x: x[1])]
            parts += ["%s %.2f-%.2f" % (kind, a, b) for kind, a, b in children]
            return "; ".join(parts)

        warm = [export(*p)[0] for p in programs]
        plan = [line for line in installs[0].log_text().splitlines() if "[EXPORTAR]" in line]
        assert plan and plan[-1].endswith("(20.0 s, 0 lentos)"), plan
        floors, times = [], [[] for _ in programs]
        render_times = [[] for _ in programs]
        floor_out = os.path.join(installs[0].root, "floor.mp4")
        for r in range(rounds):
            # Each round starts one place further on in the order floor,
            # program 1, program 2...: no side always follows the same one
            # (the second export of a round measured slower than the first).
            order = list(range(-1, len(programs)))
            order = order[r % len(order):] + order[:r % len(order)]
            f, parts, details = None, {}, {}
            for n in order:
                if n < 0:
                    f = floor(source, floor_out)
                    continue
                e, stages, video, children = export(*programs[n])
                times[n].append(e)
                renders = [c for c in children if c[0].startswith("render")]
                if renders:
                    render_times[n].append(renders[-1][2] - renders[-1][1])
                parts[n] = "; program %d %.2f s" % (n + 1, e)
                details[n] = "  program %d: %s" % (n + 1, steps(stages, children))
            floors.append(f)
            print("round %d: floor %.2f s%s; load %.1f; order %s" % (
                r + 1, f, "".join(parts[n] for n in range(len(programs))), load(),
                ", ".join("floor" if n < 0 else str(n + 1) for n in order)), file=sys.stderr)
            for n in range(len(programs)):
                print(details[n], file=sys.stderr)
        probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json", video],
                                          check=True, capture_output=True).stdout)
        fm = statistics.median(floors)
        print(json.dumps({
            "first_export_s (flash scan included)": [round(w, 2) for w in warm],
            "floor_s": [round(x, 2) for x in floors],
            "floor_median_s": round(fm, 2),
            "programs": [{"binary": b, "export_s": [round(x, 2) for x in ts],
                          "export_median_s": round(statistics.median(ts), 2),
                          "ratio": round(statistics.median(ts) / fm, 3),
                          # Each export over the floor of its own round.
                          "round_ratio_median": round(statistics.median(
                              x / f for x, f in zip(ts, floors)), 3),
                          "render_process_median_s": round(statistics.median(rs), 2) if rs else None}
                         for b, ts, rs in zip(binaries, times, render_times)],
            "load_1min_end": load(),
            "video_length_s": float(probe["format"]["duration"]),
            "plan": [line for line in installs[0].log_text().splitlines() if "[EXPORTAR]" in line][-1:],
            "cores": os.cpu_count(),
        }, indent=2))
    finally:
        for install in installs:
            install.close()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "whole":
        binaries = sys.argv[2:] or [os.path.join(ROOT, "build", "linux", "bin", "tolvana")]
        return whole(binaries)
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "linux", "bin", "tolvana")
    install = t.Install(binary)
    try:
        for clip in CLIPS:
            make_clip(os.path.join(install.env["TLV_CLIPS"], *clip.split("/")))
        os.makedirs(install.data, exist_ok=True)
        with open(os.path.join(install.data, "tolvana.ini"), "w") as f:
            f.write("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n" % shutil.which("ffmpeg"))
        proc, port, token = install.start_resident()

        def post(target, body):
            return t.request(port, "POST", target, body=json.dumps(body).encode("utf-8"),
                             headers=[("X-Token", token)]).json()

        def run(target, body, kind):
            start = time.monotonic()
            assert post(target, body) == {"ok": True}
            joining = None
            while True:
                jobs = [j for j in t.request(port, "GET", "/api/trabajos").json() if j["tipo"] == kind]
                j = jobs[0]
                if j["etapa"] == "Uniendo" and joining is None:
                    joining = time.monotonic()
                if not j["corriendo"]:
                    end = time.monotonic()
                    assert j["etapa"] == "Listo", j
                    return end - start, (end - joining) if joining else None, j["salida"]
                time.sleep(0.02)

        exports = []
        for clip in CLIPS:
            seconds, _, _ = run("/api/exportar", {"id": clip, "formato": "vertical"}, "exportar")
            exports.append(seconds)
        montage, joining, video = run("/api/montaje", {"ids": CLIPS, "formato": "vertical"}, "montaje")
        probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_format", "-of", "json", video],
                                          check=True, capture_output=True).stdout)
        total = sum(exports)
        print(json.dumps({
            "exports_s": [round(s, 2) for s in exports],
            "exports_total_s": round(total, 2),
            "montage_s": round(montage, 2),
            "montage_over_exports_pct": round(100 * (montage - total) / total, 2),
            "joining_stage_s": round(joining, 3) if joining else None,
            "joining_stage_pct_of_montage": round(100 * joining / montage, 2) if joining else None,
            "montage_length_s": float(probe["format"]["duration"]),
        }, indent=2))
    finally:
        install.close()


if __name__ == "__main__":
    main()
