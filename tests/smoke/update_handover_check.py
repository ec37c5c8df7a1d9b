#!/usr/bin/env python3
"""The Windows self-update hand-over with the real Tolvana.exe under wine: a
copy in a fresh install folder checks a manifest signed for this run (served
with the package by a fake update server on 127.0.0.1), installs it, copies
itself into data\\actualizacion, starts that copy detached on the apply step
and quits; the copy waits for the old process, swaps the files and starts
the installed program again, which reports the result. Only loopback
traffic; every program started here is ended before the check returns."""
import argparse
import hashlib
import http.client
import http.server
import io
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

SKIP = 77
DEADLINE = 180.0  # wine start-up on a loaded 2-core machine can be slow


def request(port, method, path, body=None, token=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE)
    headers = {"Content-Type": "application/json"}
    if token:
        headers["X-Token"] = token
    try:
        conn.request(method, path, body=body, headers=headers)
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def token_of(port):
    _, page = request(port, "GET", "/")
    found = re.findall(rb'TLV_TOKEN\s*=\s*"([0-9a-f]{32})"', page) or re.findall(
        rb"(?<![0-9a-f])[0-9a-f]{32}(?![0-9a-f])", page)
    return found[0].decode()


def update(port, token, body=None):
    if body is None:
        return json.loads(request(port, "GET", "/api/update", token=token)[1])
    return json.loads(request(port, "POST", "/api/update", json.dumps(body).encode(), token)[1])


class Key:
    """An Ed25519 key made with the openssl command; signs canonical JSON."""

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
        return subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", self.pem,
                               "-in", message], check=True, capture_output=True).stdout.hex()


def serve(routes):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            status, body = routes.get(self.path, (404, b"no hay nada"))
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except ConnectionError:
                pass

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def read_record(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def answers(port):
    """True while something accepts connections on the loopback port."""
    try:
        socket.create_connection(("127.0.0.1", port), timeout=DEADLINE).close()
        return True
    except OSError:
        return False


def wait_for(what, test, limit=DEADLINE):
    start = time.monotonic()
    while time.monotonic() - start < limit:
        got = test()
        if got:
            return got
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--server", choices=["present", "absent"], required=True)
    a = ap.parse_args()
    if a.server == "absent" or shutil.which("openssl") is None:
        print("skipped: no local server in this build, or no openssl command")
        return SKIP

    os.makedirs(a.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix="handover-", dir=a.work)
    install = os.path.join(work, "Tolvana")
    os.makedirs(os.path.join(install, "data"))
    exe_name = os.path.basename(a.exe)
    shutil.copy2(a.exe, os.path.join(install, exe_name))
    key = Key(work)
    with open(os.path.join(install, "clave_actualizaciones.pub"), "w") as f:
        f.write(key.public_hex + "\n")
    with open(os.path.join(install, "viejo.txt"), "w") as f:
        f.write("solo en la vieja")
    os.makedirs(os.path.join(install, "tools"))
    with open(os.path.join(install, "tools", "ffmpeg.exe"), "wb") as f:
        f.write(b"herramienta")
    with open(os.path.join(install, "data", "tolvana.ini"), "w", encoding="utf-8") as f:
        f.write("[general]\nbuscar_actualizaciones = no\n")

    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(a.exe, "Tolvana/" + exe_name)
        z.writestr("Tolvana/marca_0.6.0.txt", "nueva")
    body = buf.getvalue()
    routes = {}
    server = serve(routes)
    base = "http://127.0.0.1:%d" % server.server_address[1]
    manifest = {"app": "tolvana", "version": "0.6.0", "url": base + "/Tolvana.zip",
                "size": len(body), "sha256": hashlib.sha256(body).hexdigest()}
    routes["/Tolvana.zip"] = (200, body)
    routes["/version.json"] = (200, json.dumps({"manifest": manifest,
                                                 "sig": key.sign(manifest)}).encode())

    env = dict(os.environ)
    env["KALTO_UPDATE_URL"] = base + "/version.json"
    for name, sub in (("TLV_CLIPS", "clips"), ("TLV_OUT", "salida"), ("TLV_DESCARGAS", "descargas")):
        os.makedirs(os.path.join(work, sub))
        env[name] = os.path.join(work, sub)
    record = os.path.join(install, "data", "instancia.json")
    log = open(os.path.join(work, "wine-output.txt"), "wb")
    proc = subprocess.Popen([a.emulator, os.path.join(install, exe_name), "--no-window", "--no-tray"],
                            cwd=install, env=env, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT)
    relaunched = None
    try:
        first = wait_for("the instance record", lambda: read_record(record))
        port = int(first["port"])
        token = token_of(port)
        update(port, token, {"action": "check"})
        status = wait_for("the check", lambda: (lambda s: s if s["phase"] not in (
            "idle", "checking") else None)(update(port, token)))
        print("after the check:", status["phase"], status["msg"], status["can_install"])
        if status["phase"] != "available" or not status["can_install"]:
            return 1
        reply = update(port, token, {"action": "install"})
        print("install:", reply.get("ok"), reply.get("msg"))
        if reply.get("ok") is not True:
            return 1
        # The old program quits on its own after the hand-over.
        proc.wait(timeout=DEADLINE)
        print("the old program ended with code", proc.returncode)
        relaunched = wait_for("the relaunch", lambda: (lambda r: r if r and r.get(
            "pid") != first["pid"] else None)(read_record(record)))
        port = int(relaunched["port"])
        token = wait_for("the relaunched page", lambda: token_of(port))
        result = update(port, token)["result"]
        print("result:", result)
        folder = os.path.join(install, "data", "actualizacion")
        with open(os.path.join(folder, "actualizacion.log"), encoding="utf-8") as f:
            print(f.read())
        checks = [
            result and result.get("ok") is True and result.get("version") == "0.6.0",
            os.path.exists(os.path.join(install, "marca_0.6.0.txt")),
            not os.path.exists(os.path.join(install, "viejo.txt")),
            open(os.path.join(install, "tools", "ffmpeg.exe"), "rb").read() == b"herramienta",
            os.path.exists(os.path.join(folder, exe_name)),
            not os.path.exists(os.path.join(folder, "respaldo")),
            not os.path.exists(os.path.join(folder, "nuevo")),
        ]
        print("checks:", checks)
        return 0 if all(checks) else 1
    finally:
        for rec in (relaunched,):
            if rec:
                try:
                    port = int(rec["port"])
                    request(port, "POST", "/api/salir", b"{}", token_of(port))
                    # Its files go once it has stopped serving.
                    wait_for("the relaunched program's end", lambda: not answers(port))
                except (OSError, ValueError, IndexError, AssertionError):
                    pass
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
