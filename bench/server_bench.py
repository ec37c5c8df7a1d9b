#!/usr/bin/env python3
"""Local web service benchmark: request rate and latency of small JSON
answers (one connection after another, and six clients at once on kept-alive
connections), the speed of streaming a large clip from disk, and the
program's peak memory while it streams (it must not hold the file).

    bench/server_bench.py [BINARY]

BINARY defaults to build/linux/bin/tolvana. Needs Linux (/proc) and python3.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import tolvana_run as t  # noqa: E402

CLIP = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4"
CLIP_MB = 512


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def read_reply(sock, buf):
    """One answer on a kept-alive connection (Content-Length framing)."""
    while b"\r\n\r\n" not in buf:
        buf += sock.recv(65536)
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        rest += sock.recv(65536)
    return rest[length:]


def keep_alive_client(port, count, latencies):
    req = b"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port)) as s:
        buf = b""
        for _ in range(count):
            start = time.perf_counter()
            s.sendall(req)
            buf = read_reply(s, buf)
            latencies.append(time.perf_counter() - start)


CONN = os.path.join(HERE, "..", "build", "linux", "bench", "bench_server_conn")


def conn_run(mode, port, clients=64, seconds=4):
    out = subprocess.run([CONN, mode, str(port), str(clients), str(seconds)],
                         capture_output=True, text=True, check=True).stdout.split()
    n, rate, median, p99, worst, failures = out
    return {"n": int(n), "rate": float(rate), "median": float(median), "p99": float(p99),
            "max": float(worst), "failures": int(failures)}


def connection_rounds(port):
    """New-connection and kept-alive requests of 64 clients during a render,
    the program against a bare accept loop, alternating."""
    # The program lowers its own priority at start and its renders inherit
    # it, so the floor and the render load run at that priority too; the
    # clients stand for the browser at normal priority.
    floor = subprocess.Popen(["nice", "-n", "10", CONN, "floor"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    floor_port = int(floor.stdout.readline())
    load = subprocess.Popen(["nice", "-n", "10", "ffmpeg", "-hide_banner", "-v", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=1920x1080:rate=60", "-c:v", "libx264",
                             "-preset", "medium", "-f", "null", "-"],
                            stdin=subprocess.DEVNULL)
    try:
        time.sleep(2)
        runs = {("tolvana", "new"): [], ("floor", "new"): [], ("tolvana", "kept"): []}
        for _ in range(3):
            runs[("tolvana", "new")].append(conn_run("new", port))
            runs[("floor", "new")].append(conn_run("new", floor_port))
            runs[("tolvana", "kept")].append(conn_run("kept", port))
        for (who, mode), rs in runs.items():
            print("during a render, 64 clients, %s, %s: %.0f req/s, median %.2f ms, "
                  "p99 %.2f ms (rounds %s), max %.1f ms, %d failures"
                  % (who, "new connection per request" if mode == "new" else "kept-alive",
                     statistics.median(r["rate"] for r in rs),
                     statistics.median(r["median"] for r in rs),
                     statistics.median(r["p99"] for r in rs),
                     " ".join("%.2f" % r["p99"] for r in rs),
                     max(r["max"] for r in rs), sum(r["failures"] for r in rs)))
    finally:
        load.kill()
        load.wait()
        floor.stdin.close()
        floor.wait()


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                             os.path.join(HERE, "..", "build", "linux", "bin", "tolvana"))
    install = t.Install(binary)
    try:
        clip = os.path.join(install.env["TLV_CLIPS"], *CLIP.split("/"))
        os.makedirs(os.path.dirname(clip))
        with open(clip, "wb") as f:
            block = b"\0" * (1 << 20)
            for _ in range(CLIP_MB):
                f.write(block)
        proc = install.start("--no-window", "--no-tray")
        port = install.wait_record(proc)["port"]
        t.request(port, "GET", "/api/version")
        base_kib = vm_hwm_kib(proc.pid)

        n = 2000
        lat = []
        start = time.perf_counter()
        for _ in range(n):
            s = time.perf_counter()
            t.request(port, "GET", "/api/version")
            lat.append(time.perf_counter() - s)
        wall = time.perf_counter() - start
        print("new connection per request: %d requests, %.0f req/s, median %.2f ms, p99 %.2f ms"
              % (n, n / wall, statistics.median(lat) * 1e3,
                 sorted(lat)[int(n * 0.99)] * 1e3))

        per, clients = 2000, 6
        lat = []
        threads = [threading.Thread(target=keep_alive_client, args=(port, per, lat))
                   for _ in range(clients)]
        start = time.perf_counter()
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        wall = time.perf_counter() - start
        print("%d kept-alive clients at once: %d requests, %.0f req/s, median %.2f ms, "
              "p99 %.2f ms" % (clients, per * clients, per * clients / wall,
                              statistics.median(lat) * 1e3,
                              sorted(lat)[int(len(lat) * 0.99)] * 1e3))

        target = "/media?id=" + CLIP.replace("/", "%2F")
        req = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
               % target).encode()
        start = time.perf_counter()
        total = 0
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(req)
            while True:
                b = s.recv(1 << 20)
                if not b:
                    break
                total += len(b)
        wall = time.perf_counter() - start
        print("streaming a %d MiB clip (chunked): %.0f MiB/s, %d bytes on the wire"
              % (CLIP_MB, CLIP_MB / wall, total))
        print("program peak memory (VmHWM): %.1f MiB before, %.1f MiB after the stream"
              % (base_kib / 1024, vm_hwm_kib(proc.pid) / 1024))

        connection_rounds(port)
    finally:
        install.close()


if __name__ == "__main__":
    main()
