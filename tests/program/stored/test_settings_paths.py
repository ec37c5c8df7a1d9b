"""Folder and program path settings through the real program and real
ffmpeg.

A save refuses a relative folder or program path, naming the field by its
label. A relative path already written by hand into tolvana.ini is taken
inside the program's folder, the same for "/api/estado" and for an export,
whatever the program's working folder: the status names the folder the
video goes to and the ffmpeg that makes it, and the export succeeds there.

usage: test_settings_paths.py BINARY SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None
KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
JOB_WAIT = 1800.0  # only a bound for a hang


class RelativePaths(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)
        # The output folder comes from the settings, not from the test hook.
        del self.install.env["TLV_OUT"]
        self.elsewhere = os.path.join(self.install.root, "otra")
        os.makedirs(self.elsewhere)

    def tearDown(self):
        self.install.close()

    def start_elsewhere(self):
        """Starts the program with a working folder other than its own."""
        proc = subprocess.Popen([self.install.exe, "--no-window", "--no-tray"],
                                cwd=self.elsewhere, env=self.install.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.install.procs.append(proc)
        port = self.install.wait_record(proc)["port"]
        page = t.request(port, "GET", "/").body.decode("utf-8")
        return port, re.search(r'"([0-9a-f]{32})"', page).group(1)

    def test_a_relative_path_is_refused_by_its_label(self):
        self.install.write_settings("[general]\r\nbuscar_actualizaciones = no\r\n")
        port, token = self.start_elsewhere()
        why = ("debe ser una ruta completa, desde la unidad (como C:\\Users\\tu_usuario\\Videos), "
               "no una relativa")
        reply = t.settings_answer(t.post_json(port, token, "/api/ajustes", {
            "general": {"carpeta_salida": "Mis exportaciones", "mirvo": "../Mirvo",
                        "firma": "Nueva"},
            "ffmpeg": {"ruta": "herramientas/ffmpeg"}}))
        self.assertEqual(reply, {
            "ok": False,
            "msg": "No se pudo guardar «Carpeta de los videos», «Carpeta de Mirvo», «Ruta de "
                   "ffmpeg.exe»: %s." % why,
            "campos": ["general.carpeta_salida", "general.mirvo", "ffmpeg.ruta"]})
        view = t.request(port, "GET", "/api/ajustes").json()
        self.assertEqual((view["general"]["carpeta_salida"], view["general"]["mirvo"],
                          view["ffmpeg"]["ruta"], view["general"]["firma"]),
                         ("", "", "", "Nueva"))
        whole = os.path.join(self.install.root, "Mis exportaciones")
        reply = t.settings_answer(t.post_json(port, token, "/api/ajustes",
                            {"general": {"carpeta_salida": whole}}))
        self.assertEqual(reply, {"ok": True, "msg": "Ajustes guardados"})
        self.assertEqual(t.request(port, "GET", "/api/estado").json()["salida"], whole)

    def test_a_stored_relative_path_means_one_place_for_status_and_export(self):
        self.install.make_clips(SOURCE)
        tools = os.path.join(self.install.root, "herramientas")
        os.makedirs(tools)
        for name in ("ffmpeg", "ffprobe"):
            os.symlink(shutil.which(name), os.path.join(tools, name))
        self.install.write_settings(
            "[general]\r\nbuscar_actualizaciones = no\r\ncarpeta_salida = Mis exportaciones\r\n"
            "[ffmpeg]\r\nruta = herramientas/ffmpeg\r\n[video]\r\ncodificador = x264\r\n"
            "cuadros_lentos = no\r\nmarca_animada = no\r\n")
        port, token = self.start_elsewhere()
        out = os.path.join(self.install.root, "Mis exportaciones")
        status = t.request(port, "GET", "/api/estado").json()
        self.assertEqual(status["salida"], out)
        self.assertEqual(status["ffmpeg"], os.path.join(tools, "ffmpeg"))
        reply = t.post_json(port, token, "/api/exportar", {"id": KILL, "formato": "vertical"})
        self.assertEqual(reply.json(), {"ok": True})
        job = t.wait_job(port, "exp:vertical:" + KILL, JOB_WAIT)
        self.assertEqual((job["etapa"], job["error"]), ("Listo", None), job)
        self.assertEqual(os.path.dirname(os.path.dirname(job["salida"])), out, job)
        self.assertTrue(os.path.isfile(job["salida"]), job)
        self.assertFalse(os.path.exists(os.path.join(self.elsewhere, "Mis exportaciones")))


if __name__ == "__main__":
    BINARY = sys.argv[1]
    SOURCE = sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
