"""A second copy of the real program starting while the first one renders.

The first copy is stopped (SIGSTOP, with its ffmpeg) in the middle of an
export, so it cannot answer the single-instance probe and the second copy
starts as a resident program of its own. The second copy's start must leave
everything of the running copy alone (its work folder, the video it is
writing) and remove what a dead copy left: its temporary files in the data
and output folders, its work folder and kept watermark animations, and the
empty day folder its render made. Meanwhile the second copy exports the same clip under a name of its own.
The first copy then finishes its export. A second copy also picks another
name while the first copy has chosen its name but not yet written under it.

usage: test_startup.py BINARY
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
LONG = "2026-12-02/Manual/MRV_2026-12-02_12-00-00_larga.mp4"
NAME = "TLV_2026-12-02_12-00-00_larga_vertical"
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed
HEX = "0123456789abcdef"


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the name; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def owner_tag(pid):
    """The tag that names a running process as the owner of a temporary: its
    id and its start time (clock ticks after boot) folded to 32 bits."""
    started = int(stat_fields(pid)[19])
    return "p%d-%08x" % (pid, (started ^ (started >> 32)) & 0xFFFFFFFF)


def dead_owner_tag():
    """The tag of a process that has ended."""
    p = subprocess.Popen(["sleep", "600"])
    tag = owner_tag(p.pid)
    p.kill()
    p.wait()
    return tag



def write(path, data=b"x"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


class SecondCopy(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)
        clip = os.path.join(self.install.env["TLV_CLIPS"], *LONG.split("/"))
        os.makedirs(os.path.dirname(clip))
        subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                        "-i", "testsrc2=s=320x180:r=30:d=60", "-f", "lavfi",
                        "-i", "sine=frequency=440:sample_rate=48000:duration=60",
                        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", "-shortest", clip], check=True)
        self.install.write_settings("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                                    % shutil.which("ffmpeg"))
        self.data = self.install.data
        self.out = self.install.env["TLV_OUT"]
        self.stopped = []

    def tearDown(self):
        for pid in self.stopped:
            try:
                os.kill(pid, signal.SIGCONT)
            except OSError:
                pass
        self.install.close()

    def stop(self, pids):
        for pid in pids:
            os.kill(pid, signal.SIGSTOP)
            self.stopped.append(pid)

    def resume(self):
        for pid in self.stopped:
            os.kill(pid, signal.SIGCONT)
        self.stopped = []

    def start_render(self):
        """The first copy with its export in the middle of "Creando el video":
        answers the process, its port and the pids of its ffmpeg."""
        proc, port, token = self.install.start_resident()
        r = t.post_json(port, token, "/api/exportar", {"id": LONG, "formato": "vertical"})
        self.assertEqual(r.json(), {"ok": True})
        day = os.path.join(self.out, "2026-12-02")
        deadline = time.monotonic() + JOB_WAIT
        while time.monotonic() < deadline:
            jobs = t.request(port, "GET", "/api/trabajos").json()
            self.assertTrue(all(j["corriendo"] for j in jobs), jobs)
            if any(j["etapa"].startswith("Creando el video") for j in jobs):
                pids = t.ffmpeg_of(self.install.root)
                if pids and os.path.isdir(day) and os.listdir(day):
                    return proc, port, pids
            time.sleep(0.1)
        raise AssertionError("the render never started")

    def test_a_running_copys_render_survives_a_second_start(self):
        first, port, ffmpeg = self.start_render()
        # Too busy to answer: the probe connects and hears nothing.
        self.stop([first.pid] + ffmpeg)
        mine = owner_tag(first.pid)
        trabajo = os.path.join(self.data, "trabajo")
        work = [os.path.join(trabajo, f) for f in os.listdir(trabajo) if f != ".marca"]
        self.assertEqual(len(work), 1, work)
        work = work[0]
        day = os.path.join(self.out, "2026-12-02")
        writing = [os.path.join(day, f) for f in os.listdir(day)]
        self.assertEqual(len(writing), 1, writing)
        in_work = sorted(os.listdir(work))

        # What a copy that was killed earlier left, and what is not ours.
        dead = dead_owner_tag()
        gone = [os.path.join(self.data, "tolvana.ini.%s.%s.tmp" % (dead, HEX)),
                os.path.join(self.data, "ondas", "c_juego.%s.%s.tmp.png" % (dead, HEX)),
                os.path.join(self.data, "miniaturas", "c.%s.%s.tmp.jpg" % (dead, HEX)),
                os.path.join(trabajo, ".marca", dead, "%s.nut" % (HEX * 2)),
                os.path.join(trabajo, "exp_vertical_muerto", ".copia." + dead)]
        dead_day = os.path.join(self.out, "2026-12-01")
        gone.append(os.path.join(dead_day, "TLV_x.%s.%s.tmp.mp4" % (dead, HEX)))
        for path in gone:
            write(path)
        write(os.path.join(trabajo, "exp_vertical_muerto", "salida.json"),
              json.dumps({"carpeta": dead_day, "hecha": True}))
        kept = [os.path.join(self.data, "ediciones", "y.json.%s.tmp" % HEX),  # new, no owner
                os.path.join(self.out, "2026-12-09", "mio.mp4"),
                os.path.join(self.out, "2026-12-09", "notas.tmp")]
        for path in kept:
            write(path)
        user_folder = os.path.join(self.out, "mis videos")
        os.makedirs(user_folder)

        # Written after the start's clean-up.
        second, second_port, second_token = self.install.start_resident()
        self.assertIsNone(first.poll())
        self.assertTrue(os.path.isdir(work))
        self.assertEqual(sorted(os.listdir(work)), in_work)
        self.assertTrue(os.path.isdir(day))
        self.assertEqual([os.path.join(day, f) for f in os.listdir(day)], writing)
        # Both name the copy that owns them.
        self.assertIn(".copia." + mine, in_work)
        self.assertRegex(os.path.basename(writing[0]),
                         r"^%s\.%s\.[0-9a-f]{16}\.tmp\.mp4$" % (NAME, mine))
        for path in gone:
            self.assertFalse(os.path.exists(path), path)
        self.assertFalse(os.path.exists(os.path.join(trabajo, "exp_vertical_muerto")))
        self.assertFalse(os.path.exists(dead_day))
        for path in kept:
            self.assertTrue(os.path.exists(path), path)
        self.assertTrue(os.path.isdir(user_folder))
        self.assertIn("Archivos temporales abandonados borrados: 4", self.install.log_text())

        # The second copy exports the same clip in the same format meanwhile:
        # a work folder of its own, and another name for its video, since
        # the first copy is still writing to the first name.
        r = t.post_json(second_port, second_token, "/api/exportar", {"id": LONG, "formato": "vertical"})
        self.assertEqual(r.json(), {"ok": True})
        other = t.wait_job(second_port, "exp:vertical:" + LONG, JOB_WAIT)
        self.assertEqual(other["etapa"], "Listo", other)
        self.assertEqual(other["salida"], os.path.join(day, NAME + "_2.mp4"))
        self.assertEqual(sorted(os.listdir(work)), in_work)
        self.assertEqual(sorted(f for f in os.listdir(trabajo) if f != ".marca"),
                         [os.path.basename(work)])

        # The first copy goes on and finishes its video.
        self.resume()
        job = t.wait_job(port, "exp:vertical:" + LONG, JOB_WAIT)
        self.assertEqual(job["etapa"], "Listo", job)
        self.assertEqual(job["salida"], os.path.join(day, NAME + ".mp4"))
        self.assertGreater(os.path.getsize(job["salida"]), 0)
        self.assertFalse(os.path.exists(work))
        # Both videos are whole and apart, each with its cover: the same
        # clip and edit, so the same length.
        lengths = []
        for video in (job["salida"], other["salida"]):
            self.assertTrue(os.path.isfile(video[:-4] + ".jpg"), video)
            lengths.append(float(subprocess.run(
                ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                 video], capture_output=True, text=True, check=True).stdout))
        self.assertGreater(lengths[0], 50)
        self.assertAlmostEqual(lengths[0], lengths[1], delta=0.05)


KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
KILL_NAME = "TLV_2026-12-04_20-15-03_baja_vertical"


class NameHeldFromItsChoice(unittest.TestCase):
    """A second copy exports the same clip while the first one has chosen
    its video's name but not yet written anything under it: in its slow
    motion stage, or in "Creando el video" before ffmpeg opened its output.
    The first copy's run of that kind is held by a gate in front of ffmpeg
    until the test opens it, and the first copy is stopped so it cannot
    answer the second copy's single-instance probe."""

    def setUp(self):
        self.install = t.Install(BINARY)
        self.install.make_clips(os.path.join(HERE, "..", "..", ".."))
        self.out = self.install.env["TLV_OUT"]
        self.gate = os.path.join(self.install.root, "puerta")
        self.stopped = None

    def tearDown(self):
        if self.stopped is not None:
            os.kill(self.stopped, signal.SIGCONT)
        open(self.gate, "w").close()
        self.install.close()

    def gated_ffmpeg(self, pattern):
        """An ffmpeg that holds the first run whose arguments match
        `pattern` (a shell pattern) until the gate file exists."""
        fake = os.path.join(self.install.root, "falso")
        os.makedirs(fake)
        os.symlink(shutil.which("ffprobe"), os.path.join(fake, "ffprobe"))
        held = os.path.join(self.install.root, "retenido")
        with open(os.path.join(fake, "ffmpeg"), "w") as f:
            f.write("#!/bin/sh\nPATH=/usr/bin:/bin\ncase \" $* \" in %s)\n"
                    "  if mkdir %s 2>/dev/null; then\n"
                    "    while [ ! -f %s ]; do sleep 0.05; done\n"
                    "  fi;;\nesac\nexec %s \"$@\"\n"
                    % (pattern, held, self.gate, shutil.which("ffmpeg")))
        os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
        self.install.write_settings("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                                    "cuadros_lentos = optico\r\n" % os.path.join(fake, "ffmpeg"))
        return held

    def two_exports(self, stage, pattern):
        held = self.gated_ffmpeg(pattern)
        first, port, token = self.install.start_resident()
        key = "exp:vertical:" + KILL
        r = t.post_json(port, token, "/api/exportar", {"id": KILL, "formato": "vertical"})
        self.assertEqual(r.json(), {"ok": True})
        t.wait_job(port, key, JOB_WAIT, until=lambda j: not j["corriendo"] or
                   (j["etapa"].startswith(stage) and os.path.isdir(held)))
        job = t.request(port, "GET", "/api/trabajos").json()[0]
        self.assertTrue(job["corriendo"] and job["etapa"].startswith(stage), job)
        day = os.path.join(self.out, "2026-12-04")
        # Nothing is written under the video's name yet.
        self.assertFalse(os.path.exists(os.path.join(day, KILL_NAME + ".mp4")))
        os.kill(first.pid, signal.SIGSTOP)
        self.stopped = first.pid

        second, second_port, second_token = self.install.start_resident()
        self.assertIsNone(first.poll())
        r = t.post_json(second_port, second_token, "/api/exportar", {"id": KILL, "formato": "vertical"})
        self.assertEqual(r.json(), {"ok": True})
        other = t.wait_job(second_port, key, JOB_WAIT)
        self.assertEqual(other["etapa"], "Listo", other)
        self.assertEqual(other["salida"], os.path.join(day, KILL_NAME + "_2.mp4"))

        open(self.gate, "w").close()
        os.kill(first.pid, signal.SIGCONT)
        self.stopped = None
        job = t.wait_job(port, key, JOB_WAIT)
        self.assertEqual(job["etapa"], "Listo", job)
        self.assertEqual(job["salida"], os.path.join(day, KILL_NAME + ".mp4"))
        # Two whole videos, each with its cover, each listed once.
        for video in (job["salida"], other["salida"]):
            self.assertTrue(os.path.isfile(video[:-4] + ".jpg"), video)
            length = float(subprocess.run(
                ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                 video], capture_output=True, text=True, check=True).stdout)
            self.assertGreater(length, 1)
        with open(os.path.join(self.out, "exportados.jsonl"), encoding="utf-8") as f:
            listed = sorted(json.loads(line)["archivo"] for line in f if line.strip())
        self.assertEqual(listed, sorted([job["salida"], other["salida"]]))
        # No temporary is left beside them.
        self.assertEqual(sorted(f for f in os.listdir(day) if f.startswith(KILL_NAME)),
                         sorted(KILL_NAME + e for e in
                                (".mp4", ".jpg", ".txt", "_2.mp4", "_2.jpg", "_2.txt")))

    def test_while_the_first_copy_makes_its_slow_motion(self):
        # The slow parts' runs write their progress to a ".progreso" file.
        self.two_exports("Cámara lenta (interpolación)", "*.progreso*")

    def test_before_the_first_copys_ffmpeg_opens_its_video(self):
        self.two_exports("Creando el video", "*%s/*" % self.install.env["TLV_OUT"])


if __name__ == "__main__":
    BINARY = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
