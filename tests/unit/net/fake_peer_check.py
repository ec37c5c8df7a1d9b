#!/usr/bin/env python3
"""The fake peer as a process: scripted reply over TLS with the test CA, and
the record of what it received."""
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile

peer = sys.argv[1]
with tempfile.TemporaryDirectory() as tmp:
    script = os.path.join(tmp, "routes.json")
    record = os.path.join(tmp, "got.jsonl")
    with open(script, "w") as f:
        json.dump({"routes": [{"method": "POST", "path": "/v1/eco", "status": 201,
                               "headers": [["Content-Type", "application/json"]],
                               "body": "{\"ok\":true}", "chunked": True, "chunk_size": 3}]}, f)
    proc = subprocess.Popen([peer, "--tls", "valid", "--name", "peer.ejemplo.test",
                             "--script", script, "--record", record],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline().split()[1])
        ca = proc.stdout.readline().split(" ", 1)[1].strip()
        ctx = ssl.create_default_context(cafile=ca)
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=60)
        conn.request("POST", "/v1/eco?x=1", body=b"hola", headers={"X-Uno": "1"})
        resp = conn.getresponse()
        assert resp.status == 201, resp.status
        assert resp.read() == b'{"ok":true}'
        assert resp.getheader("Transfer-Encoding") == "chunked"
        conn.close()
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=60)
        conn.request("GET", "/otra")
        assert conn.getresponse().status == 404
        conn.close()
    finally:
        proc.stdin.close()
        proc.wait(timeout=60)
    assert proc.returncode == 0, proc.returncode
    with open(record) as f:
        got = [json.loads(line) for line in f]
    assert [g["target"] for g in got] == ["/v1/eco?x=1", "/otra"], got
    assert got[0]["method"] == "POST" and got[0]["body"] == "hola" and got[0]["complete"]
    assert ["X-Uno", "1"] in got[0]["headers"], got[0]["headers"]
print("ok")
