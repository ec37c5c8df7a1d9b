"""A render job is known by the edits it reads and renders them as they were
when it was asked for, through the real program and real ffmpeg: while a
montage is held at a gate in front of its first ffmpeg run, the same
montage asked again is refused; once an edit of one of its clips is saved,
the same montage is a new job (and asked again, refused), as is an export of
that clip. The held montage renders the edit it read when it was asked for,
the new one the saved one: their lengths, read back with ffprobe, differ by
what the edits differ by.

usage: test_job_edits.py BINARY SOURCE_DIR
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

# In montage order (by date and time); the last one gets edited.
ODD = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4"
KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
DEATH = "2026-12-04/Muertes/MRV_2026-12-04_20-30-00_muerte.mp4"
MONTAGE = {"ids": [ODD, KILL, DEATH], "formato": "vertical"}
BUSY = {"ok": False, "msg": "Ya se está haciendo"}
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed


def seconds(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "json", path], check=True, capture_output=True)
    return float(json.loads(out.stdout)["format"]["duration"])


class EditsOfJobs(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)
        self.install.make_clips(SOURCE, "--data", self.install.data)
        self.gate = os.path.join(self.install.root, "puerta")
        self.held = os.path.join(self.install.root, "retenido")
        # An ffmpeg that holds the first run working in the jobs' work
        # folders until the gate file exists.
        fake = os.path.join(self.install.root, "falso")
        os.makedirs(fake)
        os.symlink(shutil.which("ffprobe"), os.path.join(fake, "ffprobe"))
        with open(os.path.join(fake, "ffmpeg"), "w") as f:
            f.write("#!/bin/sh\nPATH=/usr/bin:/bin\ncase \" $* \" in *%s/*)\n"
                    "  if mkdir %s 2>/dev/null; then\n"
                    "    while [ ! -f %s ]; do sleep 0.05; done\n"
                    "  fi;;\nesac\nexec %s \"$@\"\n"
                    % (os.path.join(self.install.data, "trabajo"), self.held, self.gate,
                       shutil.which("ffmpeg")))
        os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
        self.install.write_settings("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                                    % os.path.join(fake, "ffmpeg"))
        _, self.port, self.token = self.install.start_resident()

    def tearDown(self):
        open(self.gate, "w").close()
        self.install.close()

    def post(self, target, body):
        return t.post_json(self.port, self.token, target, body).json()

    def save_edit(self, clip, end):
        """Keeps the clip's first `end` seconds, at normal speed: its one slow
        part lies past them (and, unlike the proposal's, is the user's own,
        so the proposal's slow parts are not played instead)."""
        reply = self.post("/api/edicion", {"id": clip, "piezas": [{"a": 0, "b": end, "on": True}],
                                           "lentos": [{"a": 3.7, "b": 3.9, "evento": ""}]})
        self.assertTrue(reply["ok"], reply)

    def running(self, kind):
        return sorted(j["id"] for j in t.request(self.port, "GET", "/api/trabajos").json()
                      if j["tipo"] == kind and j["corriendo"])

    def finished(self, key):
        """The video of a job that ended with its video made (a cover that
        could not be made is only told)."""
        job = t.wait_job(self.port, key, JOB_WAIT)
        self.assertIsNone(job["error"], job)
        self.assertFalse(job["cancelado"], job)
        self.assertTrue(os.path.isfile(job["salida"]), job)
        return job["salida"]

    def test_an_edit_between_two_requests_makes_a_new_job_that_renders_it(self):
        self.save_edit(DEATH, 3.5)
        self.assertEqual(self.post("/api/montaje", MONTAGE), {"ok": True})
        [first] = self.running("montaje")
        t.wait_job(self.port, first, JOB_WAIT,
                   until=lambda j: not j["corriendo"] or os.path.isdir(self.held))
        self.assertEqual(self.post("/api/montaje", MONTAGE), BUSY)
        self.assertEqual(self.post("/api/exportar", {"id": DEATH}), {"ok": True})
        self.assertEqual(self.post("/api/exportar", {"id": DEATH}), BUSY)

        self.save_edit(DEATH, 1.0)
        self.assertEqual(self.post("/api/montaje", MONTAGE), {"ok": True})
        self.assertEqual(self.post("/api/montaje", MONTAGE), BUSY)
        # The first export still holds its key: the new one names its own.
        self.assertEqual(self.post("/api/exportar", {"id": DEATH}),
                         {"ok": True, "id": "exp:vertical:" + DEATH + "~2"})
        self.assertEqual(self.post("/api/exportar", {"id": DEATH}), BUSY)
        montages = self.running("montaje")
        exports = self.running("exportar")
        self.assertEqual(len(montages), 2, montages)
        self.assertEqual(len(exports), 2, exports)
        [second] = [key for key in montages if key != first]

        open(self.gate, "w").close()
        old_cut, new_cut = seconds(self.finished(first)), seconds(self.finished(second))
        self.assertAlmostEqual(old_cut - new_cut, 2.5, delta=0.2)
        lengths = sorted(seconds(self.finished(key)) for key in exports)
        self.assertAlmostEqual(lengths[0], 1.0, delta=0.2)
        self.assertAlmostEqual(lengths[1], 3.5, delta=0.2)

        # Nothing runs now: the same montage starts again.
        self.assertEqual(self.post("/api/montaje", MONTAGE), {"ok": True})


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
