"""The real program edits clips through its routes: an edit is saved,
shown again by the clip detail and the clip list, refused when it is
malformed, credited into a song's licence sidecar, and deleted; clips whose
ids share a file name keep each their own edit.

usage: test_edit.py BINARY SOURCE_DIR
"""
import json
import os
import subprocess
import sys
import unittest
from urllib.parse import quote

SOURCE = sys.argv[2] if len(sys.argv) > 2 else None
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None


class Edits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        clips = cls.install.env["TLV_CLIPS"]
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
                              "--fake-videos", clips], check=True, capture_output=True)
        cls.clip = json.loads(out.stdout)["flash_clip"]
        cls.songs = os.path.join(cls.install.data, "musica")
        os.makedirs(cls.songs)
        with open(os.path.join(cls.songs, "lluvia_0a1b2c3d.mp3"), "wb") as f:
            f.write(b"ID3" + b"\0" * 2048)
        cls.licence = os.path.join(cls.songs, "lluvia_0a1b2c3d.licencia")
        with open(cls.licence, "w", encoding="utf-8") as f:
            json.dump({"origen": "openverse", "credito": "Lluvia by A", "licencia": "CC BY 4.0",
                       "tipo": "credito", "pagina": "https://example.org/p"}, f)
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def post(self, target, body):
        return t.request(self.port, "POST", target, body=json.dumps(body).encode("utf-8"),
                         headers=[("X-Token", self.token)]).json()

    def detail(self):
        return t.request(self.port, "GET", "/api/clip?id=" + quote(self.clip, safe="")).json()

    def entry(self):
        clips = t.request(self.port, "GET", "/api/clips").json()["clips"]
        return next(c for c in clips if c["id"] == self.clip)

    def edit_file(self):
        path = os.path.join(self.install.data, "ediciones")
        names = os.listdir(path) if os.path.isdir(path) else []
        return [os.path.join(path, n) for n in names]

    def test_save_reload_and_delete(self):
        before = self.detail()
        self.assertFalse(before["edicion"]["editado"])
        self.assertEqual([p["formato"] for p in before["propuestas"]], ["vertical", "horizontal"])
        body = {"id": self.clip,
                "piezas": [{"a": 0, "b": 1.5, "on": True}, {"a": 1.5, "b": 3, "on": False}],
                "lentos": [{"a": 1.2, "b": 0.2, "evento": "Baja"}],
                "microfono": None, "juego": False,
                "musica": [{"archivo": "lluvia_0a1b2c3d.mp3", "nombre": "Lluvia",
                            "origen": "", "credito": "Lluvia by A, CC BY 4.0"},
                           {"archivo": "../fuera.mp3"}, {"archivo": "C:\\x.mp3"}]}
        reply = self.post("/api/edicion", body)
        self.assertTrue(reply["ok"], reply)
        view = reply["detalle"]["edicion"]
        self.assertTrue(view["editado"])
        self.assertEqual(view["piezas"], [{"a": 0, "b": 1.5, "on": True},
                                          {"a": 1.5, "b": 3, "on": False}])
        self.assertEqual(view["lentos"], [{"a": 0.2, "b": 1.2, "evento": "Baja"}])
        self.assertFalse(view["juego"])
        self.assertEqual([m["archivo"] for m in view["musica"]], ["lluvia_0a1b2c3d.mp3"])
        self.assertTrue(view["musica"][0]["existe"])
        self.assertEqual(reply["detalle"]["plan"]["inicio"], 0)
        self.assertEqual(reply["detalle"]["plan"]["fin"], 1.5)

        again = self.detail()
        self.assertEqual(again["edicion"], view)
        self.assertTrue(self.entry()["editado"])
        self.assertEqual(self.entry()["salida"], reply["detalle"]["salida"])
        self.assertEqual(len(self.edit_file()), 1)
        with open(self.licence, encoding="utf-8") as f:
            licence = json.load(f)
        # Origin and credit as posted, the empty origin too; the rest stays.
        self.assertEqual(licence, {"origen": "", "credito": "Lluvia by A, CC BY 4.0",
                                   "licencia": "CC BY 4.0", "tipo": "credito",
                                   "pagina": "https://example.org/p"})
        self.assertIn("[EDITAR] %s: 1 pedazos (1.5 s), 1 cámaras lentas" % self.clip,
                      self.install.log_text())

        gone = self.post("/api/edicion/borrar", {"id": self.clip})
        self.assertTrue(gone["ok"])
        self.assertFalse(gone["detalle"]["edicion"]["editado"])
        self.assertEqual(self.edit_file(), [])
        self.assertFalse(self.entry()["editado"])

    def test_refused_edits(self):
        cases = [
            ({"id": self.clip}, "faltan los pedazos"),
            ({"id": self.clip, "piezas": "0-5"}, "faltan los pedazos"),
            ({"id": self.clip, "piezas": [{"a": 0, "b": 0.4}]},
             "Deja al menos un pedazo de medio segundo"),
            ({"id": self.clip, "piezas": [{"a": "0", "b": "9"}, None, [0, 9]]},
             "Deja al menos un pedazo de medio segundo"),
            ({"id": "2026-12-04/Bajas/nada.mp4", "piezas": [{"a": 0, "b": 5}]},
             "clip no encontrado"),
            ({"id": "../../etc/passwd", "piezas": [{"a": 0, "b": 5}]}, "clip no encontrado"),
            ({"id": 7, "piezas": [{"a": 0, "b": 5}]}, "clip no encontrado"),
        ]
        for body, msg in cases:
            with self.subTest(body=body):
                reply = self.post("/api/edicion", body)
                self.assertEqual(reply, {"ok": False, "msg": msg})
        self.assertEqual(self.edit_file(), [])
        self.assertEqual(self.post("/api/edicion/borrar", {"id": "x/y/z.mp4"}),
                         {"ok": False, "msg": "clip no encontrado"})

    def test_stale_edit_is_refused(self):
        self.post("/api/edicion/borrar", {"id": self.clip})
        self.assertEqual(self.detail()["edicion"]["sello"], "")
        first = {"id": self.clip, "piezas": [{"a": 0, "b": 2}], "base": ""}
        reply = self.post("/api/edicion", first)
        self.assertTrue(reply["ok"], reply)
        stamp = reply["detalle"]["edicion"]["sello"]
        self.assertRegex(stamp, "^[0-9a-f]{16}$")
        self.assertEqual(self.detail()["edicion"]["sello"], stamp)
        with open(self.edit_file()[0], "rb") as f:
            stored = f.read()

        # An edit made from no stored edit, or from an older one, is refused
        # with the stored edit, which stays as it was.
        for base in ["", "0123456789abcdef"]:
            with self.subTest(base=base):
                reply = self.post("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 4}],
                                                   "base": base})
                self.assertFalse(reply["ok"])
                self.assertTrue(reply["conflicto"])
                self.assertEqual(reply["msg"], "Este clip tiene una edición guardada más nueva que la tuya")
                self.assertEqual(reply["detalle"]["edicion"]["sello"], stamp)
                self.assertEqual(reply["detalle"]["edicion"]["piezas"], [{"a": 0, "b": 2, "on": True}])
                with open(self.edit_file()[0], "rb") as f:
                    self.assertEqual(f.read(), stored)

        # Made from the stored edit it is saved; a caller that names no base
        # replaces what is stored, as before.
        reply = self.post("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 4}], "base": stamp})
        self.assertTrue(reply["ok"], reply)
        self.assertNotEqual(reply["detalle"]["edicion"]["sello"], stamp)
        reply = self.post("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 3}]})
        self.assertTrue(reply["ok"], reply)
        self.assertNotIn("conflicto", reply)
        self.assertEqual(reply["detalle"]["edicion"]["piezas"], [{"a": 0, "b": 3, "on": True}])
        self.post("/api/edicion/borrar", {"id": self.clip})

    def stamp(self):
        return t.request(self.port, "GET", "/api/edicion/sello?id=" + quote(self.clip, safe="")).json()

    def test_stale_reset_is_refused(self):
        self.post("/api/edicion/borrar", {"id": self.clip})
        self.assertEqual(self.stamp(), {"sello": ""})
        reply = self.post("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 2}]})
        stamp = reply["detalle"]["edicion"]["sello"]
        self.assertEqual(self.stamp(), {"sello": stamp})
        with open(self.edit_file()[0], "rb") as f:
            stored = f.read()

        # A reset made from no stored edit, or from an older one, is refused
        # as a stale save is, and the stored edit stays.
        for base in ["", "0123456789abcdef"]:
            with self.subTest(base=base):
                reply = self.post("/api/edicion/borrar", {"id": self.clip, "base": base})
                self.assertFalse(reply["ok"])
                self.assertTrue(reply["conflicto"])
                self.assertEqual(reply["msg"], "Este clip tiene una edición guardada más nueva que la tuya")
                self.assertEqual(reply["detalle"]["edicion"]["sello"], stamp)
                with open(self.edit_file()[0], "rb") as f:
                    self.assertEqual(f.read(), stored)

        # Made from the stored edit it resets; with nothing stored, a reset
        # made from nothing is no conflict; without a base it resets as before.
        for body in [{"id": self.clip, "base": stamp}, {"id": self.clip, "base": ""}]:
            with self.subTest(body=body):
                reply = self.post("/api/edicion/borrar", body)
                self.assertTrue(reply["ok"], reply)
                self.assertEqual(reply["detalle"]["edicion"]["sello"], "")
                self.assertEqual(self.edit_file(), [])
        self.post("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 3}]})
        reply = self.post("/api/edicion/borrar", {"id": self.clip})
        self.assertTrue(reply["ok"], reply)
        self.assertNotIn("conflicto", reply)
        self.assertEqual(self.edit_file(), [])
        self.assertEqual(self.stamp(), {"sello": ""})

    def test_second_reset_of_the_same_edit_is_done(self):
        # Two windows saw the same stored edit; both reset it. The second
        # asks for what is stored already: done, not a conflict.
        self.post("/api/edicion/borrar", {"id": self.clip})
        reply = self.post("/api/edicion", {"id": self.clip, "piezas": [{"a": 0, "b": 2}]})
        stamp = reply["detalle"]["edicion"]["sello"]
        for window in ("primera", "segunda"):
            with self.subTest(window=window):
                reply = self.post("/api/edicion/borrar", {"id": self.clip, "base": stamp})
                self.assertTrue(reply["ok"], reply)
                self.assertNotIn("conflicto", reply)
                self.assertEqual(reply["detalle"]["edicion"]["sello"], "")
                self.assertEqual(self.edit_file(), [])

    def test_stamp_of_an_unknown_clip(self):
        for target in ["/api/edicion/sello", "/api/edicion/sello?id=" + quote("../x.mp4", safe="")]:
            with self.subTest(target=target):
                self.assertEqual(t.request(self.port, "GET", target).json(),
                                 {"error": "clip no encontrado (¿Mirvo ya lo borró?)"})

    def test_list_is_ranked_by_score(self):
        clips = t.request(self.port, "GET", "/api/clips").json()["clips"]
        scores = [c["puntuacion"] for c in clips]
        self.assertEqual(scores, sorted(scores, reverse=True))
        self.assertEqual([c["rank"] for c in clips], list(range(1, len(clips) + 1)))
        for c in clips:
            self.assertTrue(c["porque"])
            self.assertIn(c["mic"], ["integrado", "separado", "no", "falta", "desconocido"])


class SharedNames(unittest.TestCase):
    """Three clips whose ids differ only in characters that a file name
    turns into "_": each one's edit stays its own."""

    IDS = ["2026-12-04/Bajas/MRV_2026-12-04_22-00-00_a b.mp4",
           "2026-12-04/Bajas/MRV_2026-12-04_22-00-00_a_b.mp4",
           "2026-12-04/Bajas/MRV_2026-12-04_22-00-00_a.b.mp4"]

    def setUp(self):
        self.install = t.Install(BINARY)
        clips = self.install.env["TLV_CLIPS"]
        out = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures",
                                                           "make_clips.py"),
                              "--fake-videos", clips], check=True, capture_output=True)
        video = os.path.join(clips, *json.loads(out.stdout)["flash_clip"].split("/"))
        for clip in self.IDS:
            with open(video, "rb") as src, open(os.path.join(clips, *clip.split("/")), "wb") as dst:
                dst.write(src.read())
        _, self.port, self.token = self.install.start_resident()

    def tearDown(self):
        self.install.close()

    def post(self, target, body):
        return t.request(self.port, "POST", target, body=json.dumps(body).encode("utf-8"),
                         headers=[("X-Token", self.token)]).json()

    def ends(self):
        """The end of each clip's first piece when it has an edit, else None."""
        out = []
        for clip in self.IDS:
            view = t.request(self.port, "GET", "/api/clip?id=" + quote(clip, safe="")).json()
            out.append(view["edicion"]["piezas"][0]["b"] if view["edicion"]["editado"] else None)
        return out

    def save(self, clip, end):
        reply = self.post("/api/edicion", {"id": clip, "piezas": [{"a": 0, "b": end, "on": True}]})
        self.assertTrue(reply["ok"], reply)

    def test_each_clip_keeps_its_own_edit(self):
        self.save(self.IDS[0], 1.5)
        self.assertEqual(self.ends(), [1.5, None, None])
        self.save(self.IDS[2], 2.5)
        self.save(self.IDS[1], 2)
        self.assertEqual(self.ends(), [1.5, 2, 2.5])
        reply = self.post("/api/edicion/borrar", {"id": self.IDS[1]})
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(self.ends(), [1.5, None, 2.5])
        self.assertEqual(len(os.listdir(os.path.join(self.install.data, "ediciones"))), 2)


if __name__ == "__main__":
    BINARY = sys.argv[1]
    SOURCE = sys.argv[2]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
