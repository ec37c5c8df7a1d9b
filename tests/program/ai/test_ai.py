"""AI analysis through the real program against a fake Gemini: POST
"/api/ia" runs the job end to end (light copy by real ffmpeg, resumable
upload, generate, removal of the upload), the detail shows the analysis,
"/api/ia/borrar" removes it; the batch job, the key test and "/api/estado".

usage: test_ai.py BINARY SOURCE_DIR FAKE_PEER
"""
import json
import os
import shutil
import sys
import tempfile
import unittest
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = SOURCE = PEER = None
HOST = "generativelanguage.googleapis.com"
CF_HOST = "api.cloudflare.com"
CF_RUN = "/client/v4/accounts/cuenta1/ai/run/@cf/meta/llama-4-scout-17b-16e-instruct"
DEATH = "2026-12-04/Muertes/MRV_2026-12-04_20-30-00_muerte.mp4"
KEY = "clave-secreta-123"
KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
MANUAL = "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4"
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed
ANSWER = {"impactos": [{"segundo": 2.5, "tipo": "baja", "importancia": 5, "motivo": "tiro"}],
          "bajas": [{"segundo": 2.6, "enemigo": "Rival", "arma": "Kar98k"}],
          "puntuacion": 77, "titulo": "Tiro limpio 🎯", "descripcion": "Una baja a distancia.",
          "hashtags": ["#warzone"], "portada": 2.6}


def routes():
    file = {"name": "files/abc123", "uri": "https://%s/v1beta/files/abc123" % HOST}
    generate = {"candidates": [{"content": {"parts": [
        {"text": "pensando", "thought": True},
        {"text": "```json\n" + json.dumps(ANSWER, ensure_ascii=False)[:40]},
        {"text": json.dumps(ANSWER, ensure_ascii=False)[40:] + "\n```"}]}}],
        "usageMetadata": {"totalTokenCount": 99}}
    return {"routes": [
        {"method": "POST", "path": "/upload/v1beta/files", "status": 200,
         "headers": [["X-Goog-Upload-URL", "https://%s/upload/v1beta/files?upload_id=p1" % HOST]],
         "body": json.dumps({"file": file})},
        {"method": "GET", "path": "/v1beta/files/abc123", "body": json.dumps({"state": "ACTIVE"})},
        {"method": "DELETE", "path": "/v1beta/files/abc123", "body": "{}"},
        {"method": "POST", "path": "/v1beta/models/gemini-propio:generateContent",
         "body": json.dumps(generate)},
        {"method": "GET", "path": "/v1beta/models",
         "body": json.dumps({"models": [{"name": "models/gemini-propio"},
                                        {"name": "models/gemini-otro"},
                                        {"name": "models/imagen"}]})},
        # Cloudflare answers a JSON bomb.
        {"method": "POST", "path": CF_RUN,
         "body": '{"result": {"response": {"a": ' + "[" * 200000 + "]" * 200000 + "}}}"},
    ]}


