"""The real program on its loopback port: framing, token and host checks,
routes of subsystems not built yet, start-up, single instance and quitting.

usage: test_server.py BINARY SOURCE_DIR
"""
import json
import os
import re
import shutil
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = VERSION = None
SOURCE = None


def asset(*parts):
    with open(os.path.join(SOURCE, "assets", *parts), "rb") as f:
        return f.read()


class Frame(unittest.TestCase):
    """One resident program for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        # No start-up update check: its outcome would depend on how soon the
        # tests below run after the start.
        os.makedirs(cls.install.data, exist_ok=True)
        with open(os.path.join(cls.install.data, "tolvana.ini"), "w", encoding="utf-8") as f:
            f.write("[general]\r\nbuscar_actualizaciones = no\r\n")
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def get(self, target, **kw):
        return t.request(self.port, "GET", target, **kw)

    def post(self, target, body=None, token=True, headers=()):
        data = json.dumps(body if body is not None else {}).encode("utf-8")
        h = list(headers)
        if token:
            h.append(("X-Token", self.token))
        return t.request(self.port, "POST", target, body=data, headers=h)

    def test_version_route(self):
        r = self.get("/api/version")
        self.assertEqual(r.status, 200)
        self.assertRegex(r.body, ('^{"version":"%s","app":"tolvana","instalacion":"[0-9a-f]{16}","ejecucion":"[0-9a-f]{16}"}$'
                                  % re.escape(VERSION)).encode())
        # The run is the same at every answer of this run, and is not its token.
        run = json.loads(r.body)["ejecucion"]
        self.assertEqual(json.loads(self.get("/api/version").body)["ejecucion"], run)
        self.assertNotIn(run, self.token)
        self.assertEqual(r.header("content-type"), "application/json; charset=utf-8")
        self.assertEqual(r.header("cache-control"), "no-store")
        self.assertRegex(r.header("date"),
                         r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|"
                         r"Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT$")
        self.assertTrue(r.header("server"))

    def test_other_versions_and_garbage(self):
        r = t.Reply(t.raw(self.port, b"GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n"))
        self.assertEqual(r.status, 505)
        self.assertEqual(r.header("content-type"), "text/plain; charset=UTF-8")
        self.assertEqual(r.body, b"This server only supports HTTP versions 1.0 and 1.1")
        r = t.Reply(t.raw(self.port, b"\x01\x02 nonsense\r\n\r\n"))
        self.assertEqual(r.status, 400)

    def test_methods(self):
        for method in ("HEAD", "PUT", "OPTIONS", "DELETE"):
            r = t.request(self.port, method, "/")
            self.assertEqual(r.status, 405, method)
            self.assertEqual(r.header("content-type"), "text/plain")
            self.assertEqual(r.body, b"", method)
        r = self.get("/api/salir")
        self.assertEqual(r.status, 404)
        self.assertEqual(r.body, b'{"error":"no encontrado"}')
        self.assertEqual(r.header("content-type"), "application/json")
        r = self.post("/api/estado")
        self.assertEqual(r.json(), {"ok": False, "msg": "acción desconocida"})

    def test_token(self):
        refused = '{"ok":false,"msg":"token inválido"}'.encode("utf-8")
        cases = [
            ([], 403),
            ([("X-TOKEN", self.token)], 200),
            ([("x-token", self.token)], 200),
            ([("X-Token", "0" * 32), ("X-Token", self.token)], 200),
            ([("X-Token", self.token + "x")], 403),
            ([("X-Token", self.token[:-1])], 403),
            ([("X-Other", self.token)], 403),
        ]
        for headers, status in cases:
            r = self.post("/api/cancelar", {}, token=False, headers=headers)
            self.assertEqual(r.status, status, headers)
            if status == 403:
                self.assertEqual(r.body, refused)
                self.assertEqual(r.header("content-type"), "application/json")
            else:
                self.assertEqual(r.json(), {"ok": False, "msg": "Ese trabajo ya terminó"})

    def test_host_and_origin(self):
        p = self.port
        for host in ("127.0.0.1", "localhost", "127.0.0.1:%d" % p, "localhost:%d" % p):
            self.assertEqual(self.get("/api/version", host=host).status, 200, host)
        for host in ("evil.example", "evil.example:%d" % p, "127.0.0.1:1", "", "LOCALHOST"):
            r = self.get("/", host=host)
            self.assertEqual(r.status, 403, host)
            self.assertNotIn(self.token.encode(), r.body)
        r = self.post("/api/cancelar", {}, headers=[("Origin", "http://evil.example")])
        self.assertEqual(r.status, 403)
        r = self.post("/api/cancelar", {}, headers=[("Origin", "http://127.0.0.1:%d" % p)])
        self.assertEqual(r.status, 200)
        # Only our page's own origin, port included, and only "same-origin":
        # a page on port 80 or on another port of the loopback is refused.
        refused = {"ok": False, "msg": "origen no permitido"}
        for headers in ([("Origin", "http://127.0.0.1")], [("Origin", "http://localhost")],
                        [("Origin", "http://127.0.0.1:%d" % (p + 1))],
                        [("Sec-Fetch-Site", "same-site")], [("Sec-Fetch-Site", "none")],
                        [("Origin", "http://localhost:%d" % p), ("Sec-Fetch-Site", "same-site")]):
            r = self.post("/api/cancelar", {}, headers=headers)
            self.assertEqual(r.status, 403, headers)
            self.assertEqual(r.json(), refused, headers)
        for headers in ([], [("Origin", "http://localhost:%d" % p)],
                        [("Sec-Fetch-Site", "same-origin")],
                        [("Origin", "http://127.0.0.1:%d" % p), ("Sec-Fetch-Site", "same-origin")]):
            r = self.post("/api/cancelar", {}, headers=headers)
            self.assertEqual(r.status, 200, headers)
            self.assertEqual(r.json(), {"ok": False, "msg": "Ese trabajo ya terminó"}, headers)

    def test_length_chunked_and_http10(self):
        small = self.get("/img/emblema.png")
        self.assertEqual(small.status, 200)
        self.assertEqual(small.body, asset("img", "emblema.png"))
        self.assertEqual(small.header("content-length"), str(len(small.body)))
        self.assertEqual(small.header("cache-control"), "max-age=86400")
        self.assertEqual(small.header("content-type"), "image/png")
        font = self.get("/font/bold.woff2")
        self.assertGreaterEqual(len(font.body), 32768)
        self.assertEqual(font.header("transfer-encoding"), "chunked")
        self.assertIsNone(font.header("content-length"))
        self.assertEqual(font.body, asset("font", "bold.woff2"))
        self.assertEqual(font.header("content-type"), "font/woff2")
        old = self.get("/font/semi.woff2", version="1.0")
        self.assertEqual(old.header("content-length"), str(len(asset("font", "semi.woff2"))))
        self.assertIsNone(old.header("transfer-encoding"))
        self.assertEqual(old.body, asset("font", "semi.woff2"))
        te = self.get("/font/bold.woff2", headers=[("TE", "identity")])
        self.assertEqual(te.header("content-length"), str(len(font.body)))

    def test_continue_on_first_body_read(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=t.WAIT) as s:
            body = b'{"id":1}'
            s.sendall(("POST /api/cancelar HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Token: %s\r\n"
                       "Expect: 100-continue\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                       % (self.token, len(body))).encode())
            first = b""
            while b"\r\n\r\n" not in first:
                chunk = s.recv(4096)
                self.assertTrue(chunk)
                first += chunk
            self.assertTrue(first.startswith(b"HTTP/1.1 100 Continue\r\n\r\n"), first)
            s.sendall(body)
            rest = first[len(b"HTTP/1.1 100 Continue\r\n\r\n"):]
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                rest += chunk
        r = t.Reply(rest)
        self.assertEqual(r.status, 200)
        self.assertEqual(r.json(), {"ok": False, "msg": "Ese trabajo ya terminó"})

    def test_page_and_assets(self):
        for path in ("/", "/index.html", "/?code=x"):
            r = self.get(path)
            self.assertEqual(r.status, 200)
            self.assertEqual(r.header("content-type"), "text/html; charset=utf-8")
            self.assertEqual(r.header("cache-control"), "no-store")
            text = r.body.decode("utf-8")
            self.assertIn(self.token, text)
            self.assertIn(VERSION, text)
            self.assertNotIn("__TOKEN__", text)
            self.assertNotIn("__VERSION__", text)
        oauth = self.get("/?state=")
        self.assertNotIn(self.token.encode(), oauth.body)
        icon = self.get("/favicon.ico")
        self.assertEqual(icon.header("content-type"), "image/x-icon")
        self.assertEqual(icon.body, asset("icon", "tolvana.ico"))
        with open(os.path.join(self.install.data, "tolvana.ico"), "rb") as f:
            self.assertEqual(f.read(), icon.body)
        for path, parts, kind in (("/img/firma.png", ("img", "firma.png"), "image/png"),
                                  ("/img/emblema-512.png", ("img", "emblema-512.png"), "image/png"),
                                  ("/font/semi.woff2", ("font", "semi.woff2"), "font/woff2")):
            r = self.get(path)
            self.assertEqual(r.body, asset(*parts), path)
            self.assertEqual(r.header("content-type"), kind)
        self.assertEqual(self.get("/img/").status, 404)

    def test_status_members_in_order(self):
        r = self.get("/api/estado")
        s = r.json()
        self.assertEqual(list(s.keys()), [
            "version", "ffmpeg", "ffmpeg_descargando", "rife", "rife_descargando", "nvenc", "ia",
            "ia_usa", "clips", "clips_existe", "salida", "mirvo", "hoy", "actualizacion"])
        self.assertEqual(list(s["mirvo"].keys()), ["carpeta", "instalado", "abierto", "gamertag"])
        self.assertEqual(s["version"], VERSION)
        self.assertEqual(s["clips"], self.install.env["TLV_CLIPS"])
        self.assertFalse(s["clips_existe"])
        self.assertEqual(s["salida"], self.install.env["TLV_OUT"])
        self.assertRegex(s["hoy"], r"^\d{4}-\d\d-\d\d$")

    def test_reads_without_their_subsystems(self):
        cases = [
            ("/api/dias", []),
            ("/api/clips", {"clips": [], "raiz": self.install.env["TLV_CLIPS"]}),
            ("/api/clips?dia=todos", {"clips": [], "raiz": self.install.env["TLV_CLIPS"]}),
            ("/api/clip", {"error": "clip no encontrado (¿Mirvo ya lo borró?)"}),
            ("/api/clip?id=2026-12-04/Bajas/a.mp4", {"error": "clip no encontrado (¿Mirvo ya lo borró?)"}),
            ("/api/trabajos", []),
            ("/api/exportados", []),
            ("/api/publicar/textos?f=x.mp4", {"error": "video no encontrado"}),
            ("/api/show", {"ok": True}),
        ]
        for path, want in cases:
            r = self.get(path)
            self.assertEqual(r.status, 200, path)
            self.assertEqual(r.json(), want, path)
        # The update state exists from start-up on: nothing checked yet.
        update = self.get("/api/update").json()
        self.assertEqual((update["current"], update["phase"], update["available"]),
                         (VERSION, "idle", False))
        redes = self.get("/api/redes").json()
        self.assertEqual(list(redes.keys()), ["youtube", "tiktok", "puerto"])
        self.assertEqual(redes["puerto"], self.port)
        thumb = self.get("/thumb?id=nada")
        self.assertEqual(thumb.status, 200)
        self.assertEqual(thumb.body, asset("img", "emblema.png"))
        self.assertEqual(thumb.header("cache-control"), "max-age=86400")
        for path, text in (("/wave?id=nada", b"sin audio"), ("/wave?musica=x.mp3", b"sin audio"),
                           ("/media?f=/etc/passwd", b"no encontrado"),
                           ("/media?id=nada", b"no encontrado"),
                           ("/musica?f=../x.mp3", b"no encontrado")):
            r = self.get(path)
            self.assertEqual(r.status, 404, path)
            self.assertEqual(r.body, text, path)
            self.assertEqual(r.header("content-type"), "text/plain")

    def test_body_is_cut_at_one_mebibyte(self):
        small = self.post("/api/redes/conectar", {"red": "youtube"}).json()
        self.assertNotEqual(small, {"ok": False, "msg": "red desconocida"})
        # A body cut at the limit runs no action: it is refused as such.
        too_large = {"ok": False, "msg": "Los datos enviados no llegaron enteros (pasan de 1 MB o "
                                         "se cortaron): no se hizo ningún cambio"}
        big = self.post("/api/redes/conectar", {"red": "youtube", "pad": "x" * (2 << 20)})
        self.assertEqual(big.json(), too_large)
        # On a kept connection the cut body ends it, and the answer says so
        # (a client that reuses connections would otherwise send into it).
        body = json.dumps({"red": "youtube", "pad": "x" * (2 << 20)}).encode("utf-8")
        head = ("POST /api/redes/conectar HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Token: %s\r\n"
                "Content-Length: %d\r\n\r\n" % (self.port, self.token, len(body))).encode()
        cut = t.Reply(t.raw(self.port, head + body))
        self.assertEqual(cut.json(), too_large)
        self.assertEqual(cut.header("connection"), "close")

    def test_song_upload_limit(self):
        too_big = "La canción pesa más de 120 MB."
        for size, refused in ((125829121, True), (125829120, False), (10, False)):
            r = t.request(self.port, "POST", "/api/musica/subir?nombre=a.mp3", body=b"\0" * size,
                          headers=[("X-Token", self.token)])
            self.assertEqual(r.status, 200)
            self.assertEqual(r.header("content-type"), "application/json")
            self.assertEqual(r.json().get("msg") == too_big, refused, size)
        r = t.request(self.port, "POST", "/api/musica/subir", body=b"\0" * 10)
        self.assertEqual(r.status, 403)

    def test_actions_without_their_subsystems(self):
        not_found = {"ok": False, "msg": "clip no encontrado"}
        cases = [
            ("/api/exportar", {"id": "2026-12-04/Bajas/a.mp4"}, not_found),
            ("/api/exportar", {}, not_found),
            ("/api/ia", {"id": 5}, not_found),
            ("/api/edicion", {"id": "x"}, not_found),
            ("/api/edicion/borrar", {}, not_found),
            ("/api/montaje", {"ids": ["a", "b", 3]},
             {"ok": False, "msg": "Elige al menos 2 clips para el montaje"}),
            ("/api/director/crear", {"receta": {}},
             {"ok": False, "msg": "Primero descarga ffmpeg (Ajustes)", "falta_ffmpeg": True}),
            ("/api/director/analizar", {"ids": []}, {"ok": False, "msg": "No hay clips por analizar"}),
            ("/api/director/analizar", {}, {"ok": False, "msg": "No hay clips por analizar"}),
            ("/api/publicar", {"archivo": "/etc/passwd", "red": "nada"},
             {"ok": False, "msg": "No encuentro ese video (¿lo moviste o borraste?)"}),
            ("/api/redes/conectar", {"red": "YouTube"}, {"ok": False, "msg": "red desconocida"}),
            ("/api/redes/desconectar", {}, {"ok": False, "msg": "red desconocida"}),
            ("/api/cancelar", {}, {"ok": False, "msg": "Ese trabajo ya terminó"}),
            ("/api/ia/borrar", {"id": "x"}, {"ok": False, "msg": "clip no encontrado"}),
            ("/api/musica/genero", {"archivo": "x.mp3", "genero": "rock"},
             {"ok": False, "msg": "Esa canción no está en tu música"}),
            ("/api/nada", {}, {"ok": False, "msg": "acción desconocida"}),
        ]
        for path, body, want in cases:
            r = self.post(path, body)
            self.assertEqual(r.status, 200, path)
            self.assertEqual(r.header("content-type"), "application/json; charset=utf-8", path)
            self.assertEqual(r.json(), want, (path, body))
        # Without a release on offer, install answers the status with its refusal.
        r = self.post("/api/update", {"action": "install"}).json()
        self.assertIs(r["ok"], False)
        self.assertEqual(r["msg"], "Esta versión no se puede instalar desde la app: "
                                   "descárgala de actualizaciones.brasvel.com/tolvana.")
        self.assertEqual(r["phase"], "idle")
        # A body that is not JSON reaches no action: it is refused as such;
        # an empty body is an empty object.
        r = t.request(self.port, "POST", "/api/cancelar", body=b"\xff{",
                      headers=[("X-Token", self.token)])
        self.assertEqual(r.json(), {"ok": False, "msg": "Los datos enviados no son texto UTF-8 "
                                                        "válido: no se hizo ningún cambio"})
        r = t.request(self.port, "POST", "/api/cancelar", body=b"{",
                      headers=[("X-Token", self.token)])
        self.assertEqual(r.json(), {"ok": False, "msg": "Los datos enviados no son un JSON "
                                                        "válido: no se hizo ningún cambio"})
        r = t.request(self.port, "POST", "/api/cancelar", headers=[("X-Token", self.token)])
        self.assertEqual(r.json(), {"ok": False, "msg": "Ese trabajo ya terminó"})


class Media(unittest.TestCase):
    """A synthetic clips folder, ffmpeg named in the settings: listings,
    media with byte ranges, thumbnails and waveforms rendered into caches,
    and jobs whose work is not built yet."""

    @classmethod
    def setUpClass(cls):
        import shutil
        import subprocess
        cls.install = t.Install(BINARY)
        clips = cls.install.env["TLV_CLIPS"]
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
                              clips], check=True, capture_output=True, env=dict(os.environ))
        cls.fixture = json.loads(out.stdout)
        cls.clip = cls.fixture["flash_clip"]
        os.makedirs(cls.install.data, exist_ok=True)
        with open(os.path.join(cls.install.data, "tolvana.ini"), "w") as f:
            f.write("[ffmpeg]\r\nruta = %s\r\n" % shutil.which("ffmpeg"))
        cls.proc, cls.port, cls.token = cls.install.start_resident()
        with open(os.path.join(clips, *cls.clip.split("/")), "rb") as f:
            cls.video = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def get(self, target, **kw):
        return t.request(self.port, "GET", target, **kw)

    def post(self, target, body):
        return t.request(self.port, "POST", target, body=json.dumps(body).encode(),
                         headers=[("X-Token", self.token)])

    def q(self, text):
        from urllib.parse import quote
        return quote(text, safe="")

    def test_listings(self):
        days = self.get("/api/dias").json()
        self.assertEqual(days, sorted(days, reverse=True))
        self.assertIn("2026-12-04", days)
        listing = self.get("/api/clips?dia=2026-12-04").json()
        self.assertEqual(list(listing.keys()), ["clips", "raiz"])
        self.assertEqual(listing["raiz"], self.install.env["TLV_CLIPS"])
        self.assertTrue(listing["clips"])
        self.assertEqual([c["rank"] for c in listing["clips"]],
                         list(range(1, len(listing["clips"]) + 1)))
        self.assertTrue(all(c["id"].startswith("2026-12-04/") for c in listing["clips"]))
        everything = self.get("/api/clips?dia=todos").json()["clips"]
        self.assertEqual(len(everything), len(self.get("/api/clips").json()["clips"]))
        self.assertGreater(len(everything), len(listing["clips"]))
        # An empty day is every day, as "todos" and no day are.
        ids = sorted(c["id"] for c in everything)
        self.assertEqual(sorted(c["id"] for c in self.get("/api/clips?dia=").json()["clips"]),
                         ids)
        detail = self.get("/api/clip?id=" + self.q(self.clip)).json()
        self.assertEqual(detail["id"], self.clip)

    def test_media_ranges(self):
        base = "/media?id=" + self.q(self.clip)
        whole = self.get(base)
        self.assertEqual(whole.status, 200)
        self.assertEqual(whole.header("content-type"), "video/mp4")
        self.assertEqual(whole.header("accept-ranges"), "bytes")
        self.assertEqual(whole.body, self.video)
        n = len(self.video)
        cases = [("bytes=0-99", 0, 99), ("bytes=-100", n - 100, n - 1),
                 ("bytes=%d-" % (n - 10), n - 10, n - 1), ("bytes=5-%d" % (n + 50), 5, n - 1)]
        for value, first, last in cases:
            r = self.get(base, headers=[("Range", value)])
            self.assertEqual(r.status, 206, value)
            self.assertEqual(r.header("content-range"), "bytes %d-%d/%d" % (first, last, n), value)
            self.assertEqual(r.body, self.video[first:last + 1], value)
        for value in ("bytes=%d-" % n, "bytes=9-3", "bytes=0-1,4-5", "Bytes=0-1"):
            r = self.get(base, headers=[("Range", value)])
            self.assertEqual(r.status, 200, value)
            self.assertEqual(r.body, self.video, value)
        self.assertEqual(self.get(base + "&mic").status, 404)

    def cache_files(self, folder):
        path = os.path.join(self.install.data, folder)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def test_thumbnails_are_cached_whole(self):
        key = self.clip[:-4].replace("/", "_").replace("-", "-")
        r = self.get("/thumb?id=%s&t=1.26" % self.q(self.clip))
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("content-type"), "image/jpeg")
        self.assertEqual(r.body[:2], b"\xff\xd8")
        files = self.cache_files("miniaturas")
        self.assertIn("%s_13.jpg" % key, files)
        self.assertTrue(all(f.endswith(".jpg") and not f.startswith(".") for f in files), files)
        again = self.get("/thumb?id=%s&t=1.26" % self.q(self.clip))
        self.assertEqual(again.body, r.body)
        # A time that is not a finite number counts as absent.
        self.get("/thumb?id=%s&t=1e999" % self.q(self.clip))
        self.assertFalse(any("inf" in f or "nan" in f for f in self.cache_files("miniaturas")))

    def test_waveform(self):
        r = self.get("/wave?id=" + self.q(self.clip))
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("content-type"), "image/png")
        self.assertEqual(r.body[:8], b"\x89PNG\r\n\x1a\n")
        drawn = [f for f in self.cache_files("ondas") if f.endswith("_juego_reloj.png")]
        self.assertEqual(len(drawn), 1, self.cache_files("ondas"))
        # A picture an older build drew from the sound's first sample is
        # never served, and goes once its replacement is drawn.
        ondas = os.path.join(self.install.data, "ondas")
        old = drawn[0].replace("_juego_reloj.png", "_juego.png")
        os.replace(os.path.join(ondas, drawn[0]), os.path.join(ondas, old))
        self.assertEqual(self.get("/wave?id=" + self.q(self.clip)).body, r.body)
        self.assertEqual(sorted(self.cache_files("ondas")), drawn)

    def test_jobs_without_their_work(self):
        r = self.post("/api/exportar", {"id": self.clip, "formato": "Horizontal"})
        self.assertEqual(r.json(), {"ok": True})
        self.assertEqual(self.post("/api/rife", {}).json(), {"ok": True})
        deadline = time.monotonic() + 20 * t.WAIT  # the export renders for real
        while time.monotonic() < deadline:
            jobs = self.get("/api/trabajos").json()
            if jobs and all(not j["corriendo"] for j in jobs):
                break
            time.sleep(0.05)
        by_id = {j["id"]: j for j in jobs}
        export = by_id["exp:vertical:" + self.clip]
        self.assertTrue(export["nombre"].startswith("Vertical 9:16 · "), export)
        self.assertEqual(export["tipo"], "exportar")
        self.assertEqual(export["clip"], self.clip)
        self.assertEqual((export["etapa"], export["error"]), ("Listo", None), export)
        self.assertTrue(export["salida"].endswith("_vertical.mp4"), export)
        rife = by_id["rife"]
        self.assertEqual(rife["nombre"], "Descargar RIFE (cámara lenta con IA)")
        self.assertEqual(rife["etapa"], "Error")


class Lifecycle(unittest.TestCase):
    """Each test starts its own programs."""

    def setUp(self):
        self.install = t.Install(BINARY)
        self.held = []

    def tearDown(self):
        for s in self.held:
            s.close()
        self.install.close()

    def wait_end(self, proc):
        try:
            return proc.wait(timeout=t.WAIT)
        except Exception:
            self.fail("the program did not end")

    def test_taken_port_moves_on(self):
        s = t.hold(t.FIRST_PORT)
        if s:
            self.held.append(s)
        free = t.free_ports()
        self.assertTrue(free)
        proc = self.install.start("--no-window", "--no-tray")
        rec = self.install.wait_record(proc)
        self.assertGreater(rec["port"], t.FIRST_PORT)
        self.assertIn(rec["port"], free)
        self.assertEqual(list(rec.keys()), ["port", "pid", "version"])
        self.assertEqual(rec["version"], VERSION)
        with open(self.install.record_path(), "rb") as f:
            self.assertEqual(f.read(), json.dumps(rec, separators=(",", ":")).encode())
        self.assertEqual(t.request(rec["port"], "GET", "/api/redes").json()["puerto"], rec["port"])
        log = self.install.log_text()
        self.assertIn("Tolvana v%s en marcha · http://127.0.0.1:%d/ · clips: %s · salida: %s"
                      % (VERSION, rec["port"], self.install.env["TLV_CLIPS"], self.install.env["TLV_OUT"]),
                      log)

    def test_second_start_hands_over_and_ends(self):
        first = self.install.start("--no-window", "--no-tray")
        rec = self.install.wait_record(first)
        second = self.install.start("--no-tray")
        self.assertEqual(self.wait_end(second), 0)
        self.assertIsNone(first.poll())
        with open(self.install.record_path(), "rb") as f:
            self.assertEqual(json.loads(f.read()), rec)
        self.assertEqual(self.install.log_text().count("en marcha"), 1)

    def hand_over_to_fake(self, record_version, *args):
        fake = t.FakeCopy(b'HTTP/1.0 200 OK\r\n\r\n{"version":"9.9.9","app":"tolvana"}')
        try:
            os.makedirs(self.install.data, exist_ok=True)
            rec = '{"port":%d,"pid":1,"version":%s}' % (fake.port + 65536, record_version)
            with open(self.install.record_path(), "w") as f:
                f.write(rec)
            proc = self.install.start("--no-tray", *args)
            self.assertEqual(self.wait_end(proc), 0)
            with open(self.install.record_path()) as f:
                self.assertEqual(f.read(), rec)
            # One line says why this copy did not start, and nothing else.
            log = self.install.log_text().splitlines()
            self.assertEqual(len(log), 1, log)
            self.assertIn("Otra copia de esta instalación ya está abierta en el puerto %d"
                          % fake.port, log[0])
            os.remove(os.path.join(self.install.data, "tolvana.log"))
            return fake.paths, proc.stderr.read().decode("utf-8")
        finally:
            fake.close()

    def test_hand_over_asks_the_running_copy_to_show(self):
        paths, err = self.hand_over_to_fake('"%s"' % VERSION)
        self.assertEqual(paths, ["GET /api/version HTTP/1.0", "GET /api/show HTTP/1.0"])
        self.assertNotIn("Ya hay un Tolvana abierto", err)
        paths, err = self.hand_over_to_fake('"0.4.0"')
        self.assertEqual(paths, ["GET /api/version HTTP/1.0", "GET /api/show HTTP/1.0"])
        self.assertIn("Ya hay un Tolvana abierto (v0.4.0) y esta es la v%s." % VERSION, err)
        paths, err = self.hand_over_to_fake('"0.4.0"', "--startup")
        self.assertEqual(paths, ["GET /api/version HTTP/1.0"])
        self.assertNotIn("Ya hay un Tolvana abierto", err)

    def test_record_port_must_be_a_whole_number(self):
        fake = t.FakeCopy(b'HTTP/1.0 200 OK\r\n\r\n{"app":"tolvana"}')
        try:
            for port in ('%d.0' % fake.port, '"%d"' % fake.port, '-1'):
                os.makedirs(self.install.data, exist_ok=True)
                with open(self.install.record_path(), "w") as f:
                    f.write('{"port":%s,"pid":1,"version":"%s"}' % (port, VERSION))
                proc = self.install.start("--no-window", "--no-tray")
                self.install.wait_record(proc)
                proc.kill()
                proc.wait()
            self.assertEqual(fake.paths, [])
        finally:
            fake.close()

    def test_second_start_with_startup_ends_silently(self):
        first = self.install.start("--no-window", "--no-tray")
        self.install.wait_record(first)
        second = self.install.start("--startup", "--no-tray")
        self.assertEqual(self.wait_end(second), 0)
        self.assertIsNone(first.poll())
        self.assertNotIn("[VENTANA]", self.install.log_text())

    def test_stale_record_is_replaced(self):
        os.makedirs(self.install.data, exist_ok=True)
        with open(self.install.record_path(), "w") as f:
            f.write('{"port":9,"pid":1,"version":"0.0.1"}')
        proc = self.install.start("--no-window", "--no-tray")
        rec = self.install.wait_record(proc)
        self.assertEqual(rec["pid"], proc.pid)

    def test_quit_action_ends_and_removes_the_record(self):
        proc, port, token = self.install.start_resident()
        r = t.request(port, "POST", "/api/salir", body=b"{}", headers=[("X-Token", token)])
        self.assertEqual(r.json(), {"ok": True})
        self.assertEqual(self.wait_end(proc), 0)
        self.assertFalse(os.path.exists(self.install.record_path()))
        self.assertTrue(self.install.log_text().rstrip("\n").endswith(" Saliendo"))

    def test_quit_leaves_another_copys_record(self):
        proc, port, token = self.install.start_resident()
        other = '{"port":%d,"pid":%d,"version":"%s"}' % (port, proc.pid + 100000, VERSION)
        with open(self.install.record_path(), "w") as f:
            f.write(other)
        t.request(port, "POST", "/api/salir", body=b"{}", headers=[("X-Token", token)])
        self.assertEqual(self.wait_end(proc), 0)
        with open(self.install.record_path()) as f:
            self.assertEqual(f.read(), other)

    def test_quit_kills_running_children(self):
        # A stand-in ffmpeg that never ends on its own, asked for a thumbnail.
        clip = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
        path = os.path.join(self.install.env["TLV_CLIPS"], *clip.split("/"))
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(b"\0" * 4096)
        fake = os.path.join(self.install.root, "ffmpeg-lento")
        pid_file = os.path.join(self.install.root, "ffmpeg.pid")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\necho $$ > "%s"\nexec %s 300\n' % (pid_file, shutil.which("sleep")))
        os.chmod(fake, 0o755)
        os.makedirs(self.install.data, exist_ok=True)
        with open(os.path.join(self.install.data, "tolvana.ini"), "w") as f:
            f.write("[ffmpeg]\r\nruta = %s\r\n" % fake)
        proc, port, token = self.install.start_resident()

        def ask_thumbnail():
            try:
                t.request(port, "GET", "/thumb?id=" + clip.replace("/", "%2F"))
            except Exception:
                pass

        import threading
        threading.Thread(target=ask_thumbnail, daemon=True).start()
        # The stand-in has started once its whole line is written.
        def pid_line():
            try:
                with open(pid_file) as f:
                    line = f.read()
            except OSError:
                return None
            return int(line) if line.endswith("\n") else None

        deadline = time.monotonic() + t.WAIT
        while pid_line() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        child = pid_line()
        self.assertIsNotNone(child, "the stand-in ffmpeg never started")
        t.request(port, "POST", "/api/salir", body=b"{}", headers=[("X-Token", token)])
        self.assertEqual(self.wait_end(proc), 0)

        deadline = time.monotonic() + t.WAIT
        while t.process_alive(child) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(t.process_alive(child))

    def test_failed_thumbnail_leaves_no_picture(self):
        # A stand-in ffmpeg that writes half a picture and fails.
        clip = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
        path = os.path.join(self.install.env["TLV_CLIPS"], *clip.split("/"))
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(b"\0" * 4096)
        fake = os.path.join(self.install.root, "ffmpeg-roto")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nfor last; do :; done\nprintf "\\377\\330roto" > "$last"\nexit 1\n')
        os.chmod(fake, 0o755)
        os.makedirs(self.install.data, exist_ok=True)
        with open(os.path.join(self.install.data, "tolvana.ini"), "w") as f:
            f.write("[ffmpeg]\r\nruta = %s\r\n" % fake)
        proc = self.install.start("--no-window", "--no-tray")
        port = self.install.wait_record(proc)["port"]
        r = t.request(port, "GET", "/thumb?id=" + clip.replace("/", "%2F"))
        self.assertEqual(r.status, 200)
        self.assertEqual(r.header("content-type"), "image/png")
        self.assertEqual(r.body, asset("img", "emblema.png"))
        folder = os.path.join(self.install.data, "miniaturas")
        self.assertEqual(os.listdir(folder) if os.path.isdir(folder) else [], [])

    def test_all_ports_taken(self):
        for p in t.free_ports():
            s = t.hold(p)
            if s:
                self.held.append(s)
        self.assertEqual(t.free_ports(), [])
        proc = self.install.start("--no-window", "--no-tray")
        self.assertEqual(self.wait_end(proc), 0)
        self.assertFalse(os.path.exists(self.install.record_path()))
        log = self.install.log_text().splitlines()
        self.assertEqual(len(log), 1, log)
        self.assertIn("No se pudo abrir el servidor local: los puertos 8790 a 8809 están ocupados",
                      log[0])


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    VERSION = t.build_version(BINARY)
    SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
