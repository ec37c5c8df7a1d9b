"""Archiving where the recorder's sidecar cannot be written, through the real
program: it runs in a mount namespace of its own, where one day's category
folder is a read-only disk and another's a full one. Every archive and
un-archive there answers "ok" false with the folder and the cause, and the
sidecar reads back as it was; beside them, on a folder that can be written
(and through a linked sidecar), every reply is "ok" true and the sidecar
reads back with the new state.

usage: test_archive_disks.py BINARY SOURCE_DIR
"""
import json
import os
import random
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None

READ_ONLY = ("No se puede guardar en la carpeta %s: es de solo lectura o no hay permiso para "
             "escribir en ella")
NO_ROOM = "No hay espacio libre en el disco de %s"
DONE = {True: "Archivado en Mirvo: ya no se borrará solo", False: "Ya no está archivado"}
FAILED = {True: "No se pudo archivar: ", False: "No se pudo quitar el archivado: "}


def namespace_command():
    """The command that gives a program a mount namespace of its own, or
    None where this machine allows none."""
    command = ["unshare", "--mount"] + ([] if os.geteuid() == 0 else ["--map-current-user"])
    if shutil.which("unshare") is None:
        return None
    probe = subprocess.run(command + ["sh", "-c", "mount -t tmpfs -o size=64k tmpfs /mnt || "
                                      "mount -t tmpfs -o size=64k tmpfs /tmp"],
                           capture_output=True)
    return command if probe.returncode == 0 else None


def sidecar_bytes(archived, rng):
    """A recorder sidecar with numbers no double holds, in the recorder's
    own layout, with "archivado" at a random place."""
    members = ['"version":3', '"uid":%d' % rng.randrange(2 ** 63, 2 ** 64),
               '"kills":[{"t":%d.50,"id":76561198%09d}]' % (rng.randrange(60), rng.randrange(10 ** 9)),
               '"z":1.0e300']
    members.insert(rng.randrange(len(members) + 1), '"archivado":%s' % ("true" if archived else "false"))
    return ("{" + ",".join(members) + "}").encode("utf-8")


