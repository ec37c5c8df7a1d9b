#!/usr/bin/env python3
"""Exports through the real Tolvana.exe under wine with a Windows ffmpeg.exe:
a vertical video with a slow part and a horizontal one, read back with
ffprobe (60 fps, H.264, AAC, as long as the clip's plan); a montage; a
cancel during the render that leaves no ffmpeg.exe running.

usage: export_check.py --emulator WINE_RUN --exe Tolvana.exe --work FOLDER
"""
import argparse
import os
import subprocess
import sys
import time
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_program as w  # noqa: E402

ARGS = None
KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
ODD = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4"
LONG = "2026-12-02/Manual/MRV_2026-12-02_12-00-00_larga.mp4"


def stream(info, kind):
    return next(s for s in info["streams"] if s["codec_type"] == kind)


def make_long_clip(path):
    """A clip long enough that its render is still running when cancelled."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=s=320x180:r=30:d=120", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=48000:duration=120",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", path], check=True)


class Exports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = w.WineInstall(ARGS.emulator, ARGS.exe, ARGS.work, w.win_ffmpeg_folder())
        cls.app.make_clips()
        make_long_clip(os.path.join(cls.app.clips, *LONG.split("/")))
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def plan(self, clip):
        return self.app.get("/api/clip?id=" + quote(clip, safe="")).json()["plan"]

    def export(self, clip, formato):
        self.assertEqual(self.app.post("/api/exportar", {"id": clip, "formato": formato}),
                         {"ok": True})
        return "exp:%s:%s" % (formato, clip)

    def check_video(self, path, size, length):
        """A render as the product makes it: H.264 at 60 fps and AAC, at the
        shape's size, as long as the plan says."""
        info = w.ffprobe(path)
        video, audio = stream(info, "video"), stream(info, "audio")
        self.assertEqual((video["codec_name"], video["width"], video["height"]),
                         ("h264", size[0], size[1]), video)
        self.assertEqual(video["avg_frame_rate"], "60/1", video)
        self.assertEqual(audio["codec_name"], "aac", audio)
        self.assertAlmostEqual(float(info["format"]["duration"]), length, delta=0.25)

    def test_1_vertical_with_a_slow_part_and_horizontal(self):
        saved = self.app.post("/api/edicion", {
            "id": KILL, "piezas": [{"a": 0, "b": 4, "on": True}],
            "lentos": [{"a": 2.2, "b": 3.0, "evento": "Baja"}], "microfono": None})
        self.assertTrue(saved["ok"], saved)
        plan = self.plan(KILL)
        self.assertTrue(plan["lentos"], plan)
        # The slow part makes the video longer than the clip's 4 s.
        self.assertGreater(plan["salida"], 4.3, plan)
        for formato, size in (("vertical", (1080, 1920)), ("horizontal", (1920, 1080))):
            with self.subTest(formato=formato):
                job = self.app.wait_job(self.export(KILL, formato))
                self.assertEqual((job["etapa"], job["pct"]), ("Listo", 100), job)
                self.assertTrue(job["salida"].startswith(w.win(self.app.out) + "\\"), job)
                self.check_video(w.unix(job["salida"]), size, plan["salida"])

    def test_2_montage(self):
        self.assertEqual(self.app.post("/api/montaje", {"ids": [KILL, ODD], "formato": "vertical"}),
                         {"ok": True})
        key = next(j["id"] for j in self.app.get("/api/trabajos").json() if j["tipo"] == "montaje")
        job = self.app.wait_job(key)
        self.assertEqual(job["etapa"], "Listo", job)
        video = w.unix(job["salida"])
        info = w.ffprobe(video)
        self.assertEqual(stream(info, "video")["avg_frame_rate"], "60/1")
        length = float(info["format"]["duration"])
        # Both clips' parts: longer than either clip alone.
        self.assertGreater(length, 4.5)
        self.assertGreater(float(stream(info, "audio")["duration"]), length - 0.3)

    def test_3_cancel_leaves_no_ffmpeg(self):
        # The install folder's own name: in every path ffmpeg.exe is given.
        marker = os.path.basename(self.app.root)
        key = self.export(LONG, "vertical")
        self.app.wait_job(key, until=lambda j: j["etapa"].startswith("Creando el video")
                          or not j["corriendo"])
        # ffmpeg.exe renders now: the stage shows once it has started.
        deadline = time.monotonic() + w.WAIT
        while not w.wine_processes("ffmpeg.exe", marker):
            job = self.app.wait_job(key, until=lambda j: True)
            self.assertTrue(job["corriendo"], job)
            self.assertLess(time.monotonic(), deadline, "ffmpeg.exe never started")
            time.sleep(0.1)
        self.assertEqual(self.app.post("/api/cancelar", {"id": key}),
                         {"ok": True, "msg": "Cancelando…"})
        job = self.app.wait_job(key)
        self.assertEqual(job["etapa"], "Cancelado", job)
        # The job ends once its ffmpeg.exe has ended; wine may take a moment
        # to let the process go from the system's list.
        deadline = time.monotonic() + w.WAIT
        while w.wine_processes("ffmpeg.exe", marker):
            self.assertLess(time.monotonic(), deadline, "ffmpeg.exe outlived the cancel")
            time.sleep(0.1)
        day = os.path.join(self.app.out, "2026-12-02")
        self.assertFalse(os.path.exists(day), os.listdir(day) if os.path.isdir(day) else None)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    ARGS = ap.parse_args()
    unittest.main(argv=sys.argv[:1], verbosity=2)