class Ai(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tlv_ai_peer_")
        cls.peer = t.FakePeer(PEER, [HOST, CF_HOST], routes(), cls.tmp)
        cls.install = t.Install(BINARY)
        cls.peer.serve(cls.install)
        cls.install.make_clips(SOURCE)
        cls.install.write_settings(
            "[ffmpeg]\r\nruta = %s\r\n[ia]\r\nclave_gemini = %s\r\nmodelo = gemini-propio\r\n"
            "usar_cloudflare = no\r\n" % (shutil.which("ffmpeg"), KEY))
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

    def wait_job(self, key):
        return t.wait_job(self.port, key, JOB_WAIT)

    def got(self):
        return self.peer.got()

    def test_1_status_names_the_connection(self):
        status = self.get("/api/estado")
        self.assertIs(status["ia"], True)
        self.assertEqual(status["ia_usa"], ["Gemini"])

    def test_2_analysis_job_end_to_end(self):
        self.assertEqual(self.post("/api/ia", {"id": KILL}), {"ok": True})
        job = self.wait_job("ia:" + KILL)
        self.assertEqual(job["etapa"], "Listo", job)
        detail = self.get("/api/clip?id=" + quote(KILL, safe=""))
        self.assertEqual(detail["ia_datos"]["_modelo"], "gemini-propio")
        self.assertEqual(detail["ia_datos"]["descripcion"], "Una baja a distancia.")
        self.assertIs(detail["ia"], True)

        got = self.got()
        uploads = [g for g in got if g["target"].startswith("/upload/v1beta/files")]
        self.assertEqual(len(uploads), 2)
        start = dict(uploads[0]["headers"])
        self.assertEqual(start["x-goog-api-key"], KEY)
        self.assertTrue(uploads[1]["complete"])
        self.assertNotIn("x-goog-api-key", dict(uploads[1]["headers"]))
        self.assertEqual([g["method"] for g in got if g["target"] == "/v1beta/files/abc123"],
                         ["GET", "DELETE"])
        # The light copy is gone; the key is nowhere in the log.
        work = os.path.join(self.install.data, "trabajo")
        left = [f for _, _, files in os.walk(work) for f in files]
        self.assertEqual(left, [])
        log = self.install.log_text()
        self.assertIn("[IA] %s analizado con \"gemini-propio\": 1 impactos, 1 bajas, 77/100" % KILL, log)
        self.assertNotIn(KEY, log)

        self.assertEqual(self.post("/api/ia/borrar", {"id": KILL}), {"ok": True})
        self.assertEqual(self.post("/api/ia/borrar", {"id": KILL}),
                         {"ok": False, "msg": "Este clip no tiene un análisis guardado"})
        self.assertIsNone(self.get("/api/clip?id=" + quote(KILL, safe="")).get("ia_datos"))

    def test_3_batch_job(self):
        reply = self.post("/api/director/analizar", {"ids": [KILL, "2026-01-01/Bajas/nada.mp4", MANUAL]})
        self.assertEqual(reply, {"ok": True})
        job = self.wait_job("director:ia")
        self.assertEqual(job["etapa"], "Listo", job)
        for clip in (KILL, MANUAL):
            self.assertEqual(self.get("/api/clip?id=" + quote(clip, safe=""))["ia_datos"]["_modelo"],
                             "gemini-propio")

    def test_4_key_test(self):
        reply = self.post("/api/probar_ia", {"clave": "   "})
        self.assertEqual(reply["msg"], "Clave válida · 2 modelos de Gemini disponibles")
        self.assertEqual(reply["modelos"], ["gemini-propio", "gemini-otro"])
        listed = [g for g in self.got() if g["target"] == "/v1beta/models?pageSize=200"]
        self.assertEqual(dict(listed[-1]["headers"])["x-goog-api-key"], KEY)
        # Blank in Unicode terms too: a no-break space or an ideographic
        # space sent as the key tests the stored key.
        for blank in ("\u00a0", " \u3000\u2003\t"):
            reply = self.post("/api/probar_ia", {"clave": blank})
            self.assertEqual(reply["msg"], "Clave válida · 2 modelos de Gemini disponibles", blank)
            listed = [g for g in self.got() if g["target"] == "/v1beta/models?pageSize=200"]
            self.assertEqual(dict(listed[-1]["headers"])["x-goog-api-key"], KEY)
        bad = self.post("/api/probar_ia", {"clave": "a\u0001b"})
        self.assertEqual(bad, {"ok": False,
                               "msg": "la clave de Gemini tiene caracteres no válidos (Ajustes → IA)"})
        self.assertEqual(self.post("/api/probar_cloudflare", {"cuenta": "", "token": ""}),
                         {"ok": False, "msg": "escribe el ID de cuenta y el token primero"})

    def test_5_garbage_from_the_peer_fails_the_job_and_the_program_serves_on(self):
        self.install.write_settings(
            "[ffmpeg]\r\nruta = %s\r\n[ia]\r\nusar_gemini = no\r\n"
            "cloudflare_cuenta = cuenta1\r\ncloudflare_token = tok\r\n" % shutil.which("ffmpeg"))
        self.assertEqual(self.get("/api/estado")["ia_usa"], ["Cloudflare"])
        self.assertEqual(self.post("/api/ia", {"id": DEATH}), {"ok": True})
        job = self.wait_job("ia:" + DEATH)
        self.assertEqual(job["etapa"], "Error", job)
        self.assertEqual(job["error"], "Cloudflare no respondió en el formato esperado")
        self.assertIsNone(self.get("/api/clip?id=" + quote(DEATH, safe="")).get("ia_datos"))
        left = os.listdir(os.path.join(self.install.data, "ia"))
        self.assertEqual([f for f in left if "Muertes" in f or f.endswith(".tmp")], [])
        self.assertIn("[TRABAJO] ia:%s: Cloudflare no respondió" % DEATH, self.install.log_text())
        self.assertIs(self.get("/api/estado")["ia"], True)


if __name__ == "__main__":
    BINARY, SOURCE, PEER = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
