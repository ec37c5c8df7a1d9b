"""Calls to outside services that hang hold none of the request workers:
six music imports from a library that holds its answer leave
"/api/version" and "/api/trabajos" answering; once the library answers,
every import gets its usual reply.

usage: test_outside.py BINARY FAKE_PEER
"""
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tolvana_run as t  # noqa: E402

BINARY = PEER = None
LIBRARY = "descargas.musica.test"
IMPORTS = 6
AT_ONCE = 4  # the calls out that run at the same time; the rest wait their turn


class Outside(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tlv_outside_")
        song = os.path.join(cls.tmp, "espera.ogg")
        subprocess.run([shutil.which("ffmpeg"), "-hide_banner", "-v", "error", "-y", "-f",
                        "lavfi", "-i", "sine=frequency=330:duration=3", song], check=True)
        script = os.path.join(cls.tmp, "routes.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump({"routes": [{"method": "GET", "path": "/espera.ogg", "body_file": song,
                                   "hold": True}]}, f)
        cls.record = os.path.join(cls.tmp, "got.jsonl")
        cls.peer = subprocess.Popen([PEER, "--tls", "valid", "--name", LIBRARY,
                                     "--script", script, "--record", cls.record],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = int(cls.peer.stdout.readline().split()[1])
        ca = cls.peer.stdout.readline().split(" ", 1)[1].strip()
        cls.install = t.Install(BINARY)
        cls.install.env["TLV_TEST_HOSTS"] = "%s=127.0.0.1:%d" % (LIBRARY, port)
        cls.install.env["TLV_TEST_CA"] = ca
        os.makedirs(cls.install.data, exist_ok=True)
        with open(os.path.join(cls.install.data, "tolvana.ini"), "w", encoding="utf-8") as f:
            f.write("[ffmpeg]\r\nruta = %s\r\n" % shutil.which("ffmpeg"))
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()
        cls.peer.stdin.close()
        cls.peer.wait(timeout=60)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def held(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return sum(1 for line in f if json.loads(line)["target"] == "/espera.ogg")
        except OSError:
            return 0

    def test_hanging_imports_leave_the_page_answered(self):
        imports = []
        try:
            for i in range(IMPORTS):
                body = json.dumps({"cancion": {
                    "audio": "https://%s/espera.ogg" % LIBRARY, "ext": "ogg",
                    "titulo": "Espera %d" % i, "artista": "Ana", "genero": "Rock",
                    "origen": "openverse", "fuente": "Openverse"}}).encode("utf-8")
                head = ("POST /api/musica/importar HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                        "X-Token: %s\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                        % (self.port, self.token, len(body))).encode()
                s = socket.create_connection(("127.0.0.1", self.port), timeout=t.WAIT)
                s.sendall(head + body)
                imports.append(s)
            deadline = time.monotonic() + t.WAIT
            while self.held() < AT_ONCE and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertGreaterEqual(self.held(), AT_ONCE)

            # While the library holds every download, the page's polls are
            # answered. Bound: the client's wait of 30 s, against imports
            # that stay blocked until the library is released below (their
            # own limit is 300 s).
            version = t.request(self.port, "GET", "/api/version")
            self.assertEqual(version.status, 200)
            self.assertEqual(version.json(), {"version": "0.5.27", "app": "tolvana"})
            jobs = t.request(self.port, "GET", "/api/trabajos")
            self.assertEqual(jobs.status, 200)
            self.assertIsInstance(jobs.json(), list)
            ready, _, _ = select.select(imports, [], [], 0)
            self.assertEqual(ready, [], "an import answered while its download was held")

            self.peer.stdin.write("release\n")
            self.peer.stdin.flush()
            names = set()
            for s in imports:
                s.settimeout(120)
                data = b""
                while True:
                    b = s.recv(65536)
                    if not b:
                        break
                    data += b
                reply = t.Reply(data)
                self.assertEqual(reply.status, 200)
                answer = reply.json()
                self.assertIs(answer.get("ok"), True, answer)
                names.add(answer["nombre"])
            self.assertEqual(names, {"Espera %d - Ana.ogg" % i for i in range(IMPORTS)})
            self.assertEqual(self.held(), IMPORTS)
        finally:
            for s in imports:
                s.close()


if __name__ == "__main__":
    BINARY, PEER = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
