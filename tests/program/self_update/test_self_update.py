"""The update state, the start-up's signed update check and the whole
install (download, hand-over to the updater copy, apply step, relaunch)
through the real program: a fake update server on 127.0.0.1
(KALTO_UPDATE_URL) serves manifests signed with a key made for this run by
the openssl command, and packages built here; the program finds its key in
"clave_actualizaciones.pub" beside it (test builds carry no built-in key).

usage: test_self_update.py BINARY SOURCE_DIR
"""
import hashlib
import http.server
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = SOURCE = VERSION = None
CHECK_WAIT = 600.0  # a hang bound; the start-up check runs 8 s after start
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
                     {"version": VERSION, "md": "Viejo"}]}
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
        shutil.rmtree(cls.tmp, ignore_errors=True)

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
        self.assertEqual(agents, {"Tolvana/%s (actualizaciones)" % VERSION})

    def test_restart_reports_result_and_skips_recent_check(self):
        inst = self.install("/reciente/version.json")
        folder = os.path.join(inst.data, "actualizacion")
        os.makedirs(folder)
        with open(os.path.join(folder, "estado.json"), "w") as f:
            json.dump({"last_check": time.time() - 60, "latest": None, "dismissed": "0.6.0"}, f)
        result = {"ok": True, "version": "0.6.0", "from": VERSION}
        with open(os.path.join(folder, "resultado.json"), "w") as f:
            json.dump(result, f)
        self.serve("/reciente/version.json", {"manifest": manifest()})
        _, port, token = inst.start_resident()
        s = self.status(port, token)
        self.assertEqual(s["result"], result)
        self.assertEqual(s["dismissed"], "0.6.0")
        self.assertFalse(os.path.exists(os.path.join(folder, "resultado.json")))
        self.assertIn("[ACTUALIZAR] Instalada la v0.6.0 (antes v%s)" % VERSION, inst.log_text())
        # Checked a minute ago: no check at this start. A program started
        # after it, whose check is due, shows how long a start-up check takes
        # to come on this machine, however busy it is.
        m = manifest()
        self.serve("/vencida/version.json", {"manifest": m, "sig": self.key.sign(m)})
        due = self.install("/vencida/version.json")
        _, due_port, due_token = due.start_resident()
        self.assertEqual(self.wait_checked(due_port, due_token)["phase"], "available")
        self.assertEqual(self.status(port, token)["phase"], "idle")
        self.assertNotIn("/reciente/version.json", [p for p, _ in self.fake.seen])


def tree(folder):
    """Every path below `folder` with the SHA-256 of its bytes."""
    out = {}
    for base, dirs, files in os.walk(folder):
        for d in dirs:
            out[os.path.relpath(os.path.join(base, d), folder)] = "<dir>"
        for f in files:
            p = os.path.join(base, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, folder)] = hashlib.sha256(fh.read()).hexdigest()
    return out


