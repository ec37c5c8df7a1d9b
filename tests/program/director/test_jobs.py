"""A job is known by what it makes, through the real program: while a job
runs or waits, a second one that makes the same is refused with "Ya se está
haciendo", and one that makes anything else starts under a key of its own:
exports, montages of the same clips in another order, two different montages
started in one second, and the Director's "Crear video" pressed twice across
a second with a recipe the fake AI understood. Every job waits behind an
export held at a gate in front of ffmpeg, so none ends while the test looks.

usage: test_jobs.py BINARY SOURCE_DIR FAKE_PEER
"""
import json
import os
import shutil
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
DEATH = "2026-12-04/Muertes/MRV_2026-12-04_20-30-00_muerte.mp4"
MANUAL = "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4"
ODD = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4"
AI = "2026-12-01/Bajas/MRV_2026-12-01_10-00-00_ia.mp4"
BUSY = {"ok": False, "msg": "Ya se está haciendo"}
OK = {"ok": True}
RECIPE = {"titulo": "Dos bajas", "cantidad": 2, "periodo": "todo",
          "efectos": [{"cuando": "baja", "sonidos": ["whoosh"], "visuales": ["destello"]}]}
JOB_WAIT = 1800.0  # only a bound for a hang


def routes():
    generate = {"candidates": [{"content": {"parts": [
        {"text": "```json\n" + json.dumps(RECIPE, ensure_ascii=False) + "\n```"}]}}],
        "usageMetadata": {"totalTokenCount": 9}}
    return {"routes": [{"method": "POST", "path": "/v1beta/models/gemini-propio:generateContent",
                        "body": json.dumps(generate)}]}


