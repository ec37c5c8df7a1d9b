"""Exports and montages through the real program and real ffmpeg: POST
"/api/exportar" and "/api/montaje", the job followed on "/api/trabajos",
then the video, its cover, its texts file, "exportados.jsonl" and
"/api/exportados"; cancelling during the render; a busy key.

usage: test_exporting.py BINARY SOURCE_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None

KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
ODD = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4"
MANUAL = "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4"  # made silent below
LONG = "2026-12-02/Manual/MRV_2026-12-02_12-00-00_larga.mp4"
# A kill clip whose sound stops at 1.5 s, long before its picture (4 s).
SHORT_SOUND = "2026-12-05/Bajas/MRV_2026-12-05_19-00-00_sonido_corto.mp4"
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json",
                          path], check=True, capture_output=True)
    return json.loads(out.stdout)


def stream(info, kind):
    return next((s for s in info["streams"] if s["codec_type"] == kind), None)


def make_short_sound_video(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=s=320x180:r=30:d=4", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=48000:duration=1.5",
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", path], check=True)
    with open(path[:-4] + ".json", "w", encoding="utf-8") as f:
        json.dump({"duracion": 4.0, "eventos": [
            {"tipo": "baja", "segundo": 2.6, "enemigo": "Rival"}]}, f)


def sound_peaks(path):
    """The video's sound, mono, as the loudest sample of each 10 ms."""
    raw = subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-i", path, "-map", "0:a",
                          "-ac", "1", "-ar", "48000", "-f", "s16le", "-"],
                         check=True, capture_output=True).stdout
    samples = memoryview(raw).cast("h")
    return [max(abs(x) for x in samples[i:i + 480]) for i in range(0, len(samples) - 479, 480)]


def make_video(path, seconds, size, audio):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    cmd = ["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
           "-i", "testsrc2=s=%s:r=30:d=%d" % (size, seconds)]
    if audio:
        cmd += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds]
    cmd += ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"]
    cmd += ["-c:a", "aac", "-shortest"] if audio else []
    subprocess.run(cmd + [path], check=True)


