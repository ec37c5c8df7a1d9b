#!/usr/bin/env python3
"""Windows paths through the real Tolvana.exe under wine: clips listed from a
category folder whose path reaches 260 characters, a network output folder
saved and used as written, a link inside the output folder that leads out
of it refused by "/media".

usage: paths_check.py --emulator WINE_RUN --exe Tolvana.exe --work FOLDER
"""
import argparse
import os
import subprocess
import sys
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_program as w  # noqa: E402

ARGS = None
UNC = "\\\\servidor\\comp\\videos"


def make_video(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=s=160x90:r=30:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", path], check=True)


def deep_folder(base, length):
    """A folder under `base` whose Windows path is `length` characters long."""
    path = base
    while len(w.win(path)) < length:
        room = length - len(w.win(path)) - 1  # the separator
        path = os.path.join(path, "c" * min(room, 100 if room > 101 else room))
    assert len(w.win(path)) == length, w.win(path)
    return path


class Paths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = w.WineInstall(ARGS.emulator, ARGS.exe, ARGS.work, w.win_ffmpeg_folder(),
                                output_setting=True)
        # The category folders: "Bajas" at 260 characters, "Manual" at 261.
        top = os.path.join(cls.app.root, "largo")
        base = deep_folder(top, 260 - len("\\2026-12-04\\Bajas"))
        cls.app.env["TLV_CLIPS"] = w.win(base)
        cls.long_clips = ["2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4",
                          "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4"]
        for clip in cls.long_clips:
            make_video(os.path.join(base, *clip.split("/")))
        cls.app.start()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_clips_in_a_folder_past_260_characters_are_listed(self):
        listed = {c["id"] for c in self.app.get("/api/clips").json()["clips"]}
        self.assertEqual(listed, set(self.long_clips))
        for clip in self.long_clips:
            self.assertEqual(self.app.get("/media?id=" + quote(clip, safe="")).status, 200, clip)

    def test_a_network_output_folder_is_kept_as_written(self):
        reply = self.app.post("/api/ajustes", {"general": {"carpeta_salida": UNC}})
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(self.app.get("/api/estado").json()["salida"], UNC)
        with open(os.path.join(self.app.data, "tolvana.ini"), encoding="utf-8") as f:
            self.assertIn(UNC, f.read())
        back = self.app.post("/api/ajustes", {"general": {"carpeta_salida": w.win(self.app.out)}})
        self.assertTrue(back["ok"], back)

    def test_a_link_out_of_the_output_folder_is_refused(self):
        outside = os.path.join(self.app.root, "fuera")
        make_video(os.path.join(outside, "secreto.mp4"))
        make_video(os.path.join(self.app.out, "propio.mp4"))
        os.symlink(outside, os.path.join(self.app.out, "enlace"))
        os.symlink(os.path.join(outside, "secreto.mp4"), os.path.join(self.app.out, "directo.mp4"))
        out = w.win(self.app.out)
        own = self.app.get("/media?f=" + quote(out + "\\propio.mp4", safe=""))
        self.assertEqual(own.status, 200)
        for linked in ("enlace\\secreto.mp4", "directo.mp4"):
            with self.subTest(linked=linked):
                reply = self.app.get("/media?f=" + quote(out + "\\" + linked, safe=""))
                self.assertEqual(reply.status, 404)
                self.assertEqual(reply.body, b"no encontrado")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    ARGS = ap.parse_args()
    unittest.main(argv=sys.argv[:1], verbosity=2)
