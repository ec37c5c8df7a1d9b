"""Settings saves through the real program.

A save whose body was cut at the 1 MiB limit, does not parse, is not UTF-8
or is nested deeper than the JSON reader allows is refused with a Spanish
text, and nothing is stored or reported saved; the same body cut for any
other action runs nothing either. A value that the file would give back
otherwise (control bytes, " ;", surrounding double quotes) or that the
program would use as another number is refused naming its key, and the rest
of the save is stored; every text sent to a text setting is stored and read
back as sent, also after a restart, or refused naming its field. A read-only
or full data folder is named as such for each field. Two copies over one data folder (the
second started while the first could not answer) saving different keys at
the same moment both keep every value. A settings file over 1 MiB is named
once in the log at start-up, without its values, and the settings view
says so from the start.

usage: test_settings_saves.py BINARY
"""
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
BASE = "[general]\r\nbuscar_actualizaciones = no\r\nfirma = Mia\r\n[video]\r\ncodificador = auto\r\n"
TOO_LARGE = ("Los datos enviados no llegaron enteros (pasan de 1 MB o se cortaron): no se hizo "
             "ningún cambio")


def ini_values(path):
    """(section, key) -> value of the file, the last occurrence winning."""
    values, section = {}, ""
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                section = line[1:-1].strip().lower()
            elif "=" in line and not line.startswith((";", "#")):
                key, _, value = line.partition("=")
                values[(section, key.strip().lower())] = value.strip()
    return values


class RefusedBodies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        cls.ini = os.path.join(cls.install.data, "tolvana.ini")
        cls.install.write_settings(BASE)
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def stored(self):
        with open(self.ini, "rb") as f:
            return f.read()

    def test_bodies_that_cannot_be_saved_are_refused(self):
        change = b'"video":{"codificador":"x264"}'
        deep = b"[" * 600 + b"]" * 600
        cases = [
            # A pasted signature that takes the body past 1 MiB, and one real change.
            ("over 1 MiB", b'{"general":{"firma":"' + b"F" * (1100 * 1024) + b'"},' + change + b"}",
             TOO_LARGE),
            ("over 1 MiB, the change first", b"{" + change + b',"general":{"firma":"' +
             b"F" * (1100 * 1024) + b'"}}', TOO_LARGE),
            ("broken", b"{" + change, "Los datos enviados no son un JSON válido: no se hizo "
             "ningún cambio"),
            ("too deep", b"{" + change + b',"x":' + deep + b"}",
             "Los datos enviados tienen demasiados niveles anidados: no se hizo ningún cambio"),
            ("not UTF-8", b"{" + change + b',"general":{"firma":"\xff"}}',
             "Los datos enviados no son texto UTF-8 válido: no se hizo ningún cambio"),
        ]
        before = self.stored()
        for what, body, msg in cases:
            reply = t.post_json(self.port, self.token, "/api/ajustes", body)
            self.assertEqual(reply.status, 200, what)
            self.assertEqual(reply.json(), {"ok": False, "msg": msg}, what)
            self.assertEqual(self.stored(), before, what)
        self.assertNotIn("valores guardados", self.install.log_text())
        self.assertEqual(t.request(self.port, "GET", "/api/ajustes").json()["video"]["codificador"],
                         "auto")
        # A body that breaks off (the client stops sending) is no save either,
        # even when what came parses.
        body = b'{"video":{"codificador":"x264"}}'
        head = ("POST /api/ajustes HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Token: %s\r\n"
                "Content-Length: %d\r\n\r\n" % (self.port, self.token, len(body) + 10)).encode()
        with socket.create_connection(("127.0.0.1", self.port), timeout=t.WAIT) as s:
            s.sendall(head + body)
            s.shutdown(socket.SHUT_WR)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        self.assertNotIn(b"Ajustes guardados", data)
        self.assertEqual(t.request(self.port, "GET", "/api/ajustes").json()["video"]["codificador"],
                         "auto")
        self.assertEqual(self.stored(), before)
        # A body just under the limit is read whole and saved (its padding is
        # blanks between JSON members: a member that is no setting is refused).
        body = b'{"video":{"codificador":"x264"}' + b" " * (1024 * 1024 - 100) + b"}"
        self.assertEqual(t.settings_answer(t.post_json(self.port, self.token, "/api/ajustes", body)),
                         {"ok": True, "msg": "Ajustes guardados"})
        self.assertEqual(ini_values(self.ini)[("video", "codificador")], "x264")
        # Every action gets the same refusal: the cancel of a job runs no more
        # than the save does on part of a body.
        reply = t.post_json(self.port, self.token, "/api/cancelar",
                            b'{"id":"' + b"i" * (1100 * 1024) + b'"}')
        self.assertEqual(reply.json(), {"ok": False, "msg": TOO_LARGE})


