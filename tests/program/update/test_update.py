"""The update state and the start-up's signed update check through the real
program: a fake update server on 127.0.0.1 (KALTO_UPDATE_URL) serves
manifests signed with a key made for this run by the openssl command; the
program finds its key in "clave_actualizaciones.pub" beside it (test builds
carry no built-in key).

usage: test_update.py BINARY SOURCE_DIR
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
import tolvana_run as t  # noqa: E402

BINARY = SOURCE = None
CHECK_WAIT = 60.0  # the start-up check runs 8 s after start
BAD_SIG = "la firma de la actualización no es válida; no se instalará nada"
OTHER_APP = "el archivo de versión es de otra app de la suite; no se instalará nada"


class Key:
    """An Ed25519 key pair made with openssl; signs canonical JSON."""

    def __init__(self, folder):
        self.pem = os.path.join(folder, "clave.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", self.pem],
                       check=True, capture_output=True)
        der = subprocess.run(["openssl", "pkey", "-in", self.pem, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        self.public_hex = der[-32:].hex()
        self.folder = folder

    def sign(self, manifest):
        message = os.path.join(self.folder, "mensaje")
        with open(message, "wb") as f:
            f.write(json.dumps(manifest, sort_keys=True, separators=(",", ":"),
                               ensure_ascii=False).encode("utf-8"))
        sig = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.pem,
                              "-in", message], check=True, capture_output=True).stdout
        return sig.hex()


class FakeUpdates:
    """Plain HTTP on a loopback port: path -> (status, body bytes)."""

    def __init__(self):
        self.routes = {}
        self.seen = []
        self.cut = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.seen.append((self.path, dict(self.headers)))
                status, body = outer.routes.get(self.path, (404, b"no hay nada"))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except ConnectionError:
                    outer.cut.append(self.path)  # the client stopped reading

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.server.server_address[1], path)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def manifest(version="0.6.0", **extra):
    m = {"app": "tolvana", "version": version, "date": "2026-12-14",
         "url": "http://127.0.0.1/paquete.zip", "size": 1234, "sha256": "ab" * 32,
         "changes": [{"version": "0.6.0", "date": "2026-12-14", "md": "Cosas **nuevas**"},
                     {"version": "0.5.27", "md": "Viejo"}]}
    m.update(extra)
    return m


class Update(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tlv_upd_")
        cls.key = Key(cls.tmp)
        cls.fake = FakeUpdates()

    @classmethod
    def tearDownClass(cls):
        cls.fake.close()

    def install(self, path, key=True):
        inst = t.Install(BINARY)
        self.addCleanup(inst.close)
        inst.env["KALTO_UPDATE_URL"] = self.fake.url(path)
        if key:
            with open(os.path.join(inst.root, "clave_actualizaciones.pub"), "w") as f:
                f.write(self.key.public_hex + "\n")
        return inst

    def serve(self, path, document, status=200):
        body = document if isinstance(document, bytes) else json.dumps(document).encode("utf-8")
        self.fake.routes[path] = (status, body)

    def status(self, port, token):
        return t.request(port, "GET", "/api/update", headers=[("X-Token", token)]).json()

    def wait_checked(self, port, token):
        deadline = time.monotonic() + CHECK_WAIT
        while time.monotonic() < deadline:
            s = self.status(port, token)
            if s["phase"] not in ("idle", "checking"):
                return s
            time.sleep(0.25)
        self.fail("the start-up check did not end")

    def start_all(self, cases):
        """Starts one program per case at once; answers [(install, port, token)]."""
        running = []
        for inst in cases:
            proc, port, token = inst.start_resident()
            running.append((inst, port, token))
        return running

    def test_startup_check_outcomes(self):
        m = manifest()
        other = manifest(app="otra-app")
        tampered = dict(m, sha256="cd" * 32)
        self.serve("/ok/version.json", {"manifest": m, "sig": self.key.sign(m)})
        self.serve("/nofirma/version.json", {"manifest": m})
        self.serve("/alterado/version.json", {"manifest": tampered, "sig": self.key.sign(m)})
        self.serve("/otra/version.json", {"manifest": other, "sig": self.key.sign(other)})
        self.serve("/nested/version.json", b"[" * 100000 + b"]" * 100000)
        self.serve("/latin1/version.json", b'{"manifest": {"version": "0.6.0", "x": "\xf1"}}')
        self.serve("/grande/version.json",
                   b'{"manifest": {"version": "0.6.0", "pad": "' + b"x" * 10_000_000 + b'"}}')
        # path, key beside the program, expected phase, message, can_install
        cases = [
            ("/ok/version.json", True, "available", "Hay una versión nueva: v0.6.0", True),
            ("/ok/version.json", False, "available", "Hay una versión nueva: v0.6.0", False),
            ("/nofirma/version.json", True, "error", BAD_SIG, False),
            ("/alterado/version.json", True, "error", BAD_SIG, False),
            ("/otra/version.json", True, "error", OTHER_APP, False),
            ("/falta/version.json", True, "error", "HTTP Error 404", False),
            ("/latin1/version.json", True, "error",
             "'utf-8' codec can't decode bytes: invalid utf-8 sequence of 1 bytes from index 40",
             False),
            ("/nested/version.json", True, "error", "JSON anidado a más de 512 niveles", False),
            ("/grande/version.json", True, "error", "at line 1 column 200001", False),
        ]
        installs = [self.install(path, key) for path, key, *_ in cases]
        running = self.start_all(installs)
        for (path, key, phase, text, can_install), (inst, port, token) in zip(cases, running):
            with self.subTest(path=path, key=key):
                s = self.wait_checked(port, token)
                self.assertEqual(s["phase"], phase)
                self.assertEqual(s["can_install"], can_install)
                if phase == "error":
                    self.assertTrue(s["msg"].startswith("No se pudo buscar actualizaciones: "))
                    self.assertIn(text, s["msg"])
                    self.assertLess(len(s["msg"]), 300)
                    self.assertIsNone(s["latest"])
                else:
                    self.assertEqual(s["msg"], text)
                    self.assertTrue(s["available"])
                    self.assertEqual(s["latest"]["signed"], key)
                    self.assertEqual(s["latest"]["changes"], [m["changes"][0]])
                self.assertIn("[ACTUALIZAR] " + s["msg"], inst.log_text())
                estado = t.request(port, "GET", "/api/estado",
                                   headers=[("X-Token", token)]).json()["actualizacion"]
                self.assertEqual(estado["phase"], s["phase"])
        agents = {h.get("User-Agent") for _, h in self.fake.seen}
        self.assertEqual(agents, {"Tolvana/0.5.27 (actualizaciones)"})

    def test_restart_reports_result_and_skips_recent_check(self):
        inst = self.install("/reciente/version.json")
        folder = os.path.join(inst.data, "actualizacion")
        os.makedirs(folder)
        with open(os.path.join(folder, "estado.json"), "w") as f:
            json.dump({"last_check": time.time() - 60, "latest": None, "dismissed": "0.6.0"}, f)
        result = {"ok": True, "version": "0.6.0", "from": "0.5.27"}
        with open(os.path.join(folder, "resultado.json"), "w") as f:
            json.dump(result, f)
        self.serve("/reciente/version.json", {"manifest": manifest()})
        _, port, token = inst.start_resident()
        s = self.status(port, token)
        self.assertEqual(s["result"], result)
        self.assertEqual(s["dismissed"], "0.6.0")
        self.assertFalse(os.path.exists(os.path.join(folder, "resultado.json")))
        self.assertIn("[ACTUALIZAR] Instalada la v0.6.0 (antes v0.5.27)", inst.log_text())
        # Checked a minute ago: no check at this start.
        time.sleep(10)
        self.assertEqual(self.status(port, token)["phase"], "idle")
        self.assertNotIn("/reciente/version.json", [p for p, _ in self.fake.seen])


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