class ArchiveOnDisks(unittest.TestCase):
    def setUp(self):
        self.command = namespace_command()
        if self.command is None:
            self.skipTest("no mount namespace on this machine")
        self.install = t.Install(BINARY)
        self.clips = self.install.env["TLV_CLIPS"]
        self.rng = random.Random(66)

    def tearDown(self):
        self.install.close()

    def clip(self, day, name, archived, stage=None):
        """A clip and its sidecar, written into `stage` (copied onto a disk
        at start) or into the clips folder itself; answers (id, folder,
        sidecar bytes)."""
        folder = os.path.join(self.clips, day, "Bajas")
        where = stage or folder
        os.makedirs(where, exist_ok=True)
        with open(os.path.join(where, name + ".mp4"), "wb") as f:
            f.write(b"\0" * 1024)
        data = sidecar_bytes(archived, self.rng)
        with open(os.path.join(where, name + ".json"), "wb") as f:
            f.write(data)
        return day + "/Bajas/" + name + ".mp4", folder, data

    def start_with_disks(self, read_only, full):
        """Starts the program with the staged folders `read_only` and `full`
        ({folder: stage}) each on a tmpfs of its own: the first remounted
        read-only, the second filled to its last block."""
        os.makedirs(self.install.data, exist_ok=True)
        mount = os.path.join(self.install.root, "montar")
        lines = ["#!/bin/sh", "set -e"]
        for folder, stage in read_only.items():
            os.makedirs(folder, exist_ok=True)
            lines += ["mount -t tmpfs -o size=256k tmpfs '%s'" % folder,
                      "cp -a '%s'/. '%s'/" % (stage, folder),
                      "mount -o remount,ro '%s'" % folder]
        for folder, stage in full.items():
            os.makedirs(folder, exist_ok=True)
            lines += ["mount -t tmpfs -o size=64k tmpfs '%s'" % folder,
                      "cp -a '%s'/. '%s'/" % (stage, folder),
                      "dd if=/dev/zero of='%s/relleno' bs=4096 2>/dev/null || true" % folder]
        # The program keeps its own PATH; only the mounting needs the system's.
        lines += ["PATH=$TLV_PATH", 'exec "$@"']
        with open(mount, "w") as f:
            f.write("\n".join(lines) + "\n")
        wrapper = os.path.join(self.install.root, "con-discos")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nTLV_PATH=$PATH\nexport TLV_PATH\n"
                    "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nexec %s '%s' '%s' \"$@\"\n"
                    % (" ".join(self.command), mount, self.install.exe))
        for script in (mount, wrapper):
            os.chmod(script, 0o755)
        real = self.install.exe
        self.install.exe = wrapper
        try:
            _, port, token = self.install.start_resident()
        finally:
            self.install.exe = real
        return port, token

    def test_every_reply_tells_what_was_stored(self):
        stages = os.path.join(self.install.root, "etapas")
        ro_stage, full_stage = os.path.join(stages, "ro"), os.path.join(stages, "lleno")
        cases = []  # (id, folder, sidecar, expected failure text or None)
        for i, archived in enumerate((False, True)):
            cid, folder, data = self.clip("2026-12-04", "MRV_2026-12-04_20-0%d-00_ro" % i, archived, ro_stage)
            cases.append((cid, folder, data, READ_ONLY % folder))
            cid, folder, data = self.clip("2026-12-05", "MRV_2026-12-05_20-0%d-00_lleno" % i, archived,
                                          full_stage)
            cases.append((cid, folder, data, NO_ROOM % folder))
            cid, folder, data = self.clip("2026-12-06", "MRV_2026-12-06_20-0%d-00_bien" % i, archived)
            cases.append((cid, folder, data, None))
        # A sidecar the user keeps elsewhere and links in: the change goes
        # to the linked file, and the link stays.
        elsewhere = os.path.join(self.install.root, "guardados")
        cid, folder, data = self.clip("2026-12-06", "MRV_2026-12-06_21-00-00_liga", False)
        os.makedirs(elsewhere)
        sidecar = os.path.join(folder, "MRV_2026-12-06_21-00-00_liga.json")
        shutil.move(sidecar, os.path.join(elsewhere, "liga.json"))
        os.symlink(os.path.join(elsewhere, "liga.json"), sidecar)
        cases.append((cid, folder, data, None))

        port, token = self.start_with_disks(
            {os.path.join(self.clips, "2026-12-04", "Bajas"): ro_stage},
            {os.path.join(self.clips, "2026-12-05", "Bajas"): full_stage})

        # Each clip asked for both states, in a random order, twice.
        asks = [(c, on) for c in cases for on in (True, False, True, False)]
        self.rng.shuffle(asks)
        stored = {c[0]: c[2] for c in cases}
        for (cid, folder, data, failure), on in asks:
            r = t.post_json(port, token, "/api/archivar", {"id": cid, "on": on})
            reply = r.json()
            sidecar = os.path.join(folder, os.path.basename(cid)[:-4] + ".json")
            # The sidecar is read from inside the program's namespace: the
            # disks exist only there.
            got = self.read_inside(port, sidecar)
            if failure is None:
                self.assertEqual(reply, {"ok": True, "msg": DONE[on]}, cid)
                self.assertEqual(json.loads(got)["archivado"], on, cid)
                stored[cid] = got
            else:
                self.assertEqual(reply, {"ok": False, "msg": FAILED[on] + failure}, cid)
                self.assertEqual(got, data, cid)
        link = os.path.join(self.clips, "2026-12-06", "Bajas", "MRV_2026-12-06_21-00-00_liga.json")
        self.assertTrue(os.path.islink(link))
        with open(os.path.join(elsewhere, "liga.json"), "rb") as f:
            self.assertEqual(f.read(), stored["2026-12-06/Bajas/MRV_2026-12-06_21-00-00_liga.mp4"])
        # The log tells each failure with its cause.
        self.assertIn("(falló: " + READ_ONLY % os.path.join(self.clips, "2026-12-04", "Bajas"),
                      self.install.log_text())

    def read_inside(self, port, path):
        """The bytes of `path` as the program's namespace sees them."""
        with open(os.path.join(self.install.data, "instancia.json")) as f:
            pid = json.load(f)["pid"]
        with open("/proc/%d/root%s" % (pid, path), "rb") as f:
            return f.read()


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]], verbosity=2)
