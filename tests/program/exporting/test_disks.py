"""Exports onto small and read-only disks through the real program and real
ffmpeg: the program runs in a mount namespace of its own, where its day
folder in the output folder or the "trabajo" folder of its data folder is a
small or read-only tmpfs. Every failed export or montage names the folder
whose disk is full, or the folder that cannot be written; a montage says so
before it renders any part.

usage: test_disks.py BINARY SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
import tolvana_run as t  # noqa: E402

BINARY = None
SOURCE = None

KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
ODD = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4"
READ_ONLY = "No se puede guardar en la carpeta %s: es de solo lectura o no hay permiso para escribir en ella"
JOB_WAIT = 1800.0  # only a bound for a hang: a job on a machine busy with other work is slow, not failed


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


class SmallDisks(unittest.TestCase):
    def setUp(self):
        self.command = namespace_command()
        if self.command is None:
            self.skipTest("no mount namespace on this machine")
        self.install = t.Install(BINARY)
        self.install.make_clips(SOURCE)
        self.out = self.install.env["TLV_OUT"]
        self.install.write_settings(
            "[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\ncuadros_lentos = optico\r\n"
            "marca_animada = no\r\n" % shutil.which("ffmpeg"))

    def tearDown(self):
        self.install.close()

    def start_on(self, folder, options):
        """Starts the program with a tmpfs mounted (`options`) on `folder`;
        answers its port and token."""
        os.makedirs(folder, exist_ok=True)
        real = self.install.exe
        mount = os.path.join(self.install.root, "montar")
        with open(mount, "w") as f:
            f.write("#!/bin/sh\nmount -t tmpfs -o %s tmpfs '%s' || exit 97\n"
                    % (options.replace(",ro", ""), folder))
            if ",ro" in options:
                f.write("mount -o remount,ro '%s' || exit 97\n" % folder)
            # The program keeps its own PATH; only the mounting needs the system's.
            f.write("PATH=$TLV_PATH\nexec \"$@\"\n")
        wrapper = os.path.join(self.install.root, "con-disco")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nTLV_PATH=$PATH\nexport TLV_PATH\n"
                    "PATH=/usr/bin:/bin:/usr/sbin:/sbin\nexec %s '%s' '%s' \"$@\"\n"
                    % (" ".join(self.command), mount, real))
        for script in (mount, wrapper):
            os.chmod(script, 0o755)
        self.install.exe = wrapper
        try:
            _, port, token = self.install.start_resident()
        finally:
            self.install.exe = real
        return port, token

    def ended(self, port, token, target, body, key):
        """Starts a job with `body` on `target` and answers it once ended;
        nothing is listed as exported."""
        r = t.post_json(port, token, target, body)
        self.assertEqual(r.json(), {"ok": True})
        if key is None:
            key = next(j["id"] for j in t.request(port, "GET", "/api/trabajos").json()
                       if j["tipo"] == "montaje")
        job = t.wait_job(port, key, JOB_WAIT)
        listed = t.request(port, "GET", "/api/exportados").json()
        self.assertEqual(listed, [])
        return job

    def export_on(self, folder, options):
        """Exports the kill clip with a tmpfs mounted (`options`) on
        `folder`; answers the ended job."""
        port, token = self.start_on(folder, options)
        return self.ended(port, token, "/api/exportar", {"id": KILL, "formato": "vertical"},
                          "exp:vertical:" + KILL)

    def montage_on(self, folder, options):
        """A montage of the kill clip and an older one with a tmpfs mounted
        (`options`) on `folder`; answers the ended job."""
        port, token = self.start_on(folder, options)
        return self.ended(port, token, "/api/montaje", {"ids": [KILL, ODD], "formato": "vertical"},
                          None)

    def recorded_ffmpeg(self):
        """ffmpeg behind a script that notes each run's arguments; answers
        the file of notes."""
        notes = os.path.join(self.install.root, "corridas")
        script = os.path.join(self.install.root, "ffmpeg-anotado")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho \"$*\" >> '%s'\nexec '%s' \"$@\"\n"
                    % (notes, shutil.which("ffmpeg")))
        os.chmod(script, 0o755)
        self.install.write_settings(
            "[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\ncuadros_lentos = optico\r\n"
            "marca_animada = no\r\n" % script)
        return notes

    def test_a_full_output_disk(self):
        day = os.path.join(self.out, "2026-12-04")
        job = self.export_on(day, "size=256k")
        self.assertEqual((job["etapa"], job["error"]),
                         ("Error", "No hay espacio libre en el disco de %s: el video no se guardó"
                          % day), job)

    def test_a_read_only_output_folder(self):
        day = os.path.join(self.out, "2026-12-04")
        job = self.export_on(day, "size=64m,ro")
        self.assertEqual((job["etapa"], job["error"]),
                         ("Error", "No se puede guardar en la carpeta %s: es de solo lectura o no "
                          "hay permiso para escribir en ella" % day), job)

    def test_a_full_data_disk(self):
        # The slow parts are made in the work folder, on the data disk.
        job = self.export_on(os.path.join(self.install.data, "trabajo"), "size=128k")
        self.assertEqual((job["etapa"], job["error"]),
                         ("Error", "No hay espacio libre en el disco de %s: el video no se guardó"
                          % self.install.data), job)
        # Nothing under the video's name in the output folder.
        day = os.path.join(self.out, "2026-12-04")
        self.assertEqual(os.listdir(day) if os.path.isdir(day) else [], [])

    # Neither an export nor a montage can make its work folder: each says
    # which folder and why, not that ffmpeg could not start.
    def test_a_read_only_work_folder_for_an_export(self):
        trabajo = os.path.join(self.install.data, "trabajo")
        job = self.export_on(trabajo, "size=64m,ro")
        self.assertEqual((job["etapa"], job["error"]), ("Error", READ_ONLY % trabajo), job)

    def test_a_read_only_work_folder_for_a_montage(self):
        trabajo = os.path.join(self.install.data, "trabajo")
        job = self.montage_on(trabajo, "size=64m,ro")
        self.assertEqual((job["etapa"], job["error"]), ("Error", READ_ONLY % trabajo), job)

    def test_a_montage_into_a_read_only_output_folder_names_it(self):
        # Its day folder cannot be made: the folder that refused it is named
        # with the cause, in the words every other folder's fault has.
        job = self.montage_on(self.out, "size=64m,ro")
        self.assertEqual((job["etapa"], job["error"]), ("Error", READ_ONLY % self.out), job)

    def test_a_montage_into_a_read_only_folder_renders_nothing(self):
        notes = self.recorded_ffmpeg()
        day = os.path.join(self.out, "2026-12-03")
        job = self.montage_on(day, "size=64m,ro")
        self.assertEqual((job["etapa"], job["error"]), ("Error", READ_ONLY % day), job)
        # Said before any part was rendered.
        runs = open(notes).read() if os.path.exists(notes) else ""
        self.assertFalse("parte_" in runs, "a part was rendered")


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