class ValuesThatWouldNotTakeEffect(unittest.TestCase):
    """A value the file would give back otherwise, or the program would use as
    another, is refused naming its key; the other keys of the save are kept."""

    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        cls.ini = os.path.join(cls.install.data, "tolvana.ini")
        cls.install.write_settings(BASE)
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()

    def save(self, body):
        return t.settings_answer(t.post_json(self.port, self.token, "/api/ajustes", body))

    LABELS = {"firma": "Firma en el video", "velocidad_lenta": "Velocidad de la cámara lenta",
              "segundos_antes": "Segundos antes de la 1.ª baja",
              "segundos_despues": "Segundos después de la última",
              "cuadros_por_segundo": "Cuadros por segundo (Gemini)"}

    def test_refused_values_name_their_key_and_are_not_stored(self):
        control = "tiene caracteres de control (invisibles), que no se pueden guardar"
        cut = ("un espacio seguido de «;» no se puede guardar (el valor se leería cortado ahí); "
               "quita ese espacio")
        quotes = "las comillas \" al principio o al final no se pueden guardar (se leerían quitadas)"
        cases = [
            ("general", "firma", "Mi\x00Firma", control),
            ("general", "firma", "Mi\tFirma", control),
            ("general", "firma", "Mi\x1bFirma", control),
            ("general", "firma", "v ; x", cut),
            ("general", "firma", '"Mia Firma"', quotes),
            ("video", "velocidad_lenta", "abc", "debe ser un número de 0.1 a 0.9"),
            ("video", "velocidad_lenta", "2", "debe ser un número de 0.1 a 0.9"),
            ("video", "velocidad_lenta", "nan", "debe ser un número de 0.1 a 0.9"),
            ("video", "segundos_antes", "0.2", "debe ser un número de 0.5 a 15"),
            ("video", "segundos_despues", "dos", "debe ser un número de 0.5 a 15"),
            ("ia", "cuadros_por_segundo", "2.5", "debe ser un número entero de 1 a 10"),
            ("ia", "cuadros_por_segundo", "11", "debe ser un número entero de 1 a 10"),
        ]
        for n, (section, key, value, why) in enumerate(cases):
            before = ini_values(self.ini)
            # One change that can be stored goes with the refused one.
            reply = self.save({section: {key: value}, "ia": {"modelo": "m-%d" % n}}
                              if key != "cuadros_por_segundo" else
                              {section: {key: value, "modelo": "m-%d" % n}})
            self.assertEqual(reply, {"ok": False,
                                     "msg": "No se pudo guardar «%s»: %s." % (self.LABELS[key], why),
                                     "campos": ["%s.%s" % (section, key)]}, value)
            after = ini_values(self.ini)
            self.assertEqual(after.get((section, key)), before.get((section, key)), value)
            self.assertEqual(after[("ia", "modelo")], "m-%d" % n, value)
        self.assertEqual(t.request(self.port, "GET", "/api/ajustes").json()["general"]["firma"],
                         "Mia")

    def test_several_refused_keys_are_named_by_reason(self):
        reply = self.save({"general": {"firma": "a ; b", "carpeta_salida": "/c ; d"},
                           "video": {"velocidad_lenta": "abc", "segundos_antes": "0,2"}})
        self.assertEqual(reply["ok"], False)
        self.assertEqual(reply["msg"],
                         "No se pudo guardar «Carpeta de los videos», «Firma en el video»: un "
                         "espacio seguido de «;» no se puede guardar (el valor se leería cortado "
                         "ahí); quita ese espacio; «Velocidad de la cámara lenta»: debe ser un "
                         "número de 0.1 a 0.9; «Segundos antes de la 1.ª baja»: debe ser un número "
                         "de 0.5 a 15.")
        self.assertEqual(reply["campos"], ["general.carpeta_salida", "general.firma",
                                           "video.velocidad_lenta", "video.segundos_antes"])

    def test_values_that_read_back_as_sent_are_saved(self):
        body = {"general": {"firma": "  a;b \"TV\" ñ  "},
                "video": {"velocidad_lenta": "0,5", "segundos_antes": 15, "segundos_despues": ""},
                "ia": {"cuadros_por_segundo": "4"}}
        self.assertEqual(self.save(body), {"ok": True, "msg": "Ajustes guardados"})
        view = t.request(self.port, "GET", "/api/ajustes").json()
        # The blanks at the ends were sent, and are kept.
        self.assertEqual(view["general"]["firma"], '  a;b "TV" ñ  ')
        self.assertEqual(view["video"]["velocidad_lenta"], "0,5")
        self.assertEqual(view["video"]["segundos_antes"], "15")
        self.assertEqual(view["video"]["segundos_despues"], "")
        self.assertEqual(view["ia"]["cuadros_por_segundo"], "4")
        self.assertNotIn("aviso", view)


