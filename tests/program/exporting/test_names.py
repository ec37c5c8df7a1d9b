"""The video's name through the real program and real ffmpeg: a file that
appears at the chosen name while the video is made is never replaced nor
removed (the video takes the next free name, its cover and texts follow
it), a long clip name exports, and a job cancelled while it waits for the
render slot ends at once. The render is held by a gate in front of ffmpeg
until the test opens it.

usage: test_names.py BINARY SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None

KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
KILL_NAME = "TLV_2026-12-04_20-15-03_baja_vertical"
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed


class HeldRenders(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)
        self.install.make_clips(SOURCE)
        self.out = self.install.env["TLV_OUT"]
        self.day = os.path.join(self.out, "2026-12-04")
        self.gate = os.path.join(self.install.root, "puerta")
        self.held = os.path.join(self.install.root, "retenido")

    def tearDown(self):
        open(self.gate, "w").close()
        self.install.close()

    def start(self, then="exec %s \"$@\"" % shutil.which("ffmpeg")):
        """The program with an ffmpeg that holds the first run writing into
        the output folder (the video's) until the gate file exists, then
        does `then`."""
        fake = os.path.join(self.install.root, "falso")
        os.makedirs(fake)
        os.symlink(shutil.which("ffprobe"), os.path.join(fake, "ffprobe"))
        with open(os.path.join(fake, "ffmpeg"), "w") as f:
            f.write("#!/bin/sh\nPATH=/usr/bin:/bin\ncase \" $* \" in *%s/*)\n"
                    "  if mkdir %s 2>/dev/null; then\n"
                    "    while [ ! -f %s ]; do sleep 0.05; done\n"
                    "    %s\n"
                    "  fi;;\nesac\nexec %s \"$@\"\n"
                    % (self.out, self.held, self.gate, then, shutil.which("ffmpeg")))
        os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
        self.install.write_settings("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                                    "cuadros_lentos = optico\r\n" % os.path.join(fake, "ffmpeg"))
        _, self.port, self.token = self.install.start_resident()

    def export(self, clip, formato="vertical"):
        key = "exp:%s:%s" % (formato, clip)
        r = t.post_json(self.port, self.token, "/api/exportar", {"id": clip, "formato": formato})
        self.assertEqual(r.json(), {"ok": True})
        return key

    def job(self, key, until=lambda j: not j["corriendo"]):
        return t.wait_job(self.port, key, JOB_WAIT, until=until)

    def export_held(self):
        """Exports the kill clip and answers its key once its video's run
        is held."""
        key = self.export(KILL)
        job = self.job(key, lambda j: not j["corriendo"] or
                       (j["etapa"].startswith("Creando el video") and os.path.isdir(self.held)))
        self.assertTrue(job["corriendo"], job)
        return key

    def day_files(self):
        return sorted(os.listdir(self.day))

    def listed(self):
        path = os.path.join(self.out, "exportados.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line)["archivo"] for line in f if line.strip()]

    def test_a_file_put_at_the_name_stays_and_the_video_takes_the_next(self):
        self.start()
        key = self.export_held()
        mine = os.path.join(self.day, KILL_NAME + ".mp4")
        with open(mine, "wb") as f:
            f.write(b"del usuario")
        open(self.gate, "w").close()
        job = self.job(key)
        self.assertEqual(job["etapa"], "Listo", job)
        video = os.path.join(self.day, KILL_NAME + "_2.mp4")
        self.assertEqual(job["salida"], video)
        with open(mine, "rb") as f:
            self.assertEqual(f.read(), b"del usuario")
        # The cover and texts file follow the name the video took.
        self.assertEqual(self.day_files(), sorted(
            [KILL_NAME + ".mp4"] + [KILL_NAME + "_2" + e for e in (".mp4", ".jpg", ".txt")]))
        self.assertEqual(self.listed(), [video])
        self.assertIn("apareció un archivo en " + mine, self.install.log_text())

    def test_a_failed_render_leaves_a_file_put_at_the_name(self):
        self.start(then="exit 1")
        key = self.export_held()
        mine = os.path.join(self.day, KILL_NAME + ".mp4")
        with open(mine, "wb") as f:
            f.write(b"del usuario")
        open(self.gate, "w").close()
        job = self.job(key)
        self.assertEqual(job["etapa"], "Error", job)
        with open(mine, "rb") as f:
            self.assertEqual(f.read(), b"del usuario")
        # Only the job's own temporary went.
        self.assertEqual(self.day_files(), [KILL_NAME + ".mp4"])
        self.assertEqual(self.listed(), [])

    def test_a_long_clip_name_exports(self):
        clips = self.install.env["TLV_CLIPS"]
        source = os.path.join(clips, *KILL.split("/"))
        for size in (220, 250):
            with self.subTest(size=size):
                # The final name "TLV_..._<label>_vertical.mp4" is `size` bytes.
                head = "MRV_2026-12-04_20-15-03_"
                label = "ñ" + "x" * (size - len("TLV_2026-12-04_20-15-03_") - 2
                                     - len("_vertical.mp4"))
                clip = "2026-12-04/Bajas/" + head + label + ".mp4"
                shutil.copyfile(source, os.path.join(clips, *clip.split("/")))
                name = "TLV_2026-12-04_20-15-03_" + label + "_vertical.mp4"
                self.assertEqual(len(name.encode("utf-8")), size)
                if not hasattr(self, "port"):
                    self.start()
                    open(self.gate, "w").close()
                job = self.job(self.export(clip))
                self.assertEqual(job["etapa"], "Listo", job)
                self.assertEqual(job["salida"], os.path.join(self.day, name))
                self.assertTrue(os.path.isfile(job["salida"][:-4] + ".jpg"))
        # No temporary is left.
        self.assertEqual([f for f in self.day_files() if ".tmp" in f], [])

    def test_a_job_cancelled_while_it_waits_for_the_slot_ends_at_once(self):
        self.start()
        first = self.export_held()
        second = self.export(KILL, "horizontal")
        self.job(second, lambda j: j["etapa"] == "En cola: esperando a que termine el otro video")
        r = t.post_json(self.port, self.token, "/api/cancelar", {"id": second})
        self.assertEqual(r.json()["ok"], True)
        # Ends while the first one is still held at its gate.
        job = self.job(second)
        self.assertEqual(job["etapa"], "Cancelado", job)
        self.assertTrue(self.job(first, lambda j: True)["corriendo"])
        self.assertFalse(os.path.exists(self.gate))
        open(self.gate, "w").close()
        self.assertEqual(self.job(first)["etapa"], "Listo")
        self.assertEqual(self.listed(), [os.path.join(self.day, KILL_NAME + ".mp4")])


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
