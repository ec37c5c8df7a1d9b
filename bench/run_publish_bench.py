#!/usr/bin/env python3
"""Uploads of a finished video to the fake YouTube and TikTok peers.

    bench/run_publish_bench.py [--mib 512] [--rounds 3]

Each round runs, in turn and each in a fresh process against a fresh fake
peer process on 127.0.0.1 (TLS, the test CA):
  youtube  the publish job body for YouTube: token, resumable start, PUT
           with the file streamed from the disk
  tiktok   the publish job body for TikTok: token, init, chunked PUTs
           streamed from the disk
  held     the same PUT from a copy of the whole file in memory (a request
           whose body is one block)
  curl     the curl program sending the same file to the same address
           (the floor: a plain streaming client)
and prints medians of throughput and of the peak memory above the process's
idle memory (curl: its whole peak). Needs the linux build.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "build/linux/bench/bench_publish")
PEER = os.path.join(ROOT, "build/linux/tests/fakes/tlv_fake_peer")
NAMES = ["oauth2.googleapis.com", "www.googleapis.com", "open.tiktokapis.com",
         "open-upload.tiktokapis.com"]
UPLOAD = "https://www.googleapis.com/upload/youtube/v3/videos?upload_id=bench"


def routes(work):
    json_head = [["Content-Type", "application/json"]]
    script = {"routes": [
        {"method": "POST", "path": "/token", "headers": json_head,
         "body": '{"access_token":"at-bench","expires_in":3600}'},
        {"method": "POST", "path": "/upload/youtube/v3/videos",
         "headers": [["Location", UPLOAD]]},
        {"method": "PUT", "path": "/upload/youtube/v3/videos", "headers": json_head,
         "body": '{"id":"vbench","snippet":{"channelTitle":"Bench"}}'},
        {"method": "POST", "path": "/v2/oauth/token/", "headers": json_head,
         "body": '{"access_token":"act-bench","refresh_token":"rft-bench","expires_in":86400}'},
        {"method": "POST", "path": "/v2/post/publish/inbox/video/init/", "headers": json_head,
         "body": '{"data":{"upload_url":"https://open-upload.tiktokapis.com/upload/?id=1"},'
                 '"error":{"code":"ok"}}'},
        {"method": "PUT", "path": "/upload/", "status": 201},
    ]}
    path = os.path.join(work, "routes.json")
    with open(path, "w") as f:
        json.dump(script, f)
    return path


def with_peer(script, run):
    args = [PEER, "--tls", "valid", "--script", script]
    for name in NAMES:
        args += ["--name", name]
    peer = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = peer.stdout.readline().split()[1]
        ca = peer.stdout.readline().split()[1]
        return run(port, ca)
    finally:
        peer.stdin.close()
        peer.wait()


def run_ours(mode, video, work):
    def run(port, ca):
        env = dict(os.environ)
        env["TLV_TEST_HOSTS"] = ",".join(f"{n}=127.0.0.1:{port}" for n in NAMES)
        env["TLV_TEST_CA"] = ca
        folder = tempfile.mkdtemp(dir=work)
        out = subprocess.run([BENCH, "--root", folder, "--video", video, "--mode", mode],
                             env=env, check=True, capture_output=True, text=True).stdout.split()
        _, seconds, rate, idle, peak = out
        return float(rate), (int(peak) - int(idle)) / 1024.0
    return run


def run_curl(video):
    def run(port, ca):
        result = subprocess.run(
            ["/usr/bin/time", "-f", "%M", "curl", "-sS", "--http1.1", "-o", "/dev/null",
             "-w", "%{time_total}", "-T", video, "-H", "Content-Type: video/mp4",
             "--cacert", ca, "--connect-to", f"www.googleapis.com:443:127.0.0.1:{port}", UPLOAD],
            check=True, capture_output=True, text=True)
        seconds = float(result.stdout.strip())
        peak_kib = int(result.stderr.strip().splitlines()[-1])
        return os.path.getsize(video) / 1048576.0 / seconds, peak_kib / 1024.0
    return run


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=int, default=512)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if not (os.access(BENCH, os.X_OK) and os.access(PEER, os.X_OK)):
        sys.exit("build first: scripts/build linux")
    with tempfile.TemporaryDirectory(prefix="tlv_publish_bench.") as work:
        video = os.path.join(work, "video.mp4")
        with open(video, "wb") as f:
            block = bytes(range(256)) * 4096
            for _ in range(args.mib):
                f.write(block)
        script = routes(work)
        variants = {
            "youtube": run_ours("youtube", video, work),
            "tiktok": run_ours("tiktok", video, work),
            "held": run_ours("held", video, work),
            "curl": run_curl(video),
        }
        results = {name: [] for name in variants}
        for round_no in range(args.rounds):
            order = list(variants)
            order = order[round_no % len(order):] + order[:round_no % len(order)]
            for name in order:
                results[name].append(with_peer(script, variants[name]))
        print(f"upload of {args.mib} MiB over TLS on 127.0.0.1, {args.rounds} rounds, medians")
        print(f"{'variant':10} {'MiB/s':>8} {'peak MiB':>9}   each run (MiB/s)")
        for name, runs in results.items():
            rate = statistics.median(r[0] for r in runs)
            peak = statistics.median(r[1] for r in runs)
            each = ", ".join(f"{r[0]:.1f}" for r in runs)
            note = "whole process" if name == "curl" else "above idle"
            print(f"{name:10} {rate:8.1f} {peak:9.1f}   {each} (peak {note})")


if __name__ == "__main__":
    main()