def generated_texts():
    """Texts a text setting may be sent: every printable ASCII character
    alone and at the start, middle and end, the reader's own signs, blanks at
    the ends, unicode, line breaks, control characters, long values, and
    random texts from a seeded generator."""
    texts = []
    for code in range(0x20, 0x7F):
        c = chr(code)
        texts += [c, c + "ab", "a" + c + "b", "ab" + c, " " + c + " "]
    texts += ["", ";)", "; gg", ";", " ;", "a ; b", '"', '"a"', "=", "# x", "[general]",
              "  dos  ", "ñandú", "🔥🎮", "e\u0301", "\u0301a", "\u00a0x\u00a0", "\u3000",
              "a\nb", "a\r\nb", "\n", "\x00", "a\x00b", "\t", "\x7f", "x" * 4096, "x" * 4097,
              " " + "x" * 4095]
    pieces = ["a", "Z", "7", " ", ";", '"', "=", "#", "[", "]", "\\", "ñ", "\u0301", "🔥",
              "\u00a0", "\t", "\n", "\r", "\x01"]
    rng = random.Random(20261217)
    for _ in range(150):
        texts.append("".join(rng.choice(pieces) for _ in range(rng.randrange(0, 10))))
    return texts


class ValuesMakeTheRoundTrip(unittest.TestCase):
    """Every text sent to a text setting is either stored and read back as
    sent, also by the next start of the program, or refused naming its
    field: never answered saved with another value in effect."""

    KEYS = [("general", "firma"), ("ia", "cloudflare_cuenta"), ("musica", "jamendo_client_id"),
            ("tiktok", "client_key"), ("ia", "cloudflare_modelo")]

    def setUp(self):
        self.install = t.Install(BINARY)
        self.install.write_settings(BASE)

    def tearDown(self):
        self.install.close()

    def view(self, port, section, key):
        return t.request(port, "GET", "/api/ajustes").json()[section][key]

    def test_sent_texts_read_back_or_are_refused(self):
        proc, port, token = self.install.start_resident()
        last = {}
        for n, text in enumerate(generated_texts()):
            section, key = self.KEYS[n % len(self.KEYS)]
            before = self.view(port, section, key)
            reply = t.settings_answer(t.post_json(port, token, "/api/ajustes", {section: {key: text}}))
            if reply["ok"]:
                self.assertEqual(reply, {"ok": True, "msg": "Ajustes guardados"}, repr(text))
                self.assertEqual(self.view(port, section, key), text, repr(text))
                last[(section, key)] = text
            else:
                self.assertEqual(reply["campos"], ["%s.%s" % (section, key)], repr(text))
                self.assertTrue(reply["msg"].startswith("No se pudo guardar «"), reply)
                self.assertEqual(self.view(port, section, key), before, repr(text))
        # The reported fault: a signature that starts with ";".
        reply = t.settings_answer(t.post_json(port, token, "/api/ajustes", {"general": {"firma": ";)"}}))
        self.assertEqual(reply, {"ok": True, "msg": "Ajustes guardados"})
        last[("general", "firma")] = ";)"
        proc.kill()
        proc.wait()
        proc, port, token = self.install.start_resident()
        for (section, key), text in last.items():
            self.assertEqual(self.view(port, section, key), text, (section, key))


