"""The free-music search, the import of a found track and the listening job
through the real program: "/api/musica/buscar" asks a fake Openverse and a
fake Jamendo over TLS, "/api/musica/importar" downloads the track from a fake
library and credits it, "/api/director/escuchar" has a fake Cloudflare tag a
song that had no genre. Tones made by the real ffmpeg.

usage: test_music.py BINARY FAKE_PEER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = PEER = None
OPENVERSE = "api.openverse.org"
JAMENDO = "api.jamendo.com"
DOWNLOADS = "descargas.musica.test"
CLOUDFLARE = "api.cloudflare.com"
CF_RUN = "/client/v4/accounts/cuenta1/ai/run/@cf/meta/llama-4-scout-17b-16e-instruct"
CLIENT_ID = "id-secreto-77"
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed


def tone(path, seconds):
    subprocess.run([shutil.which("ffmpeg"), "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                    "-i", "sine=frequency=330:duration=%d" % seconds, path], check=True)


def routes(tmp):
    song = os.path.join(tmp, "lluvia.ogg")
    tone(song, 40)
    openverse = {"results": [
        {"id": "ov1", "title": "Lluvia", "creator": "Ana", "duration": 40000,
         "url": "https://%s/lluvia.ogg" % DOWNLOADS, "filetype": "ogg",
         "foreign_landing_url": "https://openverse.test/lluvia", "license": "by",
         "license_version": "4.0", "license_url": "https://creativecommons.org/licenses/by/4.0/",
         "provider": "freesound", "genres": ["Rock"]},
        {"id": "ov2", "title": "Corta", "creator": "Ana", "duration": 12000,
         "url": "https://%s/corta.mp3" % DOWNLOADS, "license": "cc0"},
    ]}
    jamendo = {"headers": {"status": "success"}, "results": [
        {"id": 77, "name": "Trueno", "artist_name": "Beto", "duration": 95,
         "audiodownload": "https://%s/trueno.mp3" % DOWNLOADS,
         "license_ccurl": "http://creativecommons.org/publicdomain/zero/1.0/",
         "musicinfo": {"vocalinstrumental": "instrumental",
                       "tags": {"genres": ["rock"], "instruments": [], "vartags": []}}},
    ]}
    answer = {"result": {"response": {"genero": "Rock", "etiquetas": ["Rock", "Guitarra"],
                                      "energia": 4}}}
    return {"routes": [
        {"method": "GET", "path": "/v1/audio/", "body": json.dumps(openverse)},
        {"method": "GET", "path": "/v3.0/tracks/", "body": json.dumps(jamendo), "delay_ms": 200},
        {"method": "GET", "path": "/lluvia.ogg", "body_file": song},
        {"method": "POST", "path": CF_RUN, "body": json.dumps(answer)},
    ]}


class Music(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tlv_musica_peer_")
        cls.peer = t.FakePeer(PEER, [OPENVERSE, JAMENDO, DOWNLOADS, CLOUDFLARE], routes(cls.tmp),
                              cls.tmp)
        cls.install = t.Install(BINARY)
        cls.peer.serve(cls.install)
        cls.install.write_settings(
            "[ffmpeg]\r\nruta = %s\r\n[musica]\r\njamendo_client_id = %s\r\n"
            "[ia]\r\nusar_gemini = no\r\ncloudflare_cuenta = cuenta1\r\n"
            "cloudflare_token = tok\r\n" % (shutil.which("ffmpeg"), CLIENT_ID))
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()
        cls.peer.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def post(self, target, body):
        return t.post_json(self.port, self.token, target, body).json()

    def get(self, target):
        return t.request(self.port, "GET", target).json()

    def got(self):
        return self.peer.got()

    def wait_job(self, key):
        return t.wait_job(self.port, key, JOB_WAIT)

    def test_1_search_then_import(self):
        reply = self.post("/api/musica/buscar", {"texto": "  Rock pesado  ", "ia": False})
        self.assertEqual(reply["pedido"], "Rock pesado")
        self.assertEqual(reply["busqueda"], "heavy rock")
        self.assertIs(reply["jamendo"], True)
        self.assertEqual(reply["avisos"], [])
        found = reply["resultados"]
        # The free Jamendo track first, the 12-second one dropped.
        self.assertEqual([r["id"] for r in found], ["jm:77", "ov:ov1"])
        lluvia = found[1]
        self.assertEqual(lluvia["tipo"], "credito")
        self.assertEqual(lluvia["licencia"], "CC BY 4.0")
        self.assertEqual(lluvia["credito"],
                         "Música: «Lluvia» de Ana (CC BY 4.0) · https://openverse.test/lluvia")
        targets = [g["target"] for g in self.got()]
        self.assertIn("/v1/audio/?q=heavy+rock&category=music&page_size=20&mature=false", targets)
        self.assertTrue(any(x.startswith("/v3.0/tracks/?client_id=%s&" % CLIENT_ID)
                            for x in targets))
        # The same words again come from the cache.
        before = len(self.got())
        self.assertEqual(self.post("/api/musica/buscar", {"texto": "rock PESADO"}), reply)
        self.assertEqual(len(self.got()), before)

        imported = self.post("/api/musica/importar",
                             {"cancion": dict({"genero": reply["genero"]}, **lluvia)})
        self.assertIs(imported["ok"], True, imported)
        self.assertEqual(imported["nombre"], "Lluvia - Ana.ogg")
        self.assertEqual(imported["origen"], "openverse")
        songs = self.get("/api/musica")["canciones"]
        self.assertEqual(len(songs), 1)
        self.assertEqual(songs[0]["archivo"], imported["archivo"])
        self.assertEqual(songs[0]["genero"], "Rock pesado")
        self.assertEqual(songs[0]["credito"], lluvia["credito"])
        self.assertAlmostEqual(songs[0]["dur"], 40, delta=0.5)
        log = self.install.log_text()
        self.assertIn("[MÚSICA] importada de Openverse · freesound: Lluvia - Ana.ogg (CC BY 4.0)", log)
        self.assertNotIn(CLIENT_ID, log)

        refused = self.post("/api/musica/importar",
                            {"cancion": dict(lluvia, audio="http://%s/lluvia.ogg" % DOWNLOADS)})
        self.assertEqual(refused, {"ok": False, "msg": "Esa canción no tiene enlace de descarga"})

    def test_2_listening_job(self):
        wav = os.path.join(self.tmp, "propia.wav")
        tone(wav, 2)
        with open(wav, "rb") as f:
            added = self.post("/api/musica/subir?nombre=" + quote("Mi canción.wav"), f.read())
        self.assertIs(added["ok"], True, added)
        self.assertEqual(self.post("/api/director/escuchar", {}), {"ok": True})
        job = self.wait_job("director:musica")
        self.assertEqual(job["etapa"], "Listo", job)
        self.assertEqual(job["tipo"], "director-musica")
        self.assertEqual(job["nombre"], "🎧 La IA escucha tu biblioteca")
        songs = {s["nombre"]: s for s in self.get("/api/musica")["canciones"]}
        self.assertEqual(songs["Mi canción.wav"]["genero"], "Rock")
        # The imported song had its genre already: one question only.
        asked = [g for g in self.got() if g["target"] == CF_RUN]
        self.assertEqual(len(asked), 1)
        self.assertIn("«Mi canción.wav»", json.loads(asked[0]["body"])["messages"][1]["content"])
        self.assertIn("[DIRECTOR] Mi canción.wav → \"Rock\"", self.install.log_text())


if __name__ == "__main__":
    BINARY, PEER = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
