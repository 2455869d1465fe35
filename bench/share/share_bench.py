#!/usr/bin/env python3
"""Time to share a folder of 100 short 720p and 1080p videos: from the command's start until /list is served.
Ours: scripts/run.sh (the app, the share bundle, the service's posters, list and server). The anchor, the same
work by hand: ffmpegthumbnailer run nproc at once over the folder, then nginx started on it until it serves
the folder's listing. Medians of several runs, the ratio ours/anchor, and where our time goes. Loopback only."""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from processes import free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def wait_served(url, started, limit=300):
    while time.time() - started < limit:
        try:
            with urllib.request.urlopen(url, timeout=2) as r:
                if r.status == 200:
                    r.read()
                    return time.time()
        except OSError:
            pass
        time.sleep(0.01)
    raise RuntimeError(f"{url} was not served within {limit} s")


def make_videos(folder, count):
    os.makedirs(folder)
    sources = []
    patterns = ["testsrc2", "smptebars", "rgbtestsrc", "testsrc", "smptehdbars"]
    jobs = []
    for i, pattern in enumerate(patterns):
        for size in ("1280x720", "1920x1080"):
            path = os.path.join(folder, f"source-{i}-{size}.mp4")
            jobs.append(subprocess.Popen(
                ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-t", "3", "-i",
                 f"{pattern}=size={size}:rate=25", "-c:v", "libx264", "-preset", "veryfast", "-g", "25",
                 "-pix_fmt", "yuv420p", path]))
            sources.append(path)
    for job in jobs:
        if job.wait() != 0:
            raise RuntimeError("ffmpeg could not make the videos")
    # Distinct files (copies, not links), so each is opened and read on its own.
    for n in range(count):
        shutil.copyfile(sources[n % len(sources)], os.path.join(folder, f"video {n:03d}.mp4"))
    for path in sources:
        os.unlink(path)


def ours(root, folder, run):
    work = os.path.join(root, f"ours-{run}")
    os.makedirs(os.path.join(work, "runtime"), mode=0o700)
    port = free_port()
    env = dict(os.environ, TERVALO_RUNTIME_DIR=os.path.join(work, "runtime"),
               TERVALO_APPDATA_ROOT=os.path.join(work, "appdata"), TERVALO_DEBUG_LOG=os.path.join(work, "log"),
               TERVALO_SHARE_TIMINGS="1")
    started = time.time()
    share = subprocess.Popen(["bash", os.path.join(SOURCE, "scripts", "run.sh"), folder, "--port", str(port),
                              "--udp-port", str(free_port())], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env, text=True)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(share.stderr))
    reader.start()
    try:
        served = wait_served(f"http://127.0.0.1:{port}/list", started)
    finally:
        share.stdin.close()
        share.wait(60)
        reader.join()
    timings = next(json.loads(l)["timings"] for l in lines if l.startswith('{"timings"'))
    ms = lambda a, b: (timings[b] - timings[a]) / 1000
    return served - started, {
        "app start (command to script)": timings["script"] / 1000 - started,
        "service start": ms("script", "connected"),
        "finding the videos": ms("connected", "found"),
        "posters": ms("found", "posters"),
        "list written": ms("posters", "listed"),
        # The server listens at once; only its start's reply waits 500 ms, which this does not count.
        "server start until /list answered": served - timings["listed"] / 1000,
    }


def anchor(root, folder, run):
    work = os.path.join(root, f"anchor-{run}")
    thumbs = os.path.join(work, "thumbs")
    os.makedirs(thumbs)
    os.makedirs(os.path.join(work, "tmp"))
    port = free_port()
    user = "user root;\n" if os.geteuid() == 0 else ""
    config = os.path.join(work, "nginx.conf")
    with open(config, "w") as f:
        f.write(f"""{user}worker_processes auto;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    sendfile on;
    client_body_temp_path {work}/tmp;
    proxy_temp_path {work}/tmp;
    fastcgi_temp_path {work}/tmp;
    uwsgi_temp_path {work}/tmp;
    scgi_temp_path {work}/tmp;
    server {{ listen 127.0.0.1:{port}; root {folder}; location / {{ autoindex on; autoindex_format json; }} }}
}}
""")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".mp4"))
    started = time.time()
    xargs = subprocess.run(["xargs", "-0", "-P", str(os.cpu_count()), "-I{}", "ffmpegthumbnailer", "-i",
                            os.path.join(folder, "{}"), "-o", os.path.join(thumbs, "{}.jpg"), "-s", "320"],
                           input="\0".join(names), text=True, capture_output=True)
    if xargs.returncode != 0:
        raise RuntimeError("ffmpegthumbnailer failed: " + xargs.stderr[-500:])
    posters = time.time()
    nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", work, "-e",
                              os.path.join(work, "error.log"), "-c", config], stdin=subprocess.DEVNULL)
    try:
        served = wait_served(f"http://127.0.0.1:{port}/", started)
    finally:
        nginx.send_signal(signal.SIGTERM)
        nginx.wait(30)
    return served - started, {"posters": posters - started, "nginx start": served - posters}


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--videos", type=int, default=100)
    args = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="tervalo-share-bench-") as root:
        folder = os.path.join(root, "videos")
        make_videos(folder, args.videos)
        results = {"ours": [], "anchor": []}
        # Interleaved, so that the machine's noise falls on both alike; one warm-up of each first.
        for run in range(args.runs + 1):
            results["ours"].append(ours(root, folder, run))
            results["anchor"].append(anchor(root, folder, run))
        for key in results:
            results[key] = results[key][1:]
    print(f"{args.videos} videos (half 720p, half 1080p, 3 s H.264), {os.cpu_count()} processors, "
          f"median of {args.runs} runs after one warm-up")
    for key, label in (("ours", "ours: scripts/run.sh until /list"),
                       ("anchor", f"ffmpegthumbnailer x{os.cpu_count()} + nginx until its listing")):
        total = statistics.median(t for t, _ in results[key])
        print(f"  {label}: {total:.2f} s")
        for step in results[key][0][1]:
            print(f"      {step}: {statistics.median(parts[step] for _, parts in results[key]):.2f} s")
    ratio = statistics.median(t for t, _ in results["ours"]) / statistics.median(t for t, _ in results["anchor"])
    print(f"  ratio ours/anchor: {ratio:.2f}x (goal: at most 0.6x)")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