def nsenter_command(pid):
    """The command that runs in the mount namespace of `pid`, or None."""
    if shutil.which("nsenter") is None:
        return None
    return ["nsenter", "-t", str(pid), "-m"]


class FoldersThatCannotBeWritten(unittest.TestCase):
    """The program runs in a mount namespace of its own; its data folder is
    then made read-only, or a full disk, there. A save names each field by
    its label and the real cause."""

    def setUp(self):
        unshare = shutil.which("unshare")
        if unshare is None or subprocess.run(
                [unshare, "--mount"] + ([] if os.geteuid() == 0 else ["--map-current-user"]) +
                ["true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace on this machine")
        self.install = t.Install(BINARY)
        self.install.write_settings(BASE)
        wrapper = os.path.join(self.install.root, "aparte")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec %s --mount %s '%s' \"$@\"\n"
                    % (unshare, "" if os.geteuid() == 0 else "--map-current-user",
                       self.install.exe))
        os.chmod(wrapper, 0o755)
        real = self.install.exe
        self.install.exe = wrapper
        try:
            self.proc, self.port, self.token = self.install.start_resident()
        finally:
            self.install.exe = real

    def tearDown(self):
        self.install.close()

    def inside(self, script):
        command = nsenter_command(self.proc.pid)
        if command is None or subprocess.run(command + ["sh", "-c", script],
                                             capture_output=True).returncode != 0:
            self.skipTest("the program's mount namespace cannot be entered")

    def save(self):
        return t.settings_answer(t.post_json(self.port, self.token, "/api/ajustes",
                           {"video": {"codificador": "x264", "audio": "sin_audio"}}))

    def test_a_read_only_data_folder(self):
        data = self.install.data
        self.inside("mount --bind '%s' '%s' && mount -o remount,ro,bind '%s'" % (data, data, data))
        self.assertEqual(self.save(), {
            "ok": False,
            "msg": "No se pudo guardar «Audio», «Codificador»: la carpeta %s es de solo lectura o "
                   "no hay permiso para escribir en ella." % data,
            "campos": ["video.audio", "video.codificador"]})
        self.assertEqual(t.request(self.port, "GET", "/api/ajustes").json()["video"]["codificador"],
                         "auto")

    def test_a_full_data_disk(self):
        data = self.install.data
        keep = os.path.join(self.install.root, "copia")
        self.inside("cp -a '%s' '%s' && mount -t tmpfs -o size=256k tmpfs '%s' && "
                    "cp -a '%s/.' '%s/' && (dd if=/dev/zero of='%s/relleno' bs=4096 2>/dev/null; "
                    "true)" % (data, keep, data, keep, data, data))
        self.assertEqual(self.save(), {
            "ok": False,
            "msg": "No se pudo guardar «Audio», «Codificador»: el disco de la carpeta %s está "
                   "lleno." % data,
            "campos": ["video.audio", "video.codificador"]})
        self.assertEqual(t.request(self.port, "GET", "/api/ajustes").json()["video"]["codificador"],
                         "auto")