class Exports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        clips = cls.install.env["TLV_CLIPS"]
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
                        clips, "--data", cls.install.data], check=True, capture_output=True)
        make_video(os.path.join(clips, *MANUAL.split("/")), 3, "320x180", audio=False)
        make_video(os.path.join(clips, *LONG.split("/")), 60, "640x360", audio=True)
        make_short_sound_video(os.path.join(clips, *SHORT_SOUND.split("/")))
        cls.out = cls.install.env["TLV_OUT"]
        with open(os.path.join(cls.install.data, "tolvana.ini"), "w") as f:
            f.write("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                    % shutil.which("ffmpeg"))
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def post(self, target, body):
        return t.request(self.port, "POST", target, body=json.dumps(body).encode("utf-8"),
                         headers=[("X-Token", self.token)]).json()

    def jobs(self):
        return t.request(self.port, "GET", "/api/trabajos").json()

    def job(self, key):
        return next((j for j in self.jobs() if j["id"] == key), None)

    def wait_job(self, key, until=lambda j: not j["corriendo"]):
        deadline = time.monotonic() + JOB_WAIT
        while time.monotonic() < deadline:
            j = self.job(key)
            if j is not None and until(j):
                return j
            time.sleep(0.2)
        raise AssertionError("job %s never got there: %r" % (key, self.job(key)))

    def log_lines(self):
        path = os.path.join(self.out, "exportados.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            return [json.loads(line) for line in f.read().decode("utf-8").split("\n") if line]

    def work_folders(self):
        """The jobs' work folders left in "trabajo" (the watermark animation
        kept for the next renders, ".marca", is not one)."""
        path = os.path.join(self.install.data, "trabajo")
        return [f for f in os.listdir(path) if f != ".marca"] if os.path.isdir(path) else []

    def kept_watermarks(self):
        """The kept animations, in the folder of the copy that drew them."""
        path = os.path.join(self.install.data, "trabajo", ".marca")
        copies = os.listdir(path) if os.path.isdir(path) else []
        self.assertLessEqual(len(copies), 1, copies)
        return sorted(os.listdir(os.path.join(path, copies[0]))) if copies else []

    def export(self, clip, formato):
        key = "exp:%s:%s" % (formato, clip)
        self.assertEqual(self.post("/api/exportar", {"id": clip, "formato": formato}), {"ok": True})
        return key

    def check_texts(self, video, names):
        with open(video[:-4] + ".txt", "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        text = data[3:].decode("utf-8")
        self.assertEqual(re.findall(r"===== (.*?) =====\r\n", text), names)
        self.assertNotIn("\n", text.replace("\r\n", ""))  # every line ends in CR LF
        self.assertTrue(text.startswith("===== ") and text.endswith("\r\n\r\n"))
        for section in text.split("===== ")[1:]:
            self.assertRegex(section, r"^.* =====\r\nSubir en: https://\S+\r\nTítulo: .*\r\n\r\n")
        return text

    def check_video(self, video, width, height):
        info = ffprobe(video)
        v = stream(info, "video")
        self.assertEqual((v["width"], v["height"]), (width, height))
        self.assertIsNotNone(stream(info, "audio"))
        cover = ffprobe(video[:-4] + ".jpg")
        c = stream(cover, "video")
        self.assertEqual((c["width"], c["height"]), (width, height))
        return info

    def test_1_exports(self):
        first = self.export(KILL, "vertical")
        # The same clip and format cannot run twice at once.
        self.assertEqual(self.post("/api/exportar", {"id": KILL, "formato": "vertical"}),
                         {"ok": False, "msg": "Ya se está haciendo"})
        job = self.wait_job(first)
        self.assertEqual((job["etapa"], job["pct"]), ("Listo", 100), job)
        video = job["salida"]
        self.assertEqual(video, os.path.join(self.out, "2026-12-04",
                                             "TLV_2026-12-04_20-15-03_baja_vertical.mp4"))
        info = self.check_video(video, 1080, 1920)
        self.check_texts(video, ["TikTok", "YouTube Shorts"])
        self.assertEqual(self.work_folders(), [])
        lines = self.log_lines()
        self.assertEqual(len(lines), 1)
        self.assertEqual(list(lines[0]), ["fecha", "clip", "formato", "archivo", "duracion", "titulo"])
        self.assertEqual((lines[0]["clip"], lines[0]["formato"], lines[0]["archivo"]),
                         (KILL, "vertical", video))
        self.assertAlmostEqual(lines[0]["duracion"], float(info["format"]["duration"]), delta=0.3)

        horizontal = self.wait_job(self.export(KILL, "horizontal"))
        self.assertEqual(horizontal["etapa"], "Listo", horizontal)
        self.check_video(horizontal["salida"], 1920, 1080)
        self.check_texts(horizontal["salida"], ["Twitch", "Kick", "YouTube (normal)"])

        again = self.wait_job(self.export(KILL, "vertical"))
        self.assertEqual(again["salida"], video[:-4] + "_2.mp4")
        self.assertTrue(os.path.isfile(video[:-4] + "_2.jpg"))
        self.assertTrue(os.path.isfile(video[:-4] + "_2.txt"))

        listed = t.request(self.port, "GET", "/api/exportados").json()
        self.assertEqual([e["archivo"] for e in listed],
                         [again["salida"], horizontal["salida"], video])
        self.assertTrue(all(e["publicado"] == [] for e in listed))
        self.assertEqual(self.work_folders(), [])
        # One watermark animation per shape, drawn by the first export of
        # each and read by the next ones.
        kept = self.kept_watermarks()
        self.assertEqual(len(kept), 2, kept)
        self.assertTrue(all(re.fullmatch(r"[0-9a-f]{32}\.nut", f) for f in kept), kept)

    def test_2_montage(self):
        before = len(self.log_lines())
        reply = self.post("/api/montaje", {"ids": [KILL, MANUAL, "2026-12-09/Bajas/nada.mp4", ODD],
                                           "formato": "vertical"})
        self.assertEqual(reply, {"ok": True})
        key = next(j["id"] for j in self.jobs() if j["tipo"] == "montaje")
        self.assertTrue(key.startswith("mont:vertical:"))
        job = self.wait_job(key)
        self.assertEqual(job["etapa"], "Listo", job)
        video = job["salida"]
        # The oldest clip names the folder and the file.
        self.assertRegex(os.path.relpath(video, self.out),
                         r"^2026-12-03/TLV_2026-12-03_montaje_\d\d-\d\d-\d\d_vertical\.mp4$")
        record = self.log_lines()[before]
        self.assertEqual(list(record),
                         ["fecha", "clip", "clips", "formato", "archivo", "duracion", "titulo"])
        self.assertEqual(record["clips"], [ODD, KILL, MANUAL])
        self.assertEqual(record["clip"], "montaje")
        self.assertTrue(record["titulo"].startswith("Lo mejor de mi día en Warzone: "))
        info = self.check_video(video, 1080, 1920)
        length = float(info["format"]["duration"])
        # As long as its parts together, with sound over the whole length,
        # the silent clip's part included.
        self.assertAlmostEqual(length, record["duracion"], delta=0.5)
        audio = stream(info, "audio")
        self.assertGreater(float(audio["duration"]), length - 0.3)
        text = self.check_texts(video, ["TikTok", "YouTube Shorts"])
        self.assertIn("Título: " + record["titulo"] + "\r\n", text)
        self.assertIn("3 jugadas seguidas, con cámara lenta en cada baja.", text)
        self.assertEqual(self.work_folders(), [])

    def test_2b_sound_that_ends_before_the_picture(self):
        # Export and montage: the video is made, its sound as long as its
        # picture, silent where the clip has none (its last seconds).
        export = self.wait_job(self.export(SHORT_SOUND, "vertical"))
        self.assertEqual(export["etapa"], "Listo", export)
        reply = self.post("/api/montaje", {"ids": [SHORT_SOUND, KILL], "formato": "horizontal"})
        self.assertEqual(reply, {"ok": True})
        key = next(j["id"] for j in self.jobs() if j["tipo"] == "montaje" and j["corriendo"])
        montage = self.wait_job(key)
        self.assertEqual(montage["etapa"], "Listo", montage)
        for video in (export["salida"], montage["salida"]):
            info = ffprobe(video)
            picture = float(stream(info, "video")["duration"])
            self.assertAlmostEqual(float(stream(info, "audio")["duration"]), picture,
                                   delta=1 / 60 + 0.03, msg=video)
        # The export's tail lies past the clip's sound: silence.
        peaks = sound_peaks(export["salida"])
        self.assertGreater(max(peaks[:100]), 3000)
        self.assertLess(max(peaks[-30:]), 30)
        self.assertEqual(self.work_folders(), [])
        # The later tests count the day's montages: this one leaves none.
        for suffix in (".mp4", ".jpg", ".txt"):
            os.remove(montage["salida"][:-4] + suffix)

    def test_3_cancel_during_render(self):
        before = len(self.log_lines())
        key = self.export(LONG, "vertical")
        self.wait_job(key, until=lambda j: j["etapa"].startswith("Creando el video")
                      or not j["corriendo"])
        self.assertEqual(self.post("/api/cancelar", {"id": key}),
                         {"ok": True, "msg": "Cancelando…"})
        job = self.wait_job(key)
        self.assertEqual(job["etapa"], "Cancelado", job)
        # Nothing of it stays, not even the day folder it made.
        day = os.path.join(self.out, "2026-12-02")
        self.assertFalse(os.path.exists(day), os.listdir(day) if os.path.isdir(day) else None)
        self.assertEqual(len(self.log_lines()), before)
        self.assertEqual(self.work_folders(), [])

    def test_5_full_disk(self):
        # A full output disk: ffmpeg writes what fits, logs the failed write
        # and ends with 0, or with 1 after more lines of its own. A fake
        # ffmpeg (the configured one) runs the real one, then cuts every file
        # it wrote into the output folder to half (index included or not)
        # and, when asked, logs and ends as ffmpeg does.
        fake = os.path.join(self.install.root, "falso")
        os.makedirs(fake, exist_ok=True)
        os.symlink(shutil.which("ffprobe"), os.path.join(fake, "ffprobe"))
        said = os.path.join(fake, "sin_espacio")
        fails = os.path.join(fake, "falla")
        with open(os.path.join(fake, "ffmpeg"), "w") as f:
            f.write("#!/bin/sh\nPATH=/usr/bin:/bin\n%s \"$@\" || exit $?\n"
                    "for a in \"$@\"; do case \"$a\" in %s/*) out=\"$a\";; esac; done\n"
                    "[ -n \"$out\" ] || exit 0\n"
                    "head -c $(($(stat -c %%s \"$out\") / 2)) \"$out\" > \"$out.x\"\n"
                    "mv \"$out.x\" \"$out\"\n"
                    "[ -f %s ] && echo \"Error writing trailer of $out: No space left on device\""
                    " >&2\n"
                    "[ -f %s ] || exit 0\n"
                    "echo \"[libx264 @ 0x55d1] kb/s:964.21\" >&2\n"
                    "echo \"[aac @ 0x55d2] Qavg: 211.344\" >&2\n"
                    "echo \"Conversion failed!\" >&2\nexit 1\n"
                    % (shutil.which("ffmpeg"), self.out, said, fails))
        os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
        ini = os.path.join(self.install.data, "tolvana.ini")
        with open(ini) as f:
            settings = f.read()
        with open(ini, "w") as f:
            f.write(settings.replace(shutil.which("ffmpeg"), os.path.join(fake, "ffmpeg")))
        try:
            day = os.path.join(self.out, "2026-12-04")
            # (ffmpeg says so, ffmpeg ends with 1)
            for logged, failing in ((True, False), (False, False), (True, True)):
                for flag, on in ((said, logged), (fails, failing)):
                    if on:
                        open(flag, "w").close()
                    elif os.path.exists(flag):
                        os.remove(flag)
                before = len(self.log_lines())
                job = self.wait_job(self.export(MANUAL, "vertical"))
                self.assertEqual(job["etapa"], "Error", job)
                self.assertEqual(job["error"], "No hay espacio libre en el disco de %s: el video "
                                 "no se guardó" % day if logged else
                                 "El video salió incompleto (no se puede leer)")
                # Nothing under a final name, no temporary, no record.
                self.assertEqual(files_in(day, "TLV_2026-12-04_21-00-00"), [])
                self.assertEqual(len(self.log_lines()), before)
                self.assertEqual(self.work_folders(), [])

                reply = self.post("/api/montaje", {"ids": [KILL, MANUAL], "formato": "vertical"})
                self.assertEqual(reply, {"ok": True})
                key = next(j["id"] for j in self.jobs()
                           if j["tipo"] == "montaje" and j["corriendo"])
                job = self.wait_job(key)
                self.assertEqual(job["etapa"], "Error", job)
                self.assertTrue(job["error"].startswith("No hay espacio libre en el disco de "
                                                        if logged else
                                                        "El video salió incompleto ("), job)
                self.assertEqual(files_in(day, "TLV_2026-12-04_montaje_"), [])
                self.assertEqual(len(self.log_lines()), before)
                self.assertEqual(self.work_folders(), [])
        finally:
            with open(ini, "w") as f:
                f.write(settings)

    def test_6_a_record_that_cannot_be_written(self):
        # The log's name is taken by a folder: the video is made, but its
        # line cannot be written. The job is still a success, and says so.
        log = os.path.join(self.out, "exportados.jsonl")
        kept = log + ".antes"
        if os.path.exists(log):
            os.rename(log, kept)
        os.makedirs(log)
        try:
            job = self.wait_job(self.export(KILL, "horizontal"))
        finally:
            os.rmdir(log)
            if os.path.exists(kept):
                os.rename(kept, log)
        self.assertEqual((job["etapa"], job["pct"], job["error"]),
                         ("El video se guardó, pero no se pudo agregar a la lista de exportados",
                          100, None), job)
        self.check_video(job["salida"], 1920, 1080)
        self.assertNotIn(job["salida"], [e["archivo"] for e in self.log_lines()])
        self.assertEqual(self.work_folders(), [])

    def test_4_killed_render_leaves_nothing_after_a_restart(self):
        # A crash or a power cut in the middle of a render: the program is
        # killed outright while ffmpeg writes the video.
        cls = type(self)
        key = self.export(LONG, "vertical")
        day = os.path.join(self.out, "2026-12-02")
        name = "TLV_2026-12-02_12-00-00_larga_vertical"
        deadline = time.monotonic() + JOB_WAIT
        written = []
        while not written:
            self.assertLess(time.monotonic(), deadline, "the render never wrote anything")
            job = self.job(key)
            self.assertTrue(job is None or job["corriendo"], job)
            if os.path.isdir(day):
                written = [f for f in os.listdir(day) if f.endswith(".mp4")
                           and os.path.getsize(os.path.join(day, f)) > 0]
            time.sleep(0.05)
        # Only a temporary name is being written, never the video's own.
        self.assertEqual(len(written), 1, written)
        # The temporary names the copy that writes it.
        self.assertRegex(written[0], r"^" + name + r"\.p%d-[0-9a-f]{8}\.[0-9a-f]{16}\.tmp\.mp4$"
                         % cls.proc.pid)
        self.assertFalse(os.path.exists(os.path.join(day, name + ".mp4")))

        cls.proc.kill()
        cls.proc.wait()
        # ffmpeg dies with the program; wait until it is gone before starting again.
        deadline = time.monotonic() + t.WAIT
        while children_writing(self.install.root):
            self.assertLess(time.monotonic(), deadline, "ffmpeg outlived the program")
            time.sleep(0.05)
        self.assertNotEqual(self.work_folders(), [])  # left by the killed job

        cls.proc, cls.port, cls.token = self.install.start_resident()
        # The temporary went, and with it the day folder that the render made.
        self.assertFalse(os.path.exists(day), os.listdir(day) if os.path.isdir(day) else None)
        trabajo = os.path.join(self.install.data, "trabajo")
        self.assertTrue(not os.path.exists(trabajo) or os.listdir(trabajo) == [])
        self.assertIn("Archivos temporales abandonados borrados: 1", self.install.log_text())
        listed = t.request(self.port, "GET", "/api/exportados").json()
        self.assertFalse([e for e in listed if e["archivo"].startswith(os.path.join(day, name))])


def files_in(folder, prefix):
    """The names in `folder` (when it exists) that start with `prefix`."""
    return [f for f in os.listdir(folder) if f.startswith(prefix)] if os.path.isdir(folder) else []


def children_writing(root):
    """The ids of the processes whose command line names a path under `root`
    other than the program itself (its ffmpeg children)."""
    return [pid for pid, words in t.command_lines()
            if not words[0].startswith(root) and any(w.startswith(root) for w in words[1:])]


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
