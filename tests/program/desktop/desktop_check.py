"""The app window and the notification-area balloons of the real program,
with fake "chromium" and "notify-send" scripts that record their arguments."""
import glob
import os
import signal
import stat
import sys
import time

sys.path.insert(0, os.path.join(sys.argv[2], "tests", "support"))
import tolvana_run  # noqa: E402

WAIT = tolvana_run.WAIT


def add_tool(bin_dir, name, keep_running):
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                'out="$(/usr/bin/dirname "$0")/%s.$$.args"\n'
                'for a in "$@"; do printf \'%%s\\n\' "$a"; done > "$out.tmp"\n'
                '/bin/mv "$out.tmp" "$out"\n' % name)
        if keep_running:
            f.write("while :; do /bin/sleep 1; done\n")
    os.chmod(path, stat.S_IRWXU)


def calls(bin_dir, name):
    out = []
    for path in sorted(glob.glob(os.path.join(bin_dir, name + ".*.args")), key=os.path.getmtime):
        with open(path, encoding="utf-8") as f:
            pid = int(os.path.basename(path).split(".")[1])
            out.append((pid, f.read().splitlines()))
    return out


def wait_for(what, ready):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        value = ready()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def run(binary):
    inst = tolvana_run.Install(binary)
    bin_dir = os.path.join(inst.root, "bin")
    os.makedirs(bin_dir)
    inst.env["PATH"] = bin_dir
    add_tool(bin_dir, "chromium", True)
    add_tool(bin_dir, "notify-send", False)
    try:
        # A resident start opens the window in app mode and shows the balloon.
        proc = inst.start()
        rec = inst.wait_record(proc)
        url = "http://127.0.0.1:%d/" % rec["port"]
        launches = wait_for("the browser", lambda: calls(bin_dir, "chromium"))
        check(len(launches) == 1, "one launch: %r" % launches)
        profile = os.path.join(inst.root, "data", "ventana_chromium")
        check(launches[0][1] == [
            "--app=" + url, "--window-size=1480,940", "--user-data-dir=" + profile,
            "--no-first-run", "--no-default-browser-check", "--disable-extensions",
            "--disable-sync", "--disable-background-networking", "--disk-cache-size=8388608",
        ], "launch arguments: %r" % launches[0][1])
        balloon = wait_for("the start balloon", lambda: calls(bin_dir, "notify-send"))
        check(balloon[0][1] == [
            "--app-name=Tolvana", "--", "Tolvana está en la bandeja",
            "Doble clic en el ícono para abrir la ventana. Clic derecho para salir.",
        ], "balloon: %r" % balloon[0][1])
        proc.kill()
        proc.wait()
        for pid, _ in calls(bin_dir, "chromium"):
            os.kill(pid, signal.SIGKILL)
        for path in glob.glob(os.path.join(bin_dir, "*.args")):
            os.remove(path)
        os.remove(inst.record_path())

        # Started at logon: the icon and its balloon, no window until asked for.
        proc = inst.start("--startup")
        rec = inst.wait_record(proc)
        wait_for("the start balloon", lambda: calls(bin_dir, "notify-send"))
        check(tolvana_run.request(rec["port"], "GET", "/api/version").status == 200, "version")
        check(calls(bin_dir, "chromium") == [], "no window at logon")
        reply = tolvana_run.request(rec["port"], "GET", "/api/show")
        check(reply.status == 200, "show: %r" % reply.status)
        launches = wait_for("the browser", lambda: calls(bin_dir, "chromium"))
        check(launches[0][1][0] == "--app=http://127.0.0.1:%d/" % rec["port"], "show opens")
        for pid, _ in launches:
            os.kill(pid, signal.SIGKILL)
    finally:
        for pid, _ in calls(bin_dir, "chromium"):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        inst.close()


if __name__ == "__main__":
    run(sys.argv[1])
    print("ok")