class TwoCopiesSaving(unittest.TestCase):
    ROUNDS = 40

    def setUp(self):
        self.install = t.Install(BINARY)
        self.ini = os.path.join(self.install.data, "tolvana.ini")
        self.install.write_settings(BASE)
        self.stopped = None

    def tearDown(self):
        if self.stopped:
            os.kill(self.stopped, signal.SIGCONT)
        self.install.close()

    def test_both_copies_keep_every_value(self):
        first, first_port, first_token = self.install.start_resident()
        # Too busy to answer the second copy's probe: it starts on its own.
        os.kill(first.pid, signal.SIGSTOP)
        self.stopped = first.pid
        second, second_port, second_token = self.install.start_resident()
        os.kill(first.pid, signal.SIGCONT)
        self.stopped = None
        self.assertNotEqual(first_port, second_port)
        # The numbers stay within their limits (1.00, 1.01, ...), as a save asks.
        copies = [(first_port, first_token, "video", ("segundos_antes", "segundos_despues")),
                  (second_port, second_token, "ia", ("modelo", "cloudflare_cuenta"))]

        def value(section, key, n):
            return "1.%02d" % n if section == "video" else "%s-%d" % (key, n)

        for n in range(self.ROUNDS):
            start = threading.Barrier(len(copies))
            replies = [None] * len(copies)

            def save(i, port, token, section, keys):
                body = {section: {key: value(section, key, n) for key in keys}}
                start.wait()
                replies[i] = t.settings_answer(t.post_json(port, token, "/api/ajustes", body))

            threads = [threading.Thread(target=save, args=(i,) + c) for i, c in enumerate(copies)]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            self.assertEqual(replies, [{"ok": True, "msg": "Ajustes guardados"}] * 2, n)
            values = ini_values(self.ini)
            for _, _, section, keys in copies:
                for key in keys:
                    self.assertEqual(values.get((section, key)), value(section, key, n),
                                     (n, section, key))
            self.assertEqual(values[("general", "firma")], "Mia")
        self.assertEqual(self.install.log_text().count("[AJUSTES] 2 valores guardados"),
                         2 * self.ROUNDS)


class FileTooLargeAtStart(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)

    def tearDown(self):
        self.install.close()

    def test_the_start_names_the_file_once(self):
        ini = os.path.join(self.install.data, "tolvana.ini")
        self.install.write_settings("[general]\r\nbuscar_actualizaciones = no\r\nfirma = FirmaSecreta"
                                    "\r\n; " + "x" * (1024 * 1024) + "\r\n")
        proc, port, _ = self.install.start_resident()
        view = t.request(port, "GET", "/api/ajustes").json()
        self.assertEqual(view["general"]["firma"], "Quimbo")
        # The settings tab says so from the start, with a failed save's advice.
        self.assertEqual(view["aviso"],
                         "Se usan los ajustes de fábrica: el archivo de ajustes tolvana.ini pasa de "
                         "1 MB y así no se puede usar; bórralo (se vuelve a crear con los ajustes "
                         "de fábrica) o quítale lo que sobra.")
        log = self.install.log_text()
        self.assertEqual(log.count("tolvana.ini"), 1, log)
        self.assertIn("[ARCHIVO] %s pasa de 1048576 bytes: se ignora como dañado" % ini, log)
        self.assertNotIn("FirmaSecreta", log)
        self.assertNotIn("xxxx", log)


if __name__ == "__main__":
    BINARY = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
