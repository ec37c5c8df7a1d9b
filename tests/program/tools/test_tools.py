"""The ffmpeg download through the real program: the page's POST
"/api/ffmpeg" starts the job, the fake sources (the first busy, the second
with a build) are reached over TLS through the test seam, and
"/api/estado" reports the download while it runs and the new ffmpeg after.
The installed "ffmpeg" is a small script that runs the real one.

usage: test_tools.py BINARY FAKE_PEER
"""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
import tolvana_run as t  # noqa: E402

BINARY = None
PEER = None
FIRST = "/ffmpeg/builds/ffmpeg-release-essentials.zip"
SECOND = "/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-win64-gpl.zip"
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed


def wrapper(real):
    return "#!/bin/sh\nexec '%s' \"$@\"\n" % real


def make_build(path):
    """A build as the real ones are laid out, with scripts that run the
    system's ffmpeg and ffprobe, padded past the 10 MiB a build must have."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name in ("ffmpeg", "ffprobe"):
            info = zipfile.ZipInfo("ffmpeg-master-latest-win64-gpl/bin/" + name)
            info.external_attr = 0o100755 << 16
            z.writestr(info, wrapper(shutil.which(name)))
        z.writestr("ffmpeg-master-latest-win64-gpl/LICENSE.txt", "GPL")
        z.writestr("ffmpeg-master-latest-win64-gpl/doc/relleno.bin", b"\0" * (11 << 20))


class FfmpegDownload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.install = t.Install(BINARY)
        work = os.path.join(cls.install.root, "peer")
        os.makedirs(work)
        build = os.path.join(work, "build.zip")
        make_build(build)
        routes = os.path.join(work, "routes.json")
        with open(routes, "w") as f:
            json.dump({"routes": [
                # Busy, and slow to say so: the download is seen running.
                {"method": "GET", "path": FIRST, "status": 503, "body": "ocupado",
                 "delay_ms": 1500},
                {"method": "GET", "path": SECOND, "status": 200, "body_file": build},
            ]}, f)
        cls.record = os.path.join(work, "got.jsonl")
        cls.peer = subprocess.Popen([PEER, "--tls", "valid", "--name", "www.gyan.dev",
                                     "--name", "github.com", "--script", routes,
                                     "--record", cls.record],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = int(cls.peer.stdout.readline().split()[1])
        ca = cls.peer.stdout.readline().split(" ", 1)[1].strip()
        env = cls.install.env
        env["TLV_TEST_HOSTS"] = "www.gyan.dev=127.0.0.1:%d,github.com=127.0.0.1:%d" % (port, port)
        env["TLV_TEST_CA"] = ca
        # No ffmpeg on the search path; only the zip reader the job unpacks with.
        tools = os.path.join(cls.install.root, "programas")
        os.makedirs(tools)
        os.symlink(shutil.which("bsdtar"), os.path.join(tools, "bsdtar"))
        env["PATH"] = tools
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()
        cls.peer.stdin.close()
        cls.peer.wait(timeout=60)
        cls.peer.stdout.close()

    def status(self):
        return t.request(self.port, "GET", "/api/estado").json()

    def job(self, key):
        jobs = t.request(self.port, "GET", "/api/trabajos").json()
        return next((j for j in jobs if j["id"] == key), None)

    def test_download_installs_ffmpeg(self):
        before = self.status()
        self.assertIsNone(before["ffmpeg"])
        self.assertFalse(before["ffmpeg_descargando"])

        reply = t.request(self.port, "POST", "/api/ffmpeg", body=b"{}",
                          headers=[("X-Token", self.token)]).json()
        self.assertEqual(reply, {"ok": True})
        self.assertTrue(self.status()["ffmpeg_descargando"])
        again = t.request(self.port, "POST", "/api/ffmpeg", body=b"{}",
                          headers=[("X-Token", self.token)]).json()
        self.assertEqual(again, {"ok": False, "msg": "Ya se está haciendo"})

        deadline = time.monotonic() + JOB_WAIT
        job = self.job("ffmpeg")
        while job["corriendo"] and time.monotonic() < deadline:
            time.sleep(0.2)
            job = self.job("ffmpeg")
        installed = os.path.join(self.install.root, "tools", "ffmpeg", "ffmpeg")
        self.assertEqual(job["etapa"], "Listo", job)
        self.assertEqual(job["nombre"], "Descargar ffmpeg")
        self.assertEqual(job["salida"], installed)

        after = self.status()
        self.assertEqual(after["ffmpeg"], installed)
        self.assertFalse(after["ffmpeg_descargando"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.install.root, "tools"))), ["ffmpeg"])
        self.assertEqual(sorted(os.listdir(os.path.dirname(installed))),
                         ["LICENSE.txt", "ffmpeg", "ffprobe"])
        version = subprocess.run([installed, "-version"], capture_output=True, text=True)
        self.assertTrue(version.stdout.startswith("ffmpeg version"), version.stdout[:200])
        self.assertIn("[FFMPEG] descargado en tools\\ffmpeg", self.install.log_text())

        with open(self.record) as f:
            got = [json.loads(line) for line in f]
        self.assertEqual([g["target"] for g in got], [FIRST, SECOND])


if __name__ == "__main__":
    BINARY, PEER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
