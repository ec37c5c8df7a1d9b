"""Another installation on the port that our stale instance record names.

After a crash our "instancia.json" still names port P, and since then a copy
of another installation (another install folder) took P. Starting again must
start this installation on another port, log why, and never ask the other
installation to show its window. A copy too old to name its installation
counts as ours only while the process our record names still runs; every
refusal to start is logged.

usage: test_other_install.py BINARY
"""
import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def version_reply(body):
    data = json.dumps(body).encode("utf-8")
    return (b"HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            b"Content-Length: %d\r\n\r\n" % len(data)) + data


class OtherInstallation(unittest.TestCase):
    def setUp(self):
        self.mine = t.Install(BINARY)
        self.mine.write_settings("[general]\r\nbuscar_actualizaciones = no\r\n")
        self.others = []

    def tearDown(self):
        for other in self.others:
            other.close()
        self.mine.close()

    def stale_record(self, port, pid):
        os.makedirs(self.mine.data, exist_ok=True)
        with open(self.mine.record_path(), "w") as f:
            f.write(json.dumps({"port": port, "pid": pid, "version": "0.5.27"},
                               separators=(",", ":")))

    def fake(self, body):
        fake = t.FakeCopy(version_reply(body))
        self.others.append(fake)
        return fake

    def assert_starts_beside(self, port):
        proc, my_port, _ = self.mine.start_resident()
        self.assertNotEqual(my_port, port)
        self.assertIn("Otra instalación de Tolvana responde en el puerto %d" % port,
                      self.mine.log_text())
        mine = t.request(my_port, "GET", "/api/version").json()
        self.assertEqual(mine["app"], "tolvana")
        return mine

    def test_a_real_copy_of_another_installation(self):
        other = t.Install(BINARY)
        self.others.append(other)
        other.write_settings("[general]\r\nbuscar_actualizaciones = no\r\n")
        other_proc, other_port, _ = other.start_resident()
        self.stale_record(other_port, dead_pid())
        mine = self.assert_starts_beside(other_port)
        theirs = t.request(other_port, "GET", "/api/version").json()
        self.assertRegex(mine["instalacion"], "^[0-9a-f]{16}$")
        self.assertNotEqual(mine["instalacion"], theirs["instalacion"])
        self.assertIsNone(other_proc.poll())

    def test_never_asks_another_installation_to_show_itself(self):
        fake = self.fake({"version": "0.5.27", "app": "tolvana", "instalacion": "0" * 16})
        # Even with the process our record names running: the answer names
        # the installation, and it is not ours.
        self.stale_record(fake.port, os.getpid())
        self.assert_starts_beside(fake.port)
        self.assertEqual(fake.paths, ["GET /api/version HTTP/1.0"])

    def test_an_old_copy_after_a_crash(self):
        fake = self.fake({"version": "0.5.20", "app": "tolvana"})
        self.stale_record(fake.port, dead_pid())
        self.assert_starts_beside(fake.port)
        self.assertEqual(fake.paths, ["GET /api/version HTTP/1.0"])

    def test_an_old_copy_that_our_record_names(self):
        # The process that our record names runs: the copy that answers
        # there is taken for ours, and this start hands over to it, saying so.
        fake = self.fake({"version": "0.5.27", "app": "tolvana"})
        self.stale_record(fake.port, os.getpid())
        proc = self.mine.start("--no-window", "--no-tray")
        self.assertEqual(proc.wait(timeout=t.WAIT), 0)
        self.assertEqual(fake.paths, ["GET /api/version HTTP/1.0", "GET /api/show HTTP/1.0"])
        self.assertIn("Otra copia de esta instalación ya está abierta en el puerto %d: esta no "
                      "arranca" % fake.port, self.mine.log_text())
        with open(self.mine.record_path()) as f:
            self.assertEqual(json.load(f)["port"], fake.port)

    def test_our_own_copy_is_handed_over_to_with_a_log_line(self):
        proc, port, _ = self.mine.start_resident()
        again = self.mine.start("--no-window", "--no-tray", "--startup")
        self.assertEqual(again.wait(timeout=t.WAIT), 0)
        self.assertIn("Otra copia de esta instalación ya está abierta en el puerto %d: esta no "
                      "arranca" % port, self.mine.log_text())
        self.assertIsNone(proc.poll())


if __name__ == "__main__":
    BINARY = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
