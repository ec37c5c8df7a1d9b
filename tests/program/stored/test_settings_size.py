"""The real program over a padded settings file.

A value of 900 KB of control bytes in "tolvana.ini" is not echoed by every
GET "/api/ajustes": it reads as absent, so the template's value shows. A
settings file over 1 MiB reads as the template, and a save says that the
file is too large to use (not that it may be locked or the disk full) and
leaves it as it is.

usage: test_settings_size.py BINARY SOURCE_DIR
"""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = SOURCE = None


class PaddedSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        cls.ini = os.path.join(cls.install.data, "tolvana.ini")
        cls.install.write_settings("[general]\r\nbuscar_actualizaciones = no\r\n")
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def write_ini(self, data):
        with open(self.ini, "wb") as f:
            f.write(data)

    def test_a_padded_value_is_not_echoed(self):
        self.write_ini(b"[general]\r\nbuscar_actualizaciones = no\r\nfirma = " +
                       b"\x01" * (900 * 1024) + b"\r\n[video]\r\ncodificador = x264\r\n")
        reply = t.request(self.port, "GET", "/api/ajustes")
        self.assertEqual(reply.status, 200)
        self.assertLess(len(reply.body), 64 * 1024)
        view = reply.json()
        self.assertEqual(view["general"]["firma"], "Quimbo")
        self.assertEqual(view["video"]["codificador"], "x264")

    def test_a_file_too_large_to_use_is_named_as_such(self):
        data = (b"[general]\r\nbuscar_actualizaciones = no\r\nfirma = Mia\r\n; " +
                b"x" * (1024 * 1024) + b"\r\n")
        self.write_ini(data)
        self.assertEqual(t.request(self.port, "GET", "/api/ajustes").json()["general"]["firma"],
                         "Quimbo")
        reply = t.settings_answer(t.post_json(self.port, self.token, "/api/ajustes",
                            {"video": {"codificador": "nvenc"}}))
        self.assertEqual(reply, {
            "ok": False,
            "msg": "No se pudo guardar: el archivo de ajustes tolvana.ini pasa de 1 MB y así no "
                   "se puede usar; bórralo (se vuelve a crear con los ajustes de fábrica) o "
                   "quítale lo que sobra."})
        with open(self.ini, "rb") as f:
            self.assertEqual(f.read(), data)
        # Once the file is usable again, saves work as before.
        self.write_ini(b"[general]\r\nbuscar_actualizaciones = no\r\n")
        self.assertEqual(t.settings_answer(t.post_json(self.port, self.token, "/api/ajustes",
                                     {"video": {"codificador": "nvenc"}})),
                         {"ok": True, "msg": "Ajustes guardados"})
        self.assertEqual(t.request(self.port, "GET", "/api/ajustes").json()["video"]["codificador"],
                         "nvenc")


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PaddedSettings)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
