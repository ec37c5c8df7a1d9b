"""The real program's settings, output-file, music, open and manual routes.

usage: test_pages.py BINARY SOURCE_DIR
"""
import json
import os
import shutil
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None

SECRETS = ["AIzaSyGEMINIsecret9876", "cfTOKENsecretVALUE", "GOCSPX-youtubeSECRET",
           "tiktokSECRETvalue"]

CLIP = "MRV_2026-12-04_21-15-03_triple"
CLIP_ID = "2026-12-04/Bajas/" + CLIP + ".mp4"
SIDECAR = (b'{"version":3,"uid":18446744073709551615,"t0":-9223372036854775808,'
           b'"kills":[{"t":12.50,"id":76561198000000001}],"archivado":false,"z":1.0e300}')


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Pages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        root = cls.install.root
        ini = ("[ia]\r\nclave_gemini = %s\r\ncloudflare_token = %s\r\n"
               "[youtube]\r\nclient_secret = %s\r\n[tiktok]\r\nclient_secret = %s\r\n"
               % tuple(SECRETS))
        write(os.path.join(root, "data", "tolvana.ini"), ini.encode("utf-8"))
        shutil.copytree(os.path.join(SOURCE, "manual"), os.path.join(root, "manual"))
        cls.out = cls.install.env["TLV_OUT"]
        cls.downloads = cls.install.env["TLV_DESCARGAS"]
        cls.clips = cls.install.env["TLV_CLIPS"]
        write(os.path.join(cls.downloads, "tema.mp3"), b"\0" * 2048)
        write(os.path.join(cls.downloads, "video.mp4"), b"\0" * 2048)
        clip_dir = os.path.join(cls.clips, "2026-12-04", "Bajas")
        write(os.path.join(clip_dir, CLIP + ".mp4"), b"\0" * 4096)
        write(os.path.join(clip_dir, CLIP + ".json"), SIDECAR)
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def get(self, target):
        return t.request(self.port, "GET", target)

    def post(self, target, body):
        data = json.dumps(body).encode("utf-8")
        return t.request(self.port, "POST", target, body=data,
                         headers=[("X-Token", self.token)])

    def test_settings_never_send_secrets(self):
        r = self.get("/api/ajustes")
        self.assertEqual(r.status, 200)
        for secret in SECRETS:
            self.assertNotIn(secret.encode(), r.body)
            self.assertNotIn(secret[:-4].encode(), r.body)
        view = r.json()
        self.assertEqual(view["ia"]["clave_fin"], "9876")
        self.assertTrue(view["ia"]["tiene_clave"])
        self.assertTrue(view["youtube"]["tiene_secreto"])
        self.assertNotIn("buscar_actualizaciones", r.body.decode("utf-8"))

    def test_settings_save_then_view(self):
        r = self.post("/api/ajustes", {"video": {"velocidad_lenta": 0.5, "marca_animada": "no"}})
        self.assertEqual(t.settings_answer(r), {"ok": True, "msg": "Ajustes guardados"})
        video = self.get("/api/ajustes").json()["video"]
        self.assertEqual(video["velocidad_lenta"], "0.5")
        self.assertEqual(video["marca_animada"], "no")
        self.assertIn("[AJUSTES] 2 valores guardados", self.install.log_text())

    def test_music_listing(self):
        r = self.get("/api/musica")
        self.assertEqual(r.json(), {"canciones": [],
                                    "descargas": [{"nombre": "tema.mp3", "mb": 0.0}]})
        bad = self.post("/api/musica/descargas", {"nombre": "..\\tema.mp3"})
        self.assertEqual(bad.json(), {"ok": False, "msg": "Nombre no válido"})
        gone = self.post("/api/musica/descargas", {"nombre": "otra.mp3"})
        self.assertEqual(gone.json(), {"ok": False, "msg": "Ya no está en tu carpeta Descargas."})

    def test_manual_and_printable_page(self):
        en = self.get("/api/manual?lang=en").json()
        self.assertTrue(en["ok"])
        self.assertEqual(en["lang"], "en")
        self.assertEqual(en["toc"][0]["id"], "what-is-tolvana")
        es = self.get("/api/manual?lang=EN").json()
        self.assertEqual(es["lang"], "es")
        self.assertEqual(es["toc"][0]["id"], "que-es-tolvana")
        page = self.get("/manual/imprimir?lang=es")
        self.assertEqual(page.header("content-type"), "text/html; charset=utf-8")
        self.assertTrue(page.body.startswith(b"<!doctype html><html lang=\"es\">"))

    def test_open_action_refuses(self):
        for body in ({"what": "url", "url": "HTTPS://fendrel.app"},
                     {"what": "url", "url": "http://fendrel.app"},
                     {"what": "URL", "url": "https://fendrel.app"},
                     {"what": "reproducir", "path": "/etc/passwd"}):
            self.assertEqual(self.post("/api/abrir", body).json(), {"ok": False}, body)
        script = os.path.join(self.out, "malo.sh")
        write(script, b"#!/bin/sh\n")
        r = self.post("/api/abrir", {"what": "reproducir", "path": script})
        self.assertEqual(r.json(), {"ok": False})

    def test_publish_texts(self):
        video = os.path.join(self.out, "jugada_vertical.mp4")
        write(video, b"\0")
        write(video[:-4] + ".txt",
              "\ufeff===== TikTok =====\r\nSubir en: x\r\nTítulo: Hola TikTok\r\n\r\nDesc\r\n\r\n"
              .encode("utf-8"))
        q = urllib.parse.quote(video)
        r = self.get("/api/publicar/textos?red=tiktok&f=" + q)
        self.assertEqual(r.json(), {"titulo": "Hola TikTok", "descripcion": "Desc"})
        sibling = self.out + "2"
        write(os.path.join(sibling, "x.mp4"), b"\0")
        r = self.get("/api/publicar/textos?f=" + urllib.parse.quote(os.path.join(sibling, "x.mp4")))
        self.assertEqual(r.json(), {"error": "video no encontrado"})

    def test_archive_keeps_the_recorders_bytes(self):
        sidecar = os.path.join(self.clips, "2026-12-04", "Bajas", CLIP + ".json")
        r = self.post("/api/archivar", {"id": CLIP_ID})
        self.assertEqual(r.json(), {"ok": True, "msg": "Archivado en Mirvo: ya no se borrará solo"})
        self.assertEqual(read(sidecar), SIDECAR.replace(b'"archivado":false', b'"archivado":true'))
        r = self.post("/api/archivar", {"id": CLIP_ID, "on": False})
        self.assertEqual(r.json()["ok"], True)
        self.assertEqual(read(sidecar), SIDECAR)
        r = self.post("/api/archivar", {"id": "2026-12-04/Bajas/nada.mp4"})
        self.assertEqual(r.json(), {"ok": False, "msg": "clip no encontrado"})


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
