"""The real Tolvana.exe under wine with a Windows ffmpeg: an install folder
of its own, Windows paths in, Windows paths out. Shared by the program
checks of the Windows build; only loopback traffic."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import tolvana_run as t  # noqa: E402

# Only a bound for a hang: wine on a loaded 2-core machine is slow, not broken.
WAIT = 1800.0


def win_ffmpeg_folder():
    """The Windows ffmpeg.exe and ffprobe.exe: TLV_WIN_FFMPEG, else the shared
    folder beside the checkout (../shared/win-ffmpeg from its root)."""
    folder = os.environ.get("TLV_WIN_FFMPEG") or os.path.join(SOURCE, "..", "shared", "win-ffmpeg")
    folder = os.path.abspath(folder)
    if not os.path.isfile(os.path.join(folder, "ffmpeg.exe")):
        raise SystemExit("no Windows ffmpeg.exe in %s: set TLV_WIN_FFMPEG to the folder that "
                         "holds ffmpeg.exe and ffprobe.exe" % folder)
    return folder


def win(path):
    """A Linux path as the program under wine sees it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def unix(path):
    """A Windows path on drive Z: back as a Linux path."""
    if not path.upper().startswith("Z:\\"):
        raise AssertionError("not a path on drive Z: %r" % path)
    return path[2:].replace("\\", "/")


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json",
                          path], check=True, capture_output=True)
    return json.loads(out.stdout)


def wine_processes(name, marker):
    """The live processes running the Windows program `name` whose command
    line names `marker` (the name of one install's folder), in the Linux or
    the Windows form that wine shows."""
    found = []
    for pid, words in t.command_lines():
        line = " ".join(words).lower()
        if name.lower() in line and marker.lower() in line and t.process_alive(pid):
            found.append(pid)
    return found


class WineInstall:
    """A copy of Tolvana.exe in a fresh folder under `work`, with its own
    data, clips and output folders and the Windows ffmpeg configured."""

    def __init__(self, emulator, exe, work, ffmpeg_folder, output_setting=False):
        """With `output_setting` the output folder is the settings' (which
        the user can change) instead of the test's fixed TLV_OUT."""
        os.makedirs(work, exist_ok=True)
        self.emulator = emulator
        self.root = tempfile.mkdtemp(prefix="install-", dir=work)
        self.exe = os.path.join(self.root, os.path.basename(exe))
        shutil.copy2(exe, self.exe)
        self.data = os.path.join(self.root, "data")
        self.clips = os.path.join(self.root, "clips")
        self.out = os.path.join(self.root, "salida")
        for folder in (self.data, self.clips, self.out, os.path.join(self.root, "descargas")):
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(self.data, "tolvana.ini"), "w", encoding="utf-8") as f:
            f.write("[general]\r\nbuscar_actualizaciones = no\r\n%s"
                    "[ffmpeg]\r\nruta = %s\r\n[video]\r\ncodificador = x264\r\n"
                    % ("carpeta_salida = %s\r\n" % win(self.out) if output_setting else "",
                       win(os.path.join(ffmpeg_folder, "ffmpeg.exe"))))
        self.env = dict(os.environ)
        self.env["KALTO_UPDATE_URL"] = "http://127.0.0.1:9/manifest.json"
        self.env["TLV_TEST_HOSTS"] = "www.gyan.dev=127.0.0.1:9,github.com=127.0.0.1:9"
        self.env["TLV_CLIPS"] = win(self.clips)
        if not output_setting:
            self.env["TLV_OUT"] = win(self.out)
        self.env["TLV_DESCARGAS"] = win(os.path.join(self.root, "descargas"))
        self.proc = None
        self.output = None

    def make_clips(self, *options):
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
                        self.clips, *options], check=True, capture_output=True)

    def start(self):
        """Starts the program without window and icon; sets the port and the
        page's token once its instance record is written."""
        record = os.path.join(self.data, "instancia.json")
        self.output = open(os.path.join(self.root, "wine-output.txt"), "wb")
        self.proc = subprocess.Popen([self.emulator, self.exe, "--no-window", "--no-tray"],
                                     cwd=self.root, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=self.output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + WAIT
        while True:
            if self.proc.poll() is not None:
                raise AssertionError("Tolvana.exe ended (%r) without an instance record"
                                     % self.proc.returncode)
            try:
                with open(record, encoding="utf-8") as f:
                    self.port = int(json.load(f)["port"])
                break
            except (OSError, ValueError, KeyError):
                pass  # not written yet, or being replaced right now
            if time.monotonic() > deadline:
                raise AssertionError("no instance record")
            time.sleep(0.2)
        import re
        page = t.request(self.port, "GET", "/").body.decode("utf-8")
        self.token = re.search(r'"([0-9a-f]{32})"', page).group(1)

    def get(self, target):
        return t.request(self.port, "GET", target)

    def post(self, target, body):
        return t.post_json(self.port, self.token, target, body).json()

    def wait_job(self, key, until=lambda job: not job["corriendo"]):
        return t.wait_job(self.port, key, WAIT, until)

    def log_text(self):
        try:
            with open(os.path.join(self.data, "tolvana.log"), encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                try:
                    self.post("/api/salir", {})
                    self.proc.wait(timeout=WAIT)
                except (OSError, AssertionError, subprocess.TimeoutExpired, ValueError):
                    self.proc.kill()
                    self.proc.wait()
            self.output.close()
        shutil.rmtree(self.root, ignore_errors=True)
