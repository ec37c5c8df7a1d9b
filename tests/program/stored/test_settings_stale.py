"""Settings saves that name the stored values they were made from.

The settings view carries a stamp of every value the page may change and one
stamp for them all. A save that names, for a key, the stamp of the value it
started from writes that key only while it still holds that value: a key
changed meanwhile by another window is refused as a conflict ("conflicto"
names it) and keeps the other window's value, while the keys nobody else
changed are stored. A save that names no stamp writes as before. Every reply
carries the stored settings as they are after it. Two saves made from the
same stored value at the same moment: exactly one is stored, over generated
values, and what was answered as stored reads back after a restart.

usage: test_settings_stale.py BINARY
"""
import json
import os
import random
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
BASE = "[general]\r\nbuscar_actualizaciones = no\r\nfirma = Mia\r\n[video]\r\ncodificador = auto\r\n"
SECRETS = [("ia", "clave_gemini"), ("ia", "cloudflare_token"), ("youtube", "client_secret"),
           ("tiktok", "client_secret")]
# Texts that a settings file stores as they are, and random ones beside them.
VALUES = ["Quimbo TV", "ñandú ü 🎮", "a = b", "x;y", "[sección]", "C:\\Videos\\Tolvana", "'una'", "=",
          "#no es nota", "a" * 4096]


def random_value(rng):
    alphabet = "abcXYZ019 _-.,:/\\=[]#'ñé漢🎮"
    text = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 40))).strip()
    return text.strip('"') or "v"


class StaleKeys(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        cls.install.write_settings(BASE)
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def view(self):
        return t.request(self.port, "GET", "/api/ajustes").json()

    def save(self, body):
        return t.post_json(self.port, self.token, "/api/ajustes", body).json()

    def test_the_view_stamps_every_value_the_page_may_change(self):
        v = self.view()
        self.assertRegex(v["sello"], r"^[0-9a-f]{16}$")
        pairs = [(s, k) for s, keys in v["sellos"].items() for k in keys]
        self.assertEqual(len(pairs), 28)
        for section, key in SECRETS:
            self.assertRegex(v["sellos"][section][key], r"^[0-9a-f]{16}$")
        # One key changed: its stamp and the whole one change, no other.
        reply = self.save({"video": {"audio_lento": "normal"}})
        self.assertTrue(reply["ok"], reply)
        after = self.view()
        self.assertEqual(reply["ajustes"], after)
        self.assertNotEqual(after["sello"], v["sello"])
        changed = [(s, k) for s, k in pairs if after["sellos"][s][k] != v["sellos"][s][k]]
        self.assertEqual(changed, [("video", "audio_lento")])
        # A secret stored anew changes its stamp, and the view still holds no secret.
        reply = self.save({"ia": {"clave_gemini": "clave-secreta-1234"}})
        self.assertTrue(reply["ok"], reply)
        again = self.view()
        self.assertNotEqual(again["sellos"]["ia"]["clave_gemini"], after["sellos"]["ia"]["clave_gemini"])
        self.assertNotIn("clave-secreta", json.dumps(again))

    def test_a_key_changed_elsewhere_is_refused_and_the_others_are_stored(self):
        a = self.view()  # window A's form
        b = self.save({"general": {"firma": "Firma de B"},
                       "desde": {"general": {"firma": a["sellos"]["general"]["firma"]}}})
        self.assertTrue(b["ok"], b)
        # A changed the signature and the encoder over what it saw.
        reply = self.save({"general": {"firma": "Firma de A"}, "video": {"codificador": "x264"},
                           "desde": {"general": {"firma": a["sellos"]["general"]["firma"]},
                                     "video": {"codificador": a["sellos"]["video"]["codificador"]}}})
        self.assertFalse(reply["ok"])
        self.assertEqual(reply["conflicto"], ["general.firma"])
        self.assertEqual(reply["ajustes"]["general"]["firma"], "Firma de B")
        self.assertEqual(reply["ajustes"]["video"]["codificador"], "x264")
        now = self.view()
        self.assertEqual((now["general"]["firma"], now["video"]["codificador"]), ("Firma de B", "x264"))
        # Seen now: saved over the stamp of the value it replaces.
        reply = self.save({"general": {"firma": "Firma de A"},
                           "desde": {"general": {"firma": now["sellos"]["general"]["firma"]}}})
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(self.view()["general"]["firma"], "Firma de A")
        # A secret is compared the same way.
        stale = now["sellos"]["ia"]["cloudflare_token"]
        self.assertTrue(self.save({"ia": {"cloudflare_token": "tok-B"}})["ok"])
        reply = self.save({"ia": {"cloudflare_token": "tok-A"}, "desde": {"ia": {"cloudflare_token": stale}}})
        self.assertEqual(reply["conflicto"], ["ia.cloudflare_token"])
        # Without stamps a save writes whatever is stored.
        self.assertTrue(self.save({"general": {"firma": "Sin sello"}})["ok"])
        self.assertEqual(self.view()["general"]["firma"], "Sin sello")

    def test_two_saves_from_one_stored_value_store_exactly_one(self):
        rng = random.Random(65)
        values = VALUES + [random_value(rng) for _ in range(14)]
        for n in range(0, len(values) - 1, 2):
            mine = [values[n], values[n + 1]]
            if mine[0] == mine[1]:
                continue
            start = self.view()["sellos"]["general"]["firma"]
            gate = threading.Barrier(2)
            replies = [None, None]

            def save(i):
                gate.wait()
                replies[i] = self.save({"general": {"firma": mine[i]}, "desde": {"general": {"firma": start}}})

            threads = [threading.Thread(target=save, args=(i,)) for i in range(2)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            won = [i for i in range(2) if replies[i]["ok"]]
            self.assertEqual(len(won), 1, replies)
            lost = 1 - won[0]
            self.assertEqual(replies[lost]["conflicto"], ["general.firma"])
            self.assertEqual(self.view()["general"]["firma"], mine[won[0]])

    def test_zz_what_was_stored_reads_back_after_a_restart(self):
        reply = self.save({"general": {"firma": "Tras reiniciar ✔"}, "video": {"segundos_antes": "4"}})
        self.assertTrue(reply["ok"], reply)
        self.proc.kill()
        self.proc.wait()
        os.remove(self.install.record_path())
        type(self).proc, type(self).port, type(self).token = self.install.start_resident()
        v = self.view()
        self.assertEqual((v["general"]["firma"], v["video"]["segundos_antes"]), ("Tras reiniciar ✔", "4"))


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()
