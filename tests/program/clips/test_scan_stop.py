"""The clip's flash scan, the first stage of an export, through the real
program and real ffmpeg: a cancel or a quit during the scan stops it like
every other ffmpeg run, and nothing of a scan cut short is cached.

The clip is ten hours long at one picture every five seconds: made in a few
seconds, while its scan (30 frames a second of output) takes minutes. The
tests wait for the scan's ffmpeg to run before they cancel or quit, so the
stop always falls inside the scan; a scan that went on to its end would leave
its cache behind, which is what they look for.

usage: test_scan_stop.py BINARY SOURCE_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None

LONG = "2026-12-02/Manual/MRV_2026-12-02_12-00-00_larga.mp4"
KEY = "exp:vertical:" + LONG


class ScanStop(unittest.TestCase):
    def setUp(self):
        self.install = t.Install(BINARY)
        if self._testMethodName == "test_quit_during_the_scan":
            # A file where the output folder should be: a job that went on
            # past its scan would end with the folder's error, not cancelled.
            with open(self.install.env["TLV_OUT"], "w") as f:
                f.write("no es carpeta\n")
        self.clip = os.path.join(self.install.env["TLV_CLIPS"], *LONG.split("/"))
        os.makedirs(os.path.dirname(self.clip))
        subprocess.run(["ffmpeg", "-hide_banner", "-v", "error", "-y", "-f", "lavfi",
                        "-i", "testsrc2=s=64x36:r=1/5:d=36000", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", self.clip], check=True)
        self.install.write_settings("[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                                    % shutil.which("ffmpeg"))
        self.proc, self.port, self.token = self.install.start_resident()

    def tearDown(self):
        self.install.close()

    def cache(self):
        return os.path.join(self.install.data, "marcas", LONG[:-4].replace("/", "_") + ".json")

    def scans(self):
        """The pids of the ffmpeg runs that scan the clip's picture."""
        return [pid for pid, words in t.command_lines()
                if os.path.basename(words[0]) == "ffmpeg" and self.clip in words
                and "rawvideo" in words and t.process_alive(pid)]

    def export_until_scanning(self):
        """Starts the export and answers the scan's pid once it runs."""
        self.assertEqual(t.post_json(self.port, self.token, "/api/exportar",
                                     {"id": LONG, "formato": "vertical"}).json(), {"ok": True})
        deadline = time.monotonic() + t.WAIT
        while time.monotonic() < deadline:
            found = self.scans()
            if found:
                return found[0]
            job = t.wait_job(self.port, KEY, t.WAIT, until=lambda j: True)
            self.assertTrue(job["corriendo"], job)
            time.sleep(0.05)
        raise AssertionError("the scan never started")

    def test_cancel_during_the_scan(self):
        scan = self.export_until_scanning()
        self.assertEqual(t.post_json(self.port, self.token, "/api/cancelar", {"id": KEY}).json(),
                         {"ok": True, "msg": "Cancelando…"})
        job = t.wait_job(self.port, KEY, t.WAIT)
        self.assertEqual((job["etapa"], job["cancelado"]), ("Cancelado", True), job)
        self.assertFalse(t.process_alive(scan))
        self.assertFalse(os.path.exists(self.cache()))
        # The program goes on: the clip is still there to export.
        self.assertEqual(self.proc.poll(), None)

    def test_quit_during_the_scan(self):
        scan = self.export_until_scanning()
        os.kill(self.proc.pid, signal.SIGTERM)
        self.assertEqual(self.proc.wait(timeout=t.WAIT), 0)
        self.assertFalse(t.process_alive(scan))
        self.assertFalse(os.path.exists(self.cache()))
        # The job ended by itself, cancelled at its scan, before the program
        # did: it was not cut off by the exit, nor did it go on to the
        # output folder.
        self.assertIn("[TRABAJO] " + KEY + ": Cancelado\n", self.install.log_text())
        self.assertFalse(os.path.exists(self.install.record_path()))


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
