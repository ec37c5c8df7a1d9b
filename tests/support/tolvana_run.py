"""Runs the real program from a temporary install folder and speaks raw HTTP
to it; starts the fake outside services it talks to. Shared by the
program-level tests and the benchmarks."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

FIRST_PORT = 8790
PORTS = range(8790, 8810)
WAIT = 120.0  # only a bound for a hang: a busy 2-core machine can take tens of seconds


def build_version(binary):
    """The version this build states once, in the identity header it writes
    beside its bin folder (build/<preset>/generated_include)."""
    header = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(binary))),
                          "generated_include", "common", "identity.h")
    with open(header, encoding="utf-8") as f:
        for line in f:
            if "kAppVersion" in line and '"' in line:
                return line.split('"')[1]
    raise AssertionError("no version in " + header)


class Install:
    """A copy of the binary in a temporary folder, with its own data folder
    and temporary clips and output folders."""

    def __init__(self, binary):
        self.root = tempfile.mkdtemp(prefix="tlv_prog_")
        self.exe = os.path.join(self.root, "tolvana")
        shutil.copy2(binary, self.exe)
        self.data = os.path.join(self.root, "data")
        self.env = dict(os.environ)
        self.env["TLV_CLIPS"] = os.path.join(self.root, "clips")
        self.env["TLV_OUT"] = os.path.join(self.root, "salida")
        self.env["TLV_DESCARGAS"] = os.path.join(self.root, "descargas")
        self.env["HOME"] = self.root
        # The start-up's update check must never leave the machine: a closed
        # loopback port unless a test serves manifests itself.
        self.env["KALTO_UPDATE_URL"] = "http://127.0.0.1:9/version.json"
        # No ffmpeg and no browser: routes answer as without their tools, and
        # showing the window starts nothing.
        self.env["PATH"] = os.path.join(self.root, "sin-programas")
        # The tool downloads never leave this machine: their hosts go to a
        # closed loopback port unless a test maps them to a fake server.
        self.env["TLV_TEST_HOSTS"] = "www.gyan.dev=127.0.0.1:9,github.com=127.0.0.1:9"
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.procs = []

    def write_settings(self, text):
        """The program's settings file, written before it starts."""
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "tolvana.ini"), "w", encoding="utf-8") as f:
            f.write(text)

    def make_clips(self, source, *options):
        """The generated recorder clips folder (tests/fixtures/make_clips.py)."""
        subprocess.run([sys.executable, os.path.join(source, "tests", "fixtures", "make_clips.py"),
                        self.env["TLV_CLIPS"], *options], check=True, capture_output=True)

    def start(self, *args):
        p = subprocess.Popen([self.exe, *args], cwd=self.root, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.procs.append(p)
        return p

    def record_path(self):
        return os.path.join(self.data, "instancia.json")

    def wait_record(self, proc):
        """The instance record of `proc` once it is written."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                with open(self.record_path(), "rb") as f:
                    rec = json.loads(f.read())
                if rec.get("pid") == proc.pid:
                    return rec
            except (OSError, ValueError):
                pass
            if proc.poll() is not None:
                raise AssertionError("the program ended early: %r" % proc.returncode)
            time.sleep(0.05)
        raise AssertionError("no instance record")

    def start_resident(self):
        """Starts the program without window and icon; answers the process,
        its port and the token of its page."""
        import re
        proc = self.start("--no-window", "--no-tray")
        port = self.wait_record(proc)["port"]
        page = request(port, "GET", "/").body.decode("utf-8")
        return proc, port, re.search(r'"([0-9a-f]{32})"', page).group(1)

    def log_text(self):
        try:
            with open(os.path.join(self.data, "tolvana.log"), encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            for s in (p.stdout, p.stderr):
                if s:
                    s.close()
        shutil.rmtree(self.root, ignore_errors=True)


class FakePeer:
    """The fake outside services (tlv_fake_peer) on one loopback port, over
    TLS with a certificate for each of `names`, answering the scripted
    `routes`; each request it gets is a line of its record."""

    def __init__(self, program, names, routes, folder):
        script = os.path.join(folder, "routes.json")
        with open(script, "w", encoding="utf-8") as f:
            json.dump(routes, f)
        self.names = list(names)
        self.record = os.path.join(folder, "got.jsonl")
        args = [program, "--tls", "valid"]
        for name in self.names:
            args += ["--name", name]
        self.proc = subprocess.Popen(args + ["--script", script, "--record", self.record],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])
        self.ca = self.proc.stdout.readline().split(" ", 1)[1].strip()

    def serve(self, install):
        """Sends the install's calls to every name here, trusting the peer."""
        install.env["TLV_TEST_HOSTS"] = ",".join(
            "%s=127.0.0.1:%d" % (name, self.port) for name in self.names)
        install.env["TLV_TEST_CA"] = self.ca

    def got(self):
        """The requests recorded so far, oldest first (a line still being
        written is not one yet)."""
        try:
            with open(self.record, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.split("\n")[:-1]]

    def release(self):
        """Lets every held reply go."""
        self.proc.stdin.write("release\n")
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()


def post_json(port, token, target, body):
    """An action with the page's token; answers the reply."""
    data = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
    return request(port, "POST", target, body=data, headers=[("X-Token", token)])


def wait_job(port, key, limit, until=lambda job: not job["corriendo"]):
    """The job's entry in "/api/trabajos" once `until` holds (by default: it
    ended); `limit` only bounds a hang."""
    deadline = time.monotonic() + limit
    job = None
    while time.monotonic() < deadline:
        job = next((j for j in request(port, "GET", "/api/trabajos").json() if j["id"] == key),
                   None)
        if job is not None and until(job):
            return job
        time.sleep(0.2)
    raise AssertionError("the job %s never got there: %r" % (key, job))


def raw(port, data, timeout=WAIT, read=True):
    """Sends bytes and answers everything the server sent until it closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if not read:
            return b""
        chunks = []
        while True:
            try:
                b = s.recv(65536)
            except ConnectionResetError:
                break
            if not b:
                break
            chunks.append(b)
        return b"".join(chunks)


class Reply:
    def __init__(self, data):
        self.raw = data
        at = 0
        while True:
            end = data.index(b"\r\n\r\n", at)
            head = data[at:end].decode("latin-1").split("\r\n")
            self.status = int(head[0].split(" ")[1])
            self.version = head[0].split(" ")[0]
            self.headers = []
            for line in head[1:]:
                name, _, value = line.partition(":")
                self.headers.append((name.strip().lower(), value.strip()))
            at = end + 4
            if self.status >= 200:
                break
        rest = data[at:]
        if self.header("transfer-encoding") == "chunked":
            body = b""
            p = 0
            while True:
                eol = rest.index(b"\r\n", p)
                n = int(rest[p:eol], 16)
                if n == 0:
                    break
                body += rest[eol + 2:eol + 2 + n]
                p = eol + 2 + n + 2
            self.body = body
        else:
            self.body = rest

    def header(self, name):
        for n, v in self.headers:
            if n == name:
                return v
        return None

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def request(port, method, target, body=b"", headers=(), version="1.1", host=None):
    host = host if host is not None else "127.0.0.1:%d" % port
    lines = ["%s %s HTTP/%s" % (method, target, version)]
    if host != "":
        lines.append("Host: " + host)
    lines.append("Connection: close")
    lines += ["%s: %s" % h for h in headers]
    if body or method == "POST":
        lines.append("Content-Length: %d" % len(body))
    data = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body
    return Reply(raw(port, data))


def _socket():
    # Lingering old connections do not make a port taken, for the program
    # neither: only a listener does.
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    return s


def free_ports():
    """The ports of the range that nobody listens on right now."""
    out = []
    for p in PORTS:
        s = _socket()
        try:
            s.bind(("127.0.0.1", p))
            out.append(p)
        except OSError:
            pass
        finally:
            s.close()
    return out


def hold(port):
    """A listening socket on the port, or None when it is taken already."""
    s = _socket()
    try:
        s.bind(("127.0.0.1", port))
        s.listen(8)
        return s
    except OSError:
        s.close()
        return None


class FakeCopy:
    """A stand-in for a running copy on a loopback port: answers every GET
    with `reply` and keeps the request lines it saw."""

    def __init__(self, reply):
        import threading
        self.reply = reply
        self.paths = []
        self.sock = None
        for p in range(8900, 8990):
            s = hold(p)
            if s:
                self.sock, self.port = s, p
                break
        if not self.sock:
            raise AssertionError("no free port for the fake copy")
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    b = conn.recv(4096)
                    if not b:
                        break
                    data += b
                line = data.split(b"\r\n", 1)[0].decode("latin-1")
                self.paths.append(line)
                conn.sendall(self.reply)

    def close(self):
        self.sock.close()


def process_alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def command_lines():
    """(pid, the words of its command line) for every process that can be read."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().decode("utf-8", "replace").split("\0")
        except OSError:
            continue
        yield int(entry), words


def ffmpeg_of(root):
    """The pids of the ffmpeg processes that work on files under `root`."""
    return [pid for pid, words in command_lines()
            if os.path.basename(words[0]) == "ffmpeg" and any(root in w for w in words)
            and process_alive(pid)]


def settings_answer(reply):
    """A settings save's own answer: its reply without the stored settings
    that every save's reply carries for the page."""
    body = reply.json()
    body.pop("ajustes", None)
    return body
