#!/usr/bin/env python3
"""Resident start of the real Tolvana.exe under wine: a copy in a fresh
install folder starts with --no-window --no-tray (or, with --tray, with its
notification-area icon), writes its instance record,
answers GET /api/version on 127.0.0.1 and ends through POST /api/salir.
Only loopback traffic; the program is killed if it outlives the check."""
import argparse
import http.client
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
DEADLINE = 180.0  # wine start-up on a loaded 2-core machine can be slow


def request(port, method, path, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--server", choices=["present", "absent"], required=True)
    ap.add_argument("--tray", action="store_true", help="start with the notification-area icon")
    a = ap.parse_args()
    if a.server == "absent":
        print("skipped: this build has no local server yet (no http module)")
        return SKIP

    os.makedirs(a.work, exist_ok=True)
    install = tempfile.mkdtemp(prefix="install-", dir=a.work)
    exe = os.path.join(install, os.path.basename(a.exe))
    shutil.copy2(a.exe, exe)
    record = os.path.join(install, "data", "instancia.json")
    # No update check: the program must not reach past the loopback here.
    os.makedirs(os.path.join(install, "data"))
    with open(os.path.join(install, "data", "tolvana.ini"), "w", encoding="utf-8") as f:
        f.write("[general]\nbuscar_actualizaciones = no\n")
    env = dict(os.environ)
    env["KALTO_UPDATE_URL"] = "http://127.0.0.1:9/manifest.json"
    for name, sub in (("TLV_CLIPS", "clips"), ("TLV_OUT", "salida"), ("TLV_DESCARGAS", "descargas")):
        path = os.path.join(install, sub)
        os.makedirs(path)
        env[name] = path
    log = open(os.path.join(install, "wine-output.txt"), "wb")
    flags = ["--no-window"] if a.tray else ["--no-window", "--no-tray"]
    proc = subprocess.Popen([a.emulator, exe, *flags], cwd=install, env=env,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        start = time.monotonic()
        info = None
        while time.monotonic() - start < DEADLINE:
            if os.path.exists(record):
                try:
                    with open(record, encoding="utf-8") as f:
                        info = json.load(f)
                    break
                except ValueError:
                    pass  # being replaced right now; read again
            if proc.poll() is not None:
                print(f"program ended (code {proc.returncode}) without an instance record")
                return 1
            time.sleep(0.2)
        if info is None:
            print("no instance record within the deadline")
            return 1
        port = int(info["port"])
        print(f"instance record: {info}")
        if not 8790 <= port <= 8809 or info.get("version") != a.version:
            print("unexpected instance record")
            return 1

        status, body = request(port, "GET", "/api/version")
        answer = json.loads(body)
        print(f"GET /api/version -> {status} {answer}")
        if status != 200 or answer.get("version") != a.version or answer.get("app") != "tolvana":
            return 1

        # The session token is only in the served page; every action needs it.
        status, page = request(port, "GET", "/")
        tokens = re.findall(rb'TLV_TOKEN\s*=\s*"([0-9a-f]{32})"', page) or list(
            dict.fromkeys(re.findall(rb"(?<![0-9a-f])[0-9a-f]{32}(?![0-9a-f])", page)))
        quit_status = None
        for token in tokens:
            quit_status, body = request(port, "POST", "/api/salir", b"{}",
                                        {"X-Token": token.decode(), "Content-Type": "application/json"})
            if quit_status != 403:
                break
        print(f"POST /api/salir -> {quit_status}")
        if quit_status != 200:
            return 1
        try:
            proc.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            print("program still running after /api/salir")
            return 1
        print(f"program ended with code {proc.returncode}")
        return 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        log.close()
        shutil.rmtree(install, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
