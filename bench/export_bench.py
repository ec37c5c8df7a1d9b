#!/usr/bin/env python3
"""A montage of three 10 s clips against three single exports of the same
clips, through the real program and real ffmpeg.

  bench/export_bench.py [BINARY]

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
sys.path.insert(0, os.path.join(ROOT, "tests", "program", "server"))
import tolvana_run as t  # noqa: E402

CLIPS = ["2026-12-0%d/Manual/MRV_2026-12-0%d_12-00-00.mp4" % (d, d) for d in (1, 2, 3)]


def make_clip(path, seconds=10):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=s=1280x720:r=60:d=%d" % seconds,
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds,
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", path], check=True)


def main():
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
