#!/usr/bin/env python3
"""The program's own render command for the whole-clip export, captured from
the running program and run again by hand, against the plain ffmpeg floor:
wall time and processor time (user + system of the ffmpeg child, os.wait4).

  bench/render_command_bench.py [BINARY] [VARIANT...]   # ROUNDS=5 by default

Makes the same 20 s 1920x1080 60 fps grey clip as `export_bench.py whole`,
exports it vertically twice with signature and watermark, and while each
render runs copies its arguments and its work folder (font, texts, emblem).
The first export draws the watermark's animation and keeps it (`drawn`, run
here without writing it), the second reads the kept file (`program`).
Then, for each round, the floor and every variant of the command run one
after the other at nice 10 (the program's own priority), each round starting
one place further on in that order. A variant is `name=extra arguments` put before `-filter_complex`,
e.g. `t1=-filter_complex_threads 1`; the captured commands are always run
as `program` and `drawn`. Prints one line per round (with the load) and the medians.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import export_bench as eb  # noqa: E402

t = eb.t


def render_seen(pid, port, token, clip_id, folder):
    """Exports the clip once and, while its render runs, copies the render's
    arguments and its work folder's files (font, texts, emblem) to `folder`."""
    watch = eb.ChildWatch(pid, time.monotonic())
    found = None
    reply = t.post_json(port, token, "/api/exportar", {"id": clip_id, "formato": "vertical"})
    assert reply.json() == {"ok": True}
    deadline = time.monotonic() + 120
    while found is None and time.monotonic() < deadline:
        for pid in watch.children():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    argv = [a.decode("utf-8") for a in f.read().split(b"\0") if a]
                if "-progress" in argv:
                    work = os.readlink("/proc/%d/cwd" % pid)
                    for name in os.listdir(work):
                        path = os.path.join(work, name)
                        if os.path.isfile(path) and name.startswith(("font", "firma", "marca")):
                            shutil.copy2(path, folder)
                    found = argv
                    break
            except OSError:
                pass
        time.sleep(0.005)
    watch.close()
    assert found, "no render seen"
    # Wait for that export to end before the next one starts.
    while time.monotonic() < deadline:
        jobs = t.request(port, "GET", "/api/trabajos").json()
        if not any(j.get("corriendo") for j in jobs):
            break
        time.sleep(0.05)
    return found


def localised(argv, folder, kept):
    """The render's arguments run again in `folder`: the clip, the video, the
    cover and the watermark animation under local names; the animation the
    first render also writes is left out."""
    argv = list(argv)
    argv[0] = "ffmpeg"
    argv[argv.index("-i") + 1] = "clip.mp4"
    for k, a in enumerate(argv):
        if a.endswith(".tmp.mp4"):
            argv[k] = "out.mp4"
        elif a in ("portada.jpg", "portada%d.jpg"):
            argv[k] = a.replace("portada", "cover")
        elif kept and a == kept:
            argv[k] = "kept.nut"
    if "[mkw]" in argv:
        at = argv.index("[mkw]") - 1
        del argv[at:at + 7]
        graph = argv.index("-filter_complex") + 1
        argv[graph] = argv[graph].replace(",split=2[mkw]", "")
    return argv


def capture(binary, folder):
    """Two exports of the clip: the first draws the watermark's animation
    (and keeps it), the second reads the kept one. Their render commands, as
    `drawn` and `program`."""
    clip_id = "2026-12-04/Manual/MRV_2026-12-04_12-00-00.mp4"
    install = t.Install(binary)
    try:
        clip = os.path.join(install.env["TLV_CLIPS"], *clip_id.split("/"))
        eb.make_clip(clip, 20, "1920x1080", ",hue=s=0")
        os.makedirs(install.data, exist_ok=True)
        with open(os.path.join(install.data, "tolvana.ini"), "w") as f:
            f.write("[general]\r\nfirma = Quimbo 100%%\r\n[ffmpeg]\r\nruta = %s\r\n"
                    "[video]\r\ncodificador = x264\r\n" % shutil.which("ffmpeg"))
        proc, port, token = install.start_resident()
        drawn = render_seen(proc.pid, port, token, clip_id, folder)
        read = render_seen(proc.pid, port, token, clip_id, folder)
        kept_dir = os.path.join(install.data, "trabajo", ".marca")
        # The kept animations sit in a folder of the copy that drew them.
        kept = [os.path.join(d, n) for d, _, names in os.walk(kept_dir) for n in names]
        assert len(kept) == 1 and kept[0] in read, (kept, read)
        shutil.copyfile(kept[0], os.path.join(folder, "kept.nut"))
        shutil.copyfile(clip, os.path.join(folder, "clip.mp4"))
        return localised(read, folder, kept[0]), localised(drawn, folder, None)
    finally:
        install.close()


def timed(argv, cwd):
    """Wall and processor time of one run at nice 10."""
    start = time.monotonic()
    p = subprocess.Popen(["nice", "-n", "10", *argv], cwd=cwd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    assert p.returncode == 0, (argv, p.returncode)
    return wall, usage.ru_utime + usage.ru_stime


def main():
    args = sys.argv[1:]
    binary = os.path.join(os.path.dirname(HERE), "build", "linux", "bin", "tolvana")
    if args and "=" not in args[0]:
        binary = args.pop(0)
    rounds = int(os.environ.get("ROUNDS", "5"))
    folder = tempfile.mkdtemp(prefix="tlv_render_cmd_")
    try:
        command, drawn = capture(binary, folder)
        print("captured: %s" % " ".join(command), file=sys.stderr)
        print("drawn: %s" % " ".join(drawn), file=sys.stderr)
        at = command.index("-filter_complex")
        floor = ["ffmpeg", "-hide_banner", "-v", "error", "-y", "-i", "clip.mp4",
                 "-vf", "crop=606:1080:656:0,scale=1080:1920:flags=lanczos,setsar=1,fps=60,format=yuv420p",
                 "-c:a", "aac", "-b:a", "192k", "-ar", "48000",
                 "-c:v", "libx264", "-preset", "veryfast", "-crf", "19", "-profile:v", "high",
                 "-g", "120", "-r", "60", "-movflags", "+faststart", "floor.mp4"]
        variants = [("floor", floor), ("program", command), ("drawn", drawn)]
        for v in args:
            name, extra = v.split("=", 1)
            variants.append((name, command[:at] + extra.split() + command[at:]))
        got = {name: [] for name, _ in variants}
        for r in range(rounds):
            parts = []
            # Each round starts one place further on, so no variant always
            # follows the same one.
            for name, argv in variants[r % len(variants):] + variants[:r % len(variants)]:
                before = eb.load()
                wall, cpu = timed(argv, folder)
                got[name].append((wall, cpu, before))
                parts.append("%s %.2f s wall %.2f s cpu (load %.1f)" % (name, wall, cpu, before))
            print("round %d: %s" % (r + 1, "; ".join(parts)), file=sys.stderr)
        for name, _ in variants:
            walls = [w for w, _, _ in got[name]]
            cpus = [c for _, c, _ in got[name]]
            print("%-8s wall median %.2f s (%s); cpu median %.2f s (%s)" % (
                name, statistics.median(walls), ", ".join("%.2f" % w for w in walls),
                statistics.median(cpus), ", ".join("%.2f" % c for c in cpus)))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
