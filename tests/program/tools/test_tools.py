"""The ffmpeg download through the real program: the page's POST
"/api/ffmpeg" starts the job, the fake sources (the first busy, the second
with a build) are reached over TLS through the test seam, and
"/api/estado" reports the download while it runs and the new ffmpeg after.
The installed "ffmpeg" is a small script that runs the real one.

usage: test_tools.py BINARY FAKE_PEER
"""
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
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
        routes = {"routes": [
            # Busy, and held until the test has seen the download running.
            {"method": "GET", "path": FIRST, "status": 503, "body": "ocupado", "hold": True},
            {"method": "GET", "path": SECOND, "status": 200, "body_file": build},
        ]}
        cls.peer = t.FakePeer(PEER, ["www.gyan.dev", "github.com"], routes, work)
        cls.peer.serve(cls.install)
        env = cls.install.env
        # No ffmpeg on the search path; only the zip reader the job unpacks with.
        tools = os.path.join(cls.install.root, "programas")
        os.makedirs(tools)
        os.symlink(shutil.which("bsdtar"), os.path.join(tools, "bsdtar"))
        env["PATH"] = tools
        cls.proc, cls.port, cls.token = cls.install.start_resident()

    @classmethod
    def tearDownClass(cls):
        cls.install.close()
        cls.peer.close()

    def status(self):
        return t.request(self.port, "GET", "/api/estado").json()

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
        self.peer.release()

        job = t.wait_job(self.port, "ffmpeg", JOB_WAIT)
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

        self.assertEqual([g["target"] for g in self.peer.got()], [FIRST, SECOND])


if __name__ == "__main__":
    BINARY, PEER = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
