"""The director's routes through the real program: "/api/director/plan" over
a generated clips folder and "/api/director/entender" against a fake Gemini.

usage: test_director.py BINARY SOURCE_DIR FAKE_PEER
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = SOURCE = PEER = None
HOST = "generativelanguage.googleapis.com"
KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
ODD = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4"
AI = "2026-12-01/Bajas/MRV_2026-12-01_10-00-00_ia.mp4"
SHORT = "Escribe qué video quieres (por ejemplo: «mis últimas 5 bajas con francotirador con rock pesado»)."
RECIPE = {"titulo": "Mis bajas 🔥", "cantidad": 2, "orden": "recientes",
          "efectos": [{"cuando": "headshot", "sonidos": ["golpe"], "visuales": ["zoom"]}],
          "musica": {"genero": "rock", "archivo": None}}


def routes():
    generate = {"candidates": [{"content": {"parts": [
        {"text": "```json\n" + json.dumps(RECIPE, ensure_ascii=False) + "\n```"}]}}],
        "usageMetadata": {"totalTokenCount": 9}}
    return {"routes": [{"method": "POST", "path": "/v1beta/models/gemini-propio:generateContent",
                        "body": json.dumps(generate)}]}


class Director(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tlv_director_")
        cls.peer = t.FakePeer(PEER, [HOST], routes(), cls.tmp)
        cls.install = t.Install(BINARY)
        cls.peer.serve(cls.install)
        cls.install.make_clips(SOURCE, "--data", cls.install.data)
        cls.install.write_settings(
            "[ffmpeg]\r\nruta = %s\r\n[ia]\r\nclave_gemini = clave\r\n"
            "modelo = gemini-propio\r\nusar_cloudflare = no\r\n" % shutil.which("ffmpeg"))
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()
        cls.peer.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def post(self, target, body, token=True):
        headers = [("X-Token", self.token)] if token else []
        return t.request(self.port, "POST", target, body=json.dumps(body).encode("utf-8"),
                         headers=headers)

    def test_plan_of_the_whole_catalogue(self):
        self.assertEqual(self.post("/api/director/plan", {"receta": {}}, token=False).status, 403)
        reply = self.post("/api/director/plan", {"receta": {"periodo": "todo", "excluir": [ODD + "#2.1"]}}).json()
        self.assertIs(reply["ok"], True)
        plan = reply["plan"]
        self.assertEqual(list(plan), ["receta", "bajas", "clips", "duracion", "musica", "pendientes",
                                      "sin_genero", "canciones", "avisos"])
        self.assertEqual([b["key"] for b in plan["bajas"]],
                         [AI + "#2.0", KILL + "#2.6"])
        self.assertEqual(plan["clips"], 2)
        self.assertEqual(plan["avisos"], ["Pediste 5 bajas y solo encontré 2."])
        self.assertEqual(plan["pendientes"], [])
        # The AI's kill is timed by its impact; its clip has no recorded length.
        self.assertEqual(plan["bajas"][0]["disparo"], 2.0)
        self.assertEqual(plan["bajas"][0]["thumb"],
                         "/thumb?id=2026-12-01%2FBajas%2FMRV_2026-12-01_10-00-00_ia.mp4&t=2.0")
        self.assertGreater(plan["duracion"], 0)
        # The plan left the kill clip's flash cache behind; the next plan times
        # the headshot by its confirmed down.
        again = self.post("/api/director/plan", {"receta": {"periodo": "todo"}}).json()["plan"]
        headshot = next(b for b in again["bajas"] if b["key"] == KILL + "#2.6")
        self.assertAlmostEqual(headshot["disparo"], 1.8, places=6)
        self.assertIs(headshot["headshot"], True)
        # No recipe at all is the default recipe.
        default = self.post("/api/director/plan", {}).json()["plan"]
        self.assertEqual(default["receta"]["cantidad"], 5)

    def test_create_to_the_end(self):
        recipe = {"periodo": "todo", "cantidad": 2, "titulo": "Dos bajas",
                  "efectos": [{"cuando": "baja", "sonidos": ["whoosh"], "visuales": ["destello"]}]}
        plan = self.post("/api/director/plan", {"receta": recipe}).json()["plan"]
        self.assertEqual(len(plan["bajas"]), 2)
        reply = self.post("/api/director/crear", {"receta": plan["receta"]}).json()
        self.assertEqual(reply, {"ok": True})
        deadline = time.monotonic() + 1800  # a bound for a hang only
        while time.monotonic() < deadline:
            jobs = [j for j in t.request(self.port, "GET", "/api/trabajos").json()
                    if j["tipo"] == "director"]
            if jobs and not jobs[0]["corriendo"]:
                break
            time.sleep(0.2)
        job = jobs[0]
        self.assertEqual(job["etapa"], "Listo", job)
        self.assertEqual(job["nombre"], "🧠 Dos bajas")
        self.assertTrue(os.path.isfile(job["salida"]), job)
        self.assertTrue(os.path.isfile(job["salida"][:-4] + ".jpg"))
        with open(os.path.join(self.install.env["TLV_OUT"], "exportados.jsonl"), encoding="utf-8") as f:
            record = json.loads(f.readline())
        self.assertEqual(record["clip"], "director")
        self.assertEqual(record["archivo"], job["salida"])

    def test_create_with_a_clip_whose_sound_ends_early(self):
        # The AI clip's sound stops at 1.5 s, before its kill (2.0 s) and
        # its picture's end (4 s): the montage is made, its sound as long as
        # its picture.
        clip = os.path.join(self.install.env["TLV_CLIPS"], *AI.split("/"))
        kept = clip + ".antes"
        shutil.copyfile(clip, kept)
        try:
            subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-i", kept, "-f", "lavfi",
                            "-i", "sine=frequency=440:sample_rate=48000:duration=1.5", "-map", "0:v",
                            "-map", "1:a", "-c:v", "copy", "-c:a", "aac", clip + ".mp4"],
                           check=True)
            os.replace(clip + ".mp4", clip)
            recipe = {"periodo": "todo", "cantidad": 2, "titulo": "Sonido corto",
                      "excluir": [ODD + "#2.1"],
                      "efectos": [{"cuando": "baja", "sonidos": ["whoosh"], "visuales": []}]}
            plan = self.post("/api/director/plan", {"receta": recipe}).json()["plan"]
            self.assertIn(AI + "#2.0", [b["key"] for b in plan["bajas"]])
            self.assertEqual(self.post("/api/director/crear", {"receta": plan["receta"]}).json(),
                             {"ok": True})
            job = self.wait_director("Sonido corto")
        finally:
            os.replace(kept, clip)
        self.assertEqual(job["etapa"], "Listo", job)
        streams = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_streams", "-of", "json", job["salida"]],
            check=True, capture_output=True).stdout)["streams"]
        seconds = {s["codec_type"]: float(s["duration"]) for s in streams}
        self.assertAlmostEqual(seconds["audio"], seconds["video"], delta=1 / 60 + 0.03)

    def wait_director(self, title):
        deadline = time.monotonic() + 1800  # a bound for a hang only
        while time.monotonic() < deadline:
            jobs = [j for j in t.request(self.port, "GET", "/api/trabajos").json()
                    if j["tipo"] == "director" and j["nombre"] == "🧠 " + title]
            if jobs and not jobs[0]["corriendo"]:
                return jobs[0]
            time.sleep(0.2)
        raise AssertionError("the director's job never ended")

    def test_understanding(self):
        reply = self.post("/api/director/entender", {"pedido": " abc "}).json()
        self.assertEqual(reply, {"ok": False, "msg": SHORT})
        reply = self.post("/api/director/entender", {"pedido": 42}).json()
        self.assertEqual(reply, {"ok": False, "msg": SHORT})
        reply = self.post("/api/director/entender",
                          {"pedido": "mis 2 últimas bajas\ncon rock"}).json()
        self.assertIs(reply["ok"], True, reply)
        recipe = reply["plan"]["receta"]
        self.assertEqual(recipe["titulo"], "Mis bajas 🔥")
        self.assertEqual(recipe["pedido"], "mis 2 últimas bajas\ncon rock")
        self.assertEqual(recipe["_modelo"], "gemini-propio")
        self.assertEqual(len(reply["plan"]["bajas"]), 2)
        self.assertIn("Pediste música (rock) pero tu biblioteca está vacía", reply["plan"]["avisos"][0])
        sent = self.peer.got()
        self.assertEqual(len(sent), 1)
        self.assertIn("Pedido del jugador: «mis 2 últimas bajas\\ncon rock»", sent[0]["body"])
        self.assertIn("[DIRECTOR] «mis 2 últimas bajas con rock» → {", self.install.log_text())


if __name__ == "__main__":
    BINARY, SOURCE, PEER = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