class SameWorkOnce(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tlv_jobs_")
        self.peer = t.FakePeer(PEER, [HOST], routes(), self.tmp)
        self.install = t.Install(BINARY)
        self.peer.serve(self.install)
        self.install.make_clips(SOURCE)
        self.out = self.install.env["TLV_OUT"]
        self.gate = os.path.join(self.install.root, "puerta")
        self.held = os.path.join(self.install.root, "retenido")
        # An ffmpeg that holds the first run writing into the output folder
        # (the first video's) until the gate file exists.
        fake = os.path.join(self.install.root, "falso")
        os.makedirs(fake)
        os.symlink(shutil.which("ffprobe"), os.path.join(fake, "ffprobe"))
        with open(os.path.join(fake, "ffmpeg"), "w") as f:
            f.write("#!/bin/sh\nPATH=/usr/bin:/bin\ncase \" $* \" in *%s/*)\n"
                    "  if mkdir %s 2>/dev/null; then\n"
                    "    while [ ! -f %s ]; do sleep 0.05; done\n"
                    "  fi;;\nesac\nexec %s \"$@\"\n"
                    % (self.out, self.held, self.gate, shutil.which("ffmpeg")))
        os.chmod(os.path.join(fake, "ffmpeg"), 0o755)
        self.install.write_settings(
            "[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
            "[ia]\r\nclave_gemini = clave\r\nmodelo = gemini-propio\r\nusar_cloudflare = no\r\n"
            % os.path.join(fake, "ffmpeg"))
        _, self.port, self.token = self.install.start_resident()

    def tearDown(self):
        for job in self.jobs():
            if job["corriendo"]:
                self.post("/api/cancelar", {"id": job["id"]})
        open(self.gate, "w").close()
        for job in self.jobs():
            t.wait_job(self.port, job["id"], JOB_WAIT)
        self.install.close()
        self.peer.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def post(self, target, body):
        return t.post_json(self.port, self.token, target, body).json()

    def jobs(self):
        return t.request(self.port, "GET", "/api/trabajos").json()

    def running(self, kind):
        return [j for j in self.jobs() if j["tipo"] == kind and j["corriendo"]]

    def hold_the_slot(self):
        """An export whose video is held at the gate: every render after it
        waits for the slot."""
        key = "exp:vertical:" + KILL
        self.assertEqual(self.post("/api/exportar", {"id": KILL, "formato": "vertical"}), OK)
        job = t.wait_job(self.port, key, JOB_WAIT, until=lambda j: not j["corriendo"] or (
            j["etapa"].startswith("Creando el video") and os.path.isdir(self.held)))
        self.assertTrue(job["corriendo"], job)
        return key

    def test_exports_and_montages(self):
        held = self.hold_the_slot()
        # The same export again: refused.
        self.assertEqual(self.post("/api/exportar", {"id": KILL, "formato": "vertical"}), BUSY)
        # The same clip in the other shape is another video.
        self.assertEqual(self.post("/api/exportar", {"id": KILL, "formato": "horizontal"}), OK)

        # Two different montages in one shape started in one second both
        # start; the same montage again, its clips in another order, does not.
        pairs = [([KILL, MANUAL], [KILL, AI]), ([ODD, MANUAL], [ODD, AI]),
                 ([DEATH, MANUAL], [DEATH, AI])]
        for first, second in pairs:
            before = int(time.time())
            self.assertEqual(self.post("/api/montaje", {"ids": first, "formato": "vertical"}), OK)
            self.assertEqual(self.post("/api/montaje", {"ids": second, "formato": "vertical"}), OK)
            if int(time.time()) == before:
                break  # both in one second
        else:
            self.fail("no two montages were started in one second")
        self.assertEqual(self.post("/api/montaje", {"ids": second[::-1], "formato": "vertical"}),
                         BUSY)
        # The same clips in the other shape: another montage.
        self.assertEqual(self.post("/api/montaje", {"ids": first, "formato": "horizontal"}), OK)

        montages = self.running("montaje")
        ids = [j["id"] for j in montages]
        self.assertEqual(len(ids), len(set(ids)), ids)
        made = sorted((sorted(j["clips"]), j["id"].split(":")[1]) for j in montages)
        wanted = [(sorted(first), "vertical"), (sorted(second), "vertical")]
        self.assertTrue(all(w in made for w in wanted), made)
        self.assertIn((sorted(first), "horizontal"), made)
        waiting = "En cola: esperando a que termine el otro video"
        for job in montages:
            self.assertRegex(job["id"], r"^mont:(vertical|horizontal):")
            # A job just started is "En cola" until its thread reaches the
            # slot, later on a busy machine: wait for it to get there.
            job = t.wait_job(self.port, job["id"], JOB_WAIT,
                             until=lambda j: j["etapa"] == waiting or not j["corriendo"])
            self.assertEqual(job["etapa"], waiting)
        # The export that holds the slot was never touched.
        self.assertTrue(t.wait_job(self.port, held, JOB_WAIT, until=lambda j: True)["corriendo"])

        # Once the same montage ended, it may start again.
        key = next(j["id"] for j in montages if sorted(j["clips"]) == sorted(second))
        self.assertEqual(self.post("/api/cancelar", {"id": key}), {"ok": True, "msg": "Cancelando…"})
        t.wait_job(self.port, key, JOB_WAIT)
        self.assertEqual(self.post("/api/montaje", {"ids": second, "formato": "vertical"}), OK)
        self.assertTrue(t.wait_job(self.port, key, JOB_WAIT, until=lambda j: True)["corriendo"])

    def test_the_directors_create_pressed_twice(self):
        self.hold_the_slot()
        reply = self.post("/api/director/entender", {"pedido": "mis 2 últimas bajas con whoosh"})
        self.assertIs(reply["ok"], True, reply)
        recipe = reply["plan"]["receta"]
        self.assertEqual(len(self.peer.got()), 1)

        self.assertEqual(self.post("/api/director/crear", {"receta": recipe}), OK)
        pressed = int(time.time())
        while int(time.time()) == pressed:  # the second press in a later second
            time.sleep(0.05)
        self.assertEqual(self.post("/api/director/crear", {"receta": recipe}), BUSY)
        # The same recipe written otherwise is the same montage.
        shuffled = dict(reversed(list(recipe.items())))
        shuffled["periodo"] = "TODO"
        self.assertEqual(self.post("/api/director/crear", {"receta": shuffled}), BUSY)
        self.assertEqual(len(self.running("director")), 1, self.jobs())

        # Another montage of the Director starts beside it.
        other = dict(recipe, efectos=[])
        self.assertEqual(self.post("/api/director/crear", {"receta": other}), OK)
        directors = self.running("director")
        self.assertEqual(len(directors), 2, self.jobs())
        self.assertNotEqual(directors[0]["id"], directors[1]["id"])
        self.assertTrue(all(j["id"].startswith("director:") for j in directors))
        self.assertEqual({j["nombre"] for j in directors}, {"🧠 Dos bajas"})


if __name__ == "__main__":
    BINARY, SOURCE, PEER = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
