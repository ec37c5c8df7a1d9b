"""The real program against bad input and outside ends.

Input: values nested 60,000 deep in "estadisticas.jsonl", in a recorder
sidecar and in POST bodies (the program keeps answering and only the bad
piece counts for nothing); a NUL byte in a file parameter; requests that the
browser marks "Sec-Fetch-Site: cross-site" or "same-site"; temporary files
left by a crash.
Quit: SIGTERM during a real render ends like "Salir" (no ffmpeg, no
half-made video, no work folder, no instance record), and so do SIGINT and
SIGHUP; SIGKILL takes ffmpeg down with the program.

usage: test_harden.py BINARY SOURCE_DIR GROUP
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
# The owner tag of a copy that does not run: no process has this id.
DEAD_COPY = "p2147483644-00000001"
SOURCE = None
DEEP = 60000
GOOD = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
BAD = "2026-12-04/Bajas/MRV_2026-12-04_20-16-00_baja.mp4"
LONG = "2026-12-02/Manual/MRV_2026-12-02_12-00-00_larga.mp4"
HOUR = 3600
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed


def deep_array():
    return "[" * DEEP + "]" * DEEP


def deep_object():
    return '{"a":' * DEEP + "1" + "}" * DEEP


def q(text):
    return urllib.parse.quote(text, safe="")


def write(path, data, age=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    if age is not None:
        then = time.time() - age
        os.utime(path, (then, then))




class Input(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        clips = cls.install.env["TLV_CLIPS"]
        for clip in (GOOD, BAD):
            write(os.path.join(clips, *clip.split("/")), b"\0" * 2048)
        good_sidecar = {"duracion": 8.0, "eventos": [
            {"tipo": "baja", "segundo": 3.0, "enemigo": "Rival"},
            {"tipo": "baja", "segundo": 5.0, "enemigo": "Otro"}]}
        write(os.path.join(clips, *GOOD.split("/"))[:-4] + ".json", json.dumps(good_sidecar))
        write(os.path.join(clips, *BAD.split("/"))[:-4] + ".json",
              '{"duracion":8.0,"eventos":[{"tipo":"baja","segundo":3.0,"x":' + deep_array() + "}]}")
        stats = [
            deep_array(),
            json.dumps({"tipo": "partida", "partida": "p1", "modo": "Resurgimiento",
                        "mapa": "Isla Prueba", "ganada": True}),
            '{"clip":"%s","partida":"p1","x":%s}' % (BAD, deep_object()),
            json.dumps({"tipo": "baja", "clip": GOOD, "partida": "p1", "enemigo": "Rival",
                        "veces": 3}),
        ]
        write(os.path.join(clips, "estadisticas.jsonl"), "\n".join(stats) + "\n")
        # What a crash during a save leaves: temporaries of a copy that no
        # longer runs (its name records it), and names that only look alike,
        # however old: the user's own files are never the program's to remove.
        cls.data = cls.install.data
        cls.category = os.path.dirname(os.path.join(clips, *GOOD.split("/")))
        cls.stale = [os.path.join(cls.data, "tolvana.ini.%s.0123456789abcdef.tmp" % DEAD_COPY),
                     os.path.join(cls.data, "ediciones", "x.json.%s.fedcba9876543210.tmp" % DEAD_COPY)]
        cls.kept = [os.path.join(cls.data, "ediciones", "y.json.0123456789abcdef.tmp"),
                    os.path.join(cls.data, "tolvana.ini.0123456789abcdef.tmp"),
                    os.path.join(cls.data, "notas.tmp"),
                    os.path.join(cls.data, "z.0123456789ABCDEF.tmp")]
        cls.beside_clips = os.path.join(cls.category, "MRV_x.json.%s.00112233aabbccdd.tmp" % DEAD_COPY)
        for path in cls.stale + cls.kept:
            write(path, "x", age=2 * HOUR)
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def get(self, target, headers=()):
        return t.request(self.port, "GET", target, headers=headers)

    def post(self, target, body, headers=()):
        return t.request(self.port, "POST", target, body=body,
                         headers=[("X-Token", self.token)] + list(headers))

    def answers(self):
        self.assertIsNone(self.proc.poll())
        self.assertEqual(self.get("/api/version").json()["app"], "tolvana")

    def test_deep_statistics_and_sidecar_cost_only_themselves(self):
        listed = self.get("/api/clips").json()["clips"]
        by_id = {c["id"]: c for c in listed}
        self.assertEqual(sorted(by_id), sorted([GOOD, BAD]))
        # The good clip keeps its sidecar's kills and its match from the
        # statistics; the bad sidecar counts as absent.
        self.assertEqual(by_id[GOOD]["bajas"], 2)
        self.assertIn("Isla Prueba", json.dumps(by_id[GOOD]["partida"], ensure_ascii=False))
        self.assertEqual(by_id[BAD]["bajas"], 0)
        detail = self.get("/api/clip?id=" + q(BAD)).json()
        self.assertEqual(detail.get("id"), BAD)
        self.answers()

    def test_deep_bodies_get_the_routes_answer(self):
        for body in (deep_array(), deep_object(), '{"ids":' + deep_array() + "}"):
            for target in ("/api/ajustes", "/api/montaje", "/api/exportar", "/api/nada"):
                r = self.post(target, body.encode())
                self.assertEqual(r.status, 200, target)
                self.assertIsInstance(r.json(), dict, target)
            self.answers()
        # Refused before any action: no action runs on a body it cannot read.
        self.assertEqual(self.post("/api/nada", deep_object().encode()).json(),
                         {"ok": False, "msg": "Los datos enviados tienen demasiados niveles "
                                              "anidados: no se hizo ningún cambio"})

    def test_nul_in_a_file_parameter_is_not_found(self):
        out = self.install.env["TLV_OUT"]
        video = os.path.join(out, "2026-12-04", "v.mp4")
        write(video, b"video")
        self.assertEqual(self.get("/media?f=" + q(video)).body, b"video")
        for target in ("/media?f=" + q(video) + "%00.jpg", "/media?f=" + q(video + "\0x"),
                       "/musica?f=a.mp3%00", "/wave?musica=a.mp3%00"):
            r = self.get(target)
            self.assertEqual(r.status, 404, target)
        r = self.post("/api/abrir", json.dumps({"path": video + "\0"}).encode())
        self.assertNotEqual(r.json().get("ok"), True)

    def test_cross_site_requests_are_refused_except_oauth_returns(self):
        cross = [("Sec-Fetch-Site", "cross-site")]
        for target in ("/", "/api/show", "/api/version", "/api/estado", "/media?f=x"):
            r = self.get(target, headers=cross)
            self.assertEqual(r.status, 403, target)
            self.assertNotIn(self.token.encode(), r.body)
        r = self.post("/api/ajustes", b"{}", headers=[("Sec-Fetch-Site", "Cross-Site")])
        self.assertEqual((r.status, r.json()), (403, {"ok": False, "msg": "origen no permitido"}))
        # The sign-in pages of the networks send the browser back cross-site.
        for target in ("/?state=abc&code=x", "/oauth/tiktok?state=abc&code=x"):
            self.assertEqual(self.get(target, headers=cross).status, 200, target)
        for site in ("same-origin", "none", "same-site"):
            self.assertEqual(self.get("/api/version", headers=[("Sec-Fetch-Site", site)]).status,
                             200, site)
        page = self.get("/", headers=[("Sec-Fetch-Site", "none")])
        self.assertIn(self.token.encode(), page.body)

    def test_same_site_pages_may_read_but_not_start_work(self):
        # A page on another port of 127.0.0.1 or localhost is "same-site":
        # the GETs that start work (the flash pre-scan, ffmpeg renders, the
        # window) answer only our own page and the address bar.
        work = ("/api/clips", "/thumb?id=" + q(GOOD), "/wave?id=" + q(GOOD), "/api/show")
        refused = (403, {"ok": False, "msg": "origen no permitido"})
        for target in work:
            for site in ("same-site", "Same-Site", "cross-site", "otra-cosa", ""):
                r = self.get(target, headers=[("Sec-Fetch-Site", site)])
                self.assertEqual((r.status, r.json()), refused, (target, site))
            for site in (None, "same-origin", "none", "Same-Origin", "NONE"):
                headers = [] if site is None else [("Sec-Fetch-Site", site)]
                self.assertNotEqual(self.get(target, headers=headers).status, 403, (target, site))
        # Reads stay open to same-site pages; the sign-in returns to any.
        self.assertEqual(self.get("/api/estado", headers=[("Sec-Fetch-Site", "same-site")]).status,
                         200)
        for target in ("/?state=abc&code=x", "/oauth/tiktok?state=abc&code=x"):
            for site in ("same-site", "cross-site"):
                self.assertEqual(self.get(target, headers=[("Sec-Fetch-Site", site)]).status,
                                 200, (target, site))

    def test_stale_temporary_files_are_swept(self):
        for path in self.stale:
            self.assertFalse(os.path.exists(path), path)
        for path in self.kept:
            self.assertTrue(os.path.exists(path), path)
        # Beside the clips the listing sweeps them: a dead copy's goes, a
        # name that records no copy stays however old.
        look_alike = os.path.join(self.category, "MRV_y.json.4455667788990011.tmp")
        write(self.beside_clips, "x")
        write(look_alike, "x", age=2 * HOUR)
        self.get("/api/clips")
        self.assertFalse(os.path.exists(self.beside_clips))
        self.assertTrue(os.path.exists(look_alike))


def make_video(path, seconds, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=s=%s:r=30:d=%d" % (size, seconds), "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds,
                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", path], check=True)


class Quit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.video = os.path.join(t.tempfile.mkdtemp(prefix="tlv_harden_"), "larga.mp4")
        make_video(cls.video, 40, "320x180")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(os.path.dirname(cls.video), ignore_errors=True)

    def setUp(self):
        self.install = t.Install(BINARY)
        target = os.path.join(self.install.env["TLV_CLIPS"], *LONG.split("/"))
        os.makedirs(os.path.dirname(target))
        shutil.copy(self.video, target)
        os.makedirs(self.install.data)
        with open(os.path.join(self.install.data, "tolvana.ini"), "w") as f:
            f.write("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                    % shutil.which("ffmpeg"))
        self.out = self.install.env["TLV_OUT"]

    def tearDown(self):
        self.install.close()

    def start_render(self):
        proc, port, token = self.install.start_resident()
        r = t.request(port, "POST", "/api/exportar",
                      body=json.dumps({"id": LONG, "formato": "vertical"}).encode(),
                      headers=[("X-Token", token)])
        self.assertEqual(r.json(), {"ok": True})
        deadline = time.monotonic() + JOB_WAIT
        while time.monotonic() < deadline:
            jobs = t.request(port, "GET", "/api/trabajos").json()
            if any(j["etapa"].startswith("Creando el video") for j in jobs):
                pids = t.ffmpeg_of(self.install.root)
                if pids and os.listdir(os.path.join(self.out, "2026-12-02")):
                    return proc, pids
            self.assertTrue(all(j["corriendo"] for j in jobs), jobs)
            time.sleep(0.1)
        raise AssertionError("the render never started")

    def wait_gone(self, pids):
        deadline = time.monotonic() + t.WAIT
        while any(t.process_alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        return [p for p in pids if t.process_alive(p)]

    def said_goodbye(self):
        return any(line.endswith(" Saliendo") for line in self.install.log_text().splitlines())

    def test_sigterm_during_a_render_quits_like_salir(self):
        proc, pids = self.start_render()
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(self.wait_gone(pids), [])
        self.assertEqual(t.ffmpeg_of(self.install.root), [])
        # No half-made video, not even the day folder made for it.
        self.assertFalse(os.path.exists(os.path.join(self.out, "2026-12-02")),
                         os.listdir(self.out))
        work = os.path.join(self.install.data, "trabajo")
        self.assertEqual(os.listdir(work) if os.path.isdir(work) else [], [])
        self.assertFalse(os.path.exists(self.install.record_path()))
        self.assertTrue(self.said_goodbye())

    def test_sigint_and_sighup_quit_like_salir(self):
        for sig in (signal.SIGINT, signal.SIGHUP):
            with self.subTest(sig=sig.name):
                proc, _, _ = self.install.start_resident()
                proc.send_signal(sig)
                self.assertEqual(proc.wait(timeout=60), 0)
                self.assertFalse(os.path.exists(self.install.record_path()))
                self.assertTrue(self.said_goodbye())

    def test_killed_program_takes_ffmpeg_along(self):
        proc, pids = self.start_render()
        proc.kill()
        proc.wait(timeout=60)
        self.assertEqual(self.wait_gone(pids), [])
        self.assertEqual(t.ffmpeg_of(self.install.root), [])


if __name__ == "__main__":
    BINARY, SOURCE, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(globals()[GROUP])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
