"""The video's name through the real program and real ffmpeg: a file that
appears at the chosen name while the video is made is never replaced nor
removed (the video takes the next free name, its cover and texts follow
it), a long clip name exports, a job cancelled while it waits for the
render slot ends at once, and a killed ffmpeg is said to have stopped. The
render is held by a gate in front of ffmpeg until the test opens it. The
user's own cover and texts files at a video's names stay as they are,
whether the export finishes or is cancelled.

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

    def test_a_killed_ffmpeg_says_it_stopped_before_finishing(self):
        # The render's ffmpeg runs until it has begun its work, then it and
        # the process the program started are killed from outside.
        ffmpeg = shutil.which("ffmpeg")
        self.start(then="%s \"$@\" & while kill -0 $! 2>/dev/null && "
                        "! grep -q 'Press \\[q\\]' ffmpeg.log; do sleep 0.05; done; "
                        "kill -9 $! 2>/dev/null; kill -9 $$" % ffmpeg)
        key = self.export_held()
        open(self.gate, "w").close()
        job = self.job(key)
        self.assertEqual((job["etapa"], job["error"]),
                         ("Error", "ffmpeg se detuvo antes de terminar (señal 9)"), job)
        # Nothing of the job stays: the day folder it made went again.
        self.assertFalse(os.path.exists(self.day))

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


class UsersFilesBeside(unittest.TestCase):
    """The user's own files at the names of a video's cover and texts file
    are never written over nor removed: the video takes a name whose video,
    cover and texts names are all free."""

    def setUp(self):
        self.install = t.Install(BINARY)
        self.install.make_clips(SOURCE)
        self.out = self.install.env["TLV_OUT"]
        self.day = os.path.join(self.out, "2026-12-04")
        self.hold = os.path.join(self.install.root, "retener-portada")
        self.held = os.path.join(self.install.root, "portada-retenida")
        self.gate = os.path.join(self.install.root, "puerta-portada")
        # An ffmpeg whose render, while `hold` exists, leaves no cover of its
        # own, so the cover is grabbed from the video by a run that waits at
        # `gate`.
        ffmpeg = shutil.which("ffmpeg")
        fake = os.path.join(self.install.root, "falso")
        os.makedirs(fake)
        os.symlink(shutil.which("ffprobe"), os.path.join(fake, "ffprobe"))
        with open(os.path.join(fake, "ffmpeg"), "w") as f:
            f.write("#!/bin/sh\nPATH=/usr/bin:/bin\n"
                    "if [ -f %(hold)s ]; then case \" $* \" in\n"
                    "  *\" -progress \"*%(out)s/*) %(ff)s \"$@\"; code=$?; rm -f portada1.jpg; "
                    "exit $code;;\n"
                    "  *%(out)s/*.jpg\\ *) mkdir %(held)s; "
                    "while [ ! -f %(gate)s ]; do sleep 0.05; done;;\n"
                    "esac; fi\nexec %(ff)s \"$@\"\n"
                    % {"hold": self.hold, "out": self.out, "ff": ffmpeg, "held": self.held,
                       "gate": self.gate})
        os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
        self.install.write_settings("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                                    "cuadros_lentos = optico\r\n" % os.path.join(fake, "ffmpeg"))
        _, self.port, self.token = self.install.start_resident()

    def tearDown(self):
        open(self.gate, "w").close()
        self.install.close()

    def export(self):
        key = "exp:vertical:" + KILL
        r = t.post_json(self.port, self.token, "/api/exportar", {"id": KILL, "formato": "vertical"})
        self.assertEqual(r.json(), {"ok": True})
        return key

    def put(self, files):
        """The user's own files in the day folder, each with its own bytes."""
        shutil.rmtree(self.day, ignore_errors=True)
        os.makedirs(self.day)
        for name in files:
            with open(os.path.join(self.day, name), "wb") as f:
                f.write(b"del usuario: " + name.encode())

    def assert_untouched(self, files):
        for name in files:
            with open(os.path.join(self.day, name), "rb") as f:
                self.assertEqual(f.read(), b"del usuario: " + name.encode(), name)

    def test_a_finished_export_takes_a_name_whose_three_files_are_free(self):
        cases = [
            # A video exported before, then the user's own cover and texts
            # at the next name.
            ([KILL_NAME + ".mp4", KILL_NAME + "_2.jpg", KILL_NAME + "_2.txt"], KILL_NAME + "_3"),
            # Only the hand-edited texts file of a video the user deleted.
            ([KILL_NAME + ".txt"], KILL_NAME + "_2"),
            # Only a picture of the user's.
            ([KILL_NAME + ".jpg"], KILL_NAME + "_2"),
        ]
        for files, taken in cases:
            with self.subTest(files=files):
                self.put(files)
                job = t.wait_job(self.port, self.export(), JOB_WAIT)
                self.assertEqual(job["etapa"], "Listo", job)
                self.assertEqual(job["salida"], os.path.join(self.day, taken + ".mp4"))
                self.assert_untouched(files)
                self.assertEqual(sorted(os.listdir(self.day)),
                                 sorted(files + [taken + e for e in (".mp4", ".jpg", ".txt")]))

    def test_a_cancelled_export_removes_only_what_it_wrote(self):
        files = [KILL_NAME + ".mp4", KILL_NAME + "_2.jpg", KILL_NAME + "_2.txt"]
        self.put(files)
        open(self.hold, "w").close()
        key = self.export()
        # Cancelled while its cover is made, after the video took its name.
        job = t.wait_job(self.port, key, JOB_WAIT,
                         until=lambda j: not j["corriendo"] or os.path.isdir(self.held))
        self.assertTrue(job["corriendo"], job)
        r = t.post_json(self.port, self.token, "/api/cancelar", {"id": key})
        self.assertEqual(r.json()["ok"], True)
        open(self.gate, "w").close()
        job = t.wait_job(self.port, key, JOB_WAIT)
        self.assertEqual(job["etapa"], "Cancelado", job)
        self.assert_untouched(files)
        self.assertEqual(sorted(os.listdir(self.day)), sorted(files))


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