def package(top="Tolvana"):
    """An update package: the real program under the top folder, a marker,
    a page file, and folders an update never moves in."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(BINARY, top + "/tolvana")
        z.writestr(top + "/marca_0.6.0.txt", "versión 0.6.0")
        z.writestr(top + "/web/nuevo.txt", "página nueva")
        z.writestr(top + "/Data/no.txt", "never moved in")
        z.writestr(top + "/tools/no.exe", "never moved in")
    return buf.getvalue()


def pid_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def processes_with(words):
    """Pids whose command line holds every one of `words`."""
    return [pid for pid, cmd in t.command_lines() if all(w in cmd for w in words)]


def descriptors(pid):
    out = {}
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                out[int(fd)] = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                pass
    except OSError:
        pass
    return out


class Install(unittest.TestCase):
    """The whole self-update through real programs: check, install, the
    hand-over to the updater copy, the apply step and the relaunch."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tlv_upd_inst_")
        cls.key = Key(cls.tmp)
        cls.fake = FakeUpdates()

    @classmethod
    def tearDownClass(cls):
        cls.fake.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def publish(self, name, body, **change):
        """Serves a signed manifest for the package `body` under /name/."""
        m = manifest(url=self.fake.url("/%s/Tolvana.zip" % name), size=len(body),
                     sha256=hashlib.sha256(body).hexdigest())
        m.update(change)
        self.fake.routes["/%s/Tolvana.zip" % name] = (200, body)
        self.fake.routes["/%s/version.json" % name] = (
            200, json.dumps({"manifest": m, "sig": self.key.sign(m)}).encode("utf-8"))

    def make_install(self, name, key=True):
        inst = t.Install(BINARY)
        self.addCleanup(inst.close)
        inst.env["KALTO_UPDATE_URL"] = self.fake.url("/%s/version.json" % name)
        if key:
            with open(os.path.join(inst.root, "clave_actualizaciones.pub"), "w") as f:
                f.write(self.key.public_hex + "\n")
        with open(os.path.join(inst.root, "viejo.txt"), "w") as f:
            f.write("solo en la versión vieja")
        os.makedirs(os.path.join(inst.root, "web"))
        with open(os.path.join(inst.root, "web", "viejo.txt"), "w") as f:
            f.write("página vieja")
        os.makedirs(os.path.join(inst.root, "tools"))
        with open(os.path.join(inst.root, "tools", "ffmpeg"), "wb") as f:
            f.write(os.urandom(5000))
        with open(os.path.join(inst.root, "notas_para_claude.md"), "w") as f:
            f.write("mis notas")
        os.makedirs(inst.data, exist_ok=True)
        with open(os.path.join(inst.data, "mis_cosas.txt"), "w") as f:
            f.write("datos del usuario")
        return inst

    def status(self, port, token):
        return t.request(port, "GET", "/api/update", headers=[("X-Token", token)]).json()

    def action(self, port, token, body):
        return t.request(port, "POST", "/api/update", body=json.dumps(body).encode("utf-8"),
                         headers=[("X-Token", token)]).json()

    def wait_phase(self, port, token, phases, limit=CHECK_WAIT):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            s = self.status(port, token)
            if s["phase"] in phases:
                return s
            time.sleep(0.1)
        self.fail("never reached %r: %r" % (phases, s))

    def fetched(self, name):
        return sum(1 for p, _ in self.fake.seen if p == "/%s/Tolvana.zip" % name)

    def test_install_hands_over_applies_and_relaunches(self):
        body = package()
        self.publish("e2e", body)
        inst = self.make_install("e2e")
        # Left by an earlier run: an updater copy and an unpacked version.
        folder = os.path.join(inst.data, "actualizacion")
        os.makedirs(os.path.join(folder, "nuevo"))
        with open(os.path.join(folder, "tolvana"), "w") as f:
            f.write("copia anterior")
        with open(os.path.join(folder, "nuevo", "basura.txt"), "w") as f:
            f.write("de otra vez")
        kept = {"tools": tree(os.path.join(inst.root, "tools"))}
        proc, port, token = inst.start_resident()
        self.assertTrue(self.wait_phase(port, token, ("available",))["can_install"])
        kept["data"] = tree(inst.data)

        reply = self.action(port, token, {"action": "install"})
        self.assertIs(reply["ok"], True)
        self.assertEqual(reply["msg"], "Descargando…")
        s = self.wait_phase(port, token, ("installing", "error"))
        self.assertEqual(s["phase"], "installing", s)

        # The updater copy starts before the program quits; it holds no
        # descriptor of the program (the listening socket above all) and its
        # standard streams are the null device.
        updater = None
        deadline = time.monotonic() + t.WAIT
        while updater is None and time.monotonic() < deadline:
            found = processes_with(["--apply-update", inst.root])
            updater = found[0] if found else None
            time.sleep(0.02)
        self.assertIsNotNone(updater, "the updater never started")
        fds = descriptors(updater)
        self.assertFalse([l for l in fds.values() if l.startswith("socket:")], fds)
        for n in (0, 1, 2):
            self.assertEqual(fds.get(n), "/dev/null", fds)
        with open("/proc/%d/cmdline" % updater, "rb") as f:
            words = f.read().decode("utf-8").split("\0")[:-1]
        self.assertEqual(words, [os.path.join(folder, "tolvana"), "--apply-update",
                                 os.path.join(folder, "nuevo"), inst.root, str(proc.pid),
                                 "--version", "0.6.0", "--from-version", VERSION])

        # The program quits by itself; its parent (this test) does not reap
        # it, so the updater sees a zombie, which counts as ended.
        deadline = time.monotonic() + t.WAIT
        while pid_state(proc.pid) not in ("Z", None) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(pid_state(proc.pid), ("Z", None))

        # The relaunched program writes its own instance record.
        relaunched = None
        deadline = time.monotonic() + 5 * t.WAIT
        while time.monotonic() < deadline:
            try:
                with open(inst.record_path()) as f:
                    rec = json.load(f)
                if rec.get("pid") not in (None, proc.pid) and pid_state(rec["pid"]) not in ("Z", None):
                    relaunched = rec
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        self.assertIsNotNone(relaunched, "no relaunch; log: %s" % self.read_log(inst))
        self.addCleanup(os.kill, relaunched["pid"], signal.SIGKILL)
        proc.wait()

        # The files: the package in place, old-only files gone, the user's
        # folders and notes byte for byte, no backup and no unpacked copy.
        with open(os.path.join(inst.root, "marca_0.6.0.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "versión 0.6.0")
        self.assertFalse(os.path.exists(os.path.join(inst.root, "viejo.txt")))
        self.assertFalse(os.path.exists(os.path.join(inst.root, "web", "viejo.txt")))
        self.assertFalse(os.path.exists(os.path.join(inst.root, "Data")))
        self.assertFalse(os.path.exists(os.path.join(inst.root, "basura.txt")))
        with open(os.path.join(folder, "tolvana"), "rb") as f, open(BINARY, "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(tree(os.path.join(inst.root, "tools")), kept["tools"])
        now = tree(inst.data)
        for path, digest in kept["data"].items():
            if path.startswith("mis_cosas") or path.endswith(".ini"):
                self.assertEqual(now.get(path), digest, path)
        with open(os.path.join(inst.root, "notas_para_claude.md")) as f:
            self.assertEqual(f.read(), "mis notas")
        self.assertFalse(os.path.exists(os.path.join(folder, "respaldo")))
        self.assertFalse(os.path.exists(os.path.join(folder, "nuevo")))

        # The relaunched program reports the installation once, until "seen".
        port2 = relaunched["port"]
        page = t.request(port2, "GET", "/").body.decode("utf-8")
        token2 = __import__("re").search(r'"([0-9a-f]{32})"', page).group(1)
        s = self.status(port2, token2)
        self.assertEqual(s["result"]["ok"], True, self.read_log(inst))
        self.assertEqual(s["result"]["version"], "0.6.0")
        self.assertEqual(s["result"]["from"], VERSION)
        self.assertEqual(s["result"]["files"], 3)
        self.assertIn("[ACTUALIZAR] Instalada la v0.6.0 (antes v%s)" % VERSION, inst.log_text())
        self.assertIsNone(self.action(port2, token2, {"action": "seen"})["result"])
        self.assertIn("Listo: instalación limpia, 3 archivo(s)", self.read_log(inst))

    def read_log(self, inst):
        try:
            with open(os.path.join(inst.data, "actualizacion", "actualizacion.log"),
                      encoding="utf-8") as f:
                return f.read()
        except OSError:
            return "<no log>"

    def test_refused_installs_leave_the_installation_unchanged(self):
        good = package()
        self.publish("sha", good, sha256="00" * 32)
        self.publish("sintop", package("Otra"))
        self.publish("seco", good)
        self.publish("otra", good, app="otra-app")
        self.publish("sinclave", good)
        self.publish("nofirma", good)
        nofirma = json.loads(self.fake.routes["/nofirma/version.json"][1])
        del nofirma["sig"]
        self.fake.routes["/nofirma/version.json"] = (200, json.dumps(nofirma).encode("utf-8"))
        # name, key beside the program, dry run, phase after install, message, fetched
        cases = [
            ("sha", True, False, "error",
             "No se pudo actualizar: el archivo descargado no coincide con el publicado "
             "(SHA-256 distinto)", True),
            ("sintop", True, False, "error",
             "No se pudo actualizar: el paquete no trae la carpeta Tolvana", True),
            ("seco", True, True, "installing",
             "Instalando: Tolvana se cerrará y volverá a abrir en unos segundos…", True),
            ("otra", True, False, None, "Esta versión no se puede instalar desde la app", False),
            ("sinclave", False, False, None, "Esta versión no se puede instalar desde la app",
             False),
            ("nofirma", True, False, None, "Esta versión no se puede instalar desde la app",
             False),
        ]
        running = []
        for name, key, dry, *_ in cases:
            inst = self.make_install(name, key)
            if dry:
                inst.env["KALTO_UPD_DRY_RUN"] = "1"
            before = tree(inst.root)
            running.append((inst, before) + inst.start_resident())
        for (name, key, dry, phase, msg, fetched), (inst, before, proc, port, token) in zip(
                cases, running):
            with self.subTest(name=name):
                self.wait_phase(port, token, ("available", "error", "uptodate"))
                reply = self.action(port, token, {"action": "install"})
                if phase is None:
                    self.assertIs(reply["ok"], False)
                    self.assertTrue(reply["msg"].startswith(msg), reply["msg"])
                else:
                    self.assertIs(reply["ok"], True)
                    s = self.wait_phase(port, token, (phase,))
                    self.assertEqual(s["msg"], msg)
                    deadline = time.monotonic() + t.WAIT
                    while self.status(port, token)["waiting"] and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertIsNone(proc.poll())  # the program keeps running
                self.assertEqual(self.fetched(name) > 0, fetched)
                folder = os.path.join(inst.data, "actualizacion")
                self.assertFalse([n for n in os.listdir(folder) if n.endswith(".part")])
                self.assertFalse(os.path.exists(os.path.join(folder, "tolvana")))
                after = tree(inst.root)
                for path in set(before) | set(after):
                    if not path.startswith("data"):
                        self.assertEqual(after.get(path), before.get(path), path)


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    VERSION = t.build_version(BINARY)
    unittest.main(argv=[sys.argv[0], "-v"])
