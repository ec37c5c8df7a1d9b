"""The clip catalogue through the real program: "/api/dias", "/api/clips"
and the clip routes on a folder made by tests/fixtures/make_clips.py.

usage: test_clips.py BINARY SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None

KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
ODD = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4"
AI = "2026-12-01/Bajas/MRV_2026-12-01_10-00-00_ia.mp4"
MANUAL = "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4"
CONTROL_LABELS = ["a\x1bb", "a\nb", "a\rb", "a\tb", "a\x7fb"]


class Catalogue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        clips = cls.install.env["TLV_CLIPS"]
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
                              clips, "--data", cls.install.data],
                             check=True, capture_output=True)
        cls.fixture = json.loads(out.stdout)
        # A folder named like a clip is no clip.
        os.makedirs(os.path.join(clips, "2026-12-04", "Bajas", "MRV_2026-12-04_23-00-00.mp4"))
        # Videos whose names hold a control character, possible outside
        # Windows: no clip route could open them by their id.
        for n, label in enumerate(CONTROL_LABELS):
            shutil.copy(os.path.join(clips, *KILL.split("/")),
                        os.path.join(clips, "2026-12-04", "Bajas",
                                     "MRV_2026-12-04_22-00-0%d_%s.mp4" % (n, label)))
        with open(os.path.join(cls.install.data, "tolvana.ini"), "w") as f:
            f.write("[ffmpeg]\r\nruta = %s\r\n" % shutil.which("ffmpeg"))
        cls.proc = cls.install.start("--no-window", "--no-tray")
        cls.port = cls.install.wait_record(cls.proc)["port"]

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def get(self, target):
        return t.request(self.port, "GET", target)

    def clips_by_id(self, query=""):
        return {c["id"]: c for c in self.get("/api/clips" + query).json()["clips"]}

    def test_days(self):
        self.assertEqual(self.get("/api/dias").json(), ["2026-12-04", "2026-12-03", "2026-12-01"])

    def test_clip_list(self):
        clips = self.clips_by_id()
        self.assertEqual(set(clips), set(self.fixture["clips"]))
        kill = clips[KILL]
        self.assertEqual(kill["bajas"], 1)  # the "Enemy!" placeholder is dropped
        self.assertEqual(kill["titulo"], "Baja con tiro a la cabeza 🎯")
        self.assertEqual(kill["partida"], "Battle Royale · Urzikstan · Puerto · Victoria 🏆")
        self.assertTrue(kill["analisis_mrv"])
        motivos = kill["motivos"][0]
        self.assertEqual(motivos["enemigo"], "xXSniper07Xx")
        self.assertEqual(motivos["motivos"],
                         ["Tiro a la cabeza", "6ª baja de la partida", "Ya lo eliminaste 2 veces"])
        # Names with quotes, angle brackets and ampersands come back unchanged.
        odd = clips[ODD]
        self.assertEqual(odd["etiqueta"], "l'as & co")
        self.assertEqual(odd["motivos"][0]["enemigo"], "O'Brien \"<b>\" & Co")
        self.assertIn("Isla <Renacer> & 'Fortaleza' \"Norte\"", odd["partida"])
        ai = clips[AI]
        self.assertEqual(ai["titulo"], "Jugada <épica> & 'limpia'")
        self.assertEqual(ai["motivos"][0]["fuente"], "ia")
        self.assertTrue(ai["ia"])
        self.assertEqual(clips[MANUAL]["bajas"], 0)
        one_day = self.clips_by_id("?dia=2026-12-03")
        self.assertEqual(set(one_day), {ODD, "2026-12-03/Manual/MRV_2026-12-03_17-00-00_upper.MP4"})
        self.assertEqual(self.clips_by_id("?dia=2026-12-02"), {})

    def test_background_flash_scan(self):
        self.get("/api/clips")
        marcas = os.path.join(self.install.data, "marcas")
        want = {c[:-4].replace("/", "_") + ".json" for c in (KILL, AI)}
        deadline = time.monotonic() + 4 * t.WAIT
        while time.monotonic() < deadline:
            have = set(os.listdir(marcas)) if os.path.isdir(marcas) else set()
            if want <= have:
                break
            time.sleep(0.1)
        with open(os.path.join(marcas, KILL[:-4].replace("/", "_") + ".json"), encoding="utf-8") as f:
            cache = json.load(f)
        self.assertEqual(cache["v"], 1)
        self.assertEqual(cache["destellos"], [2.0])
        self.assertFalse(os.path.exists(os.path.join(marcas, MANUAL[:-4].replace("/", "_") + ".json")))

    def test_every_listed_clip_opens(self):
        listed = self.clips_by_id()
        self.assertTrue(listed)
        for clip_id in listed:
            q = quote(clip_id, safe="")
            self.assertEqual(self.get("/api/clip?id=" + q).json()["id"], clip_id)
            self.assertEqual(self.get("/media?id=" + q).status, 200, repr(clip_id))
        # The names with control characters are not offered at all.
        for label in CONTROL_LABELS:
            self.assertFalse([c for c in listed if label in c], repr(label))

    def test_one_output_length_per_clip(self):
        # The list, the detail and the editor (which shows the detail's plan
        # with one decimal) give each clip one length; a clip without a
        # recorded length is measured, not guessed at 15 s. The details come
        # first: they leave the flash caches that the cuts of both read.
        details = {clip_id: self.get("/api/clip?id=" + quote(clip_id, safe="")).json()
                   for clip_id in self.clips_by_id()}
        listed = self.clips_by_id()
        for clip_id, detail in details.items():
            editor = float("%.1f" % detail["plan"]["salida"])
            lengths = [listed[clip_id]["salida"], detail["salida"], editor,
                       detail["propuestas"][0]["duracion"]]
            self.assertEqual(len(set(lengths)), 1, (clip_id, lengths))
        # The manual clip has no sidecar: its 4 s are measured, and its cut
        # ends there.
        self.assertAlmostEqual(details[MANUAL]["duracion"], 4.0, delta=0.1)
        self.assertLessEqual(details[MANUAL]["plan"]["fin"], details[MANUAL]["duracion"])

    def test_ids_outside_the_clips_folder(self):
        refused = [
            "2026-12-04/Bajas/../Bajas/MRV_2026-12-04_20-15-03_baja.mp4",
            "2026-12-04/Bajas/../../estadisticas.jsonl.mp4",
            "../../../etc/passwd.mp4",
            "2026-12-04/Bajas/..\\..\\x.mp4",
            "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4\x00.txt",
            "/etc/passwd",
            "2026-12-04/Bajas/MRV_2026-12-04_23-00-00.mp4",  # a folder
        ]
        for clip_id in refused:
            q = quote(clip_id, safe="")
            self.assertIn("error", self.get("/api/clip?id=" + q).json(), clip_id)
            media = self.get("/media?id=" + q)
            self.assertEqual((media.status, media.body), (404, b"no encontrado"), clip_id)
            wave = self.get("/wave?id=" + q)
            self.assertEqual(wave.status, 404, clip_id)
            thumb = self.get("/thumb?id=" + q)
            self.assertEqual(thumb.header("content-type"), "image/png", clip_id)  # the emblem
        self.assertEqual(self.get("/api/clip?id=" + quote(KILL, safe="")).json()["id"], KILL)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
