"""The update state file "actualizacion/estado.json" on a full disk.

The program runs in a mount namespace of its own where its "actualizacion"
folder is a small tmpfs that holds the state file and is otherwise full. A
change of the state (putting the offered version aside) needs one page more
than the old file: the old file must stay as it was, whole, rather than be
cut or emptied.

usage: test_state_disk.py BINARY
"""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
PAGE = 4096


def namespace_command():
    """The command that gives a program a mount namespace of its own, or
    None where this machine allows none."""
    if shutil.which("unshare") is None:
        return None
    command = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-current-user"])
    probe = subprocess.run(command + ["sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt || "
                                      "mount -t tmpfs -o size=64k tmpfs /tmp"],
                           capture_output=True)
    return command if probe.returncode == 0 else None


def state_bytes():
    """A compact state of exactly one page whose change to "dismissed" makes
    it longer."""
    record = {"last_check": int(time.time()), "latest": {"version": "9.9.9", "notas": ""},
              "dismissed": None}
    text = json.dumps(record, separators=(",", ":"))
    record["latest"]["notas"] = "n" * (PAGE - len(text))
    data = json.dumps(record, separators=(",", ":")).encode("utf-8")
    assert len(data) == PAGE
    return data


class FullUpdateDisk(unittest.TestCase):
    def setUp(self):
        self.command = namespace_command()
        if self.command is None:
            self.skipTest("no mount namespace on this machine")
        self.install = t.Install(BINARY)
        self.install.write_settings("[general]\r\nbuscar_actualizaciones = no\r\n")

    def tearDown(self):
        self.install.close()

    def test_a_change_that_does_not_fit_keeps_the_old_file(self):
        folder = os.path.join(self.install.data, "actualizacion")
        os.makedirs(folder)
        old = state_bytes()
        staged = os.path.join(self.install.root, "estado.json")
        with open(staged, "wb") as f:
            f.write(old)
        mount = os.path.join(self.install.root, "montar")
        with open(mount, "w") as f:
            f.write("#!/bin/sh\nmount -t tmpfs -o size=64k tmpfs '%s' || exit 97\n"
                    "cp '%s' '%s/estado.json' || exit 97\n"
                    "dd if=/dev/zero of='%s/relleno' bs=4096 2>/dev/null\n"
                    "PATH=$TLV_PATH\nexec \"$@\"\n" % (folder, staged, folder, folder))
        wrapper = os.path.join(self.install.root, "con-disco")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nTLV_PATH=$PATH\nexport TLV_PATH\n"
                    "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nexec %s '%s' '%s' \"$@\"\n"
                    % (" ".join(self.command), mount, self.install.exe))
        for script in (mount, wrapper):
            os.chmod(script, 0o755)
        real = self.install.exe
        self.install.exe = wrapper
        try:
            proc, port, token = self.install.start_resident()
        finally:
            self.install.exe = real
        # The file as the program sees it, through its own mount namespace.
        seen = "/proc/%d/root%s" % (proc.pid, os.path.join(folder, "estado.json"))
        try:
            with open(seen, "rb") as f:
                self.assertEqual(f.read(), old)
        except PermissionError:
            self.skipTest("the program's mount namespace cannot be looked into")
        status = t.post_json(port, token, "/api/update", {"action": "dismiss"}).json()
        self.assertIn("phase", status)
        with open(seen, "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual([n for n in os.listdir(os.path.dirname(seen))
                          if n not in ("estado.json", "relleno")], [])


if __name__ == "__main__":
    BINARY = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
