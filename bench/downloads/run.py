#!/usr/bin/env python3
"""Download benchmark: the file-system module's downloads against curl -o, both fetching the same files from
nginx on loopback into files, in one run.

Figures (medians of --runs runs): (a) one 1 GiB download, MB/s; (b) 8 concurrent 128 MiB downloads, MB/s
over all; (c) peak resident memory of our process for a 128 MiB and a 1 GiB download (flat when the body
streams); (d) "DownloadProgress" events and the bytes they would carry over the script bridge for the 1 GiB
download, with an event every 1000 ms (one stamp per job, as built) and with an event after every chunk
(what the time rule with a shared, never advanced stamp sends once its first interval is over); (e) the
CPU the network watch takes while a download's body stalls, in % of one core.

Only loopback addresses are used; every run is bounded in time.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http"))
from processes import free_port  # noqa: E402
from run import Nginx  # noqa: E402  (the HTTP benchmark's nginx set-up, reused)

MiB = 1 << 20
GiB = 1 << 30


def make_file(path, size):
    block = os.urandom(8 * MiB)
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block)


def timed(command, timeout=600):
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=timeout)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed: {done.stderr.strip()}")
    return seconds, done.stdout


def ours(bench, pairs, extra=()):
    command = [bench, *extra]
    for url, target in pairs:
        command += [url, target]
    _, out = timed(command)
    return json.loads(out.strip().splitlines()[-1])


def curl_all(pairs):
    start = time.monotonic()
    processes = [subprocess.Popen(["curl", "-s", "-f", "-o", target, url]) for url, target in pairs]
    for p in processes:
        if p.wait(timeout=600) != 0:
            sys.exit("curl failed")
    return time.monotonic() - start


def check_and_remove(pairs, size):
    for _, target in pairs:
        if os.path.getsize(target) != size:
            sys.exit(f"{target}: {os.path.getsize(target)} bytes, not {size}")
        os.unlink(target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "download-bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"{bench} is missing: build the target download-bench")

    folder = tempfile.mkdtemp(prefix="tervalo-download-bench-")
    nginx = None
    try:
        big = os.path.join(folder, "big.bin")
        medium = os.path.join(folder, "medium.bin")
        make_file(big, GiB)
        make_file(medium, 128 * MiB)
        files = {"big.bin": big, "medium.bin": medium}
        for i in range(8):
            files[f"m{i}.bin"] = medium
        nginx = Nginx(folder, files, free_port())
        base = f"http://127.0.0.1:{nginx.port}/video/"
        out = os.path.join(folder, "out")
        os.makedirs(out)
        one = [(base + "big.bin", os.path.join(out, "big.bin"))]
        eight = [(base + f"m{i}.bin", os.path.join(out, f"m{i}.bin")) for i in range(8)]
        small = [(base + "medium.bin", os.path.join(out, "medium.bin"))]

        figures = {k: [] for k in ("one_ours", "one_curl", "eight_ours", "eight_curl")}
        memory = {"128 MiB": [], "1 GiB": []}
        timed_events = every_chunk = None
        for _ in range(args.runs):
            result = ours(bench, one, ["--interval", "1000"])
            figures["one_ours"].append(GiB / MiB / result["seconds"])
            memory["1 GiB"].append(result["peakResidentKiB"])
            timed_events = result
            check_and_remove(one, GiB)
            figures["one_curl"].append(GiB / MiB / curl_all(one))
            check_and_remove(one, GiB)

            result = ours(bench, eight, ["--divider", "10"])
            figures["eight_ours"].append(8 * 128 / result["seconds"])
            check_and_remove(eight, 128 * MiB)
            figures["eight_curl"].append(8 * 128 / curl_all(eight))
            check_and_remove(eight, 128 * MiB)

            result = ours(bench, small, ["--interval", "1000"])
            memory["128 MiB"].append(result["peakResidentKiB"])
            check_and_remove(small, 128 * MiB)
        every_chunk = ours(bench, one, ["--divider", "0", "--interval", "0"])
        check_and_remove(one, GiB)
        _, idle_out = timed([bench, "--idle", "5", os.path.join(out, "idle.bin")])
        idle = json.loads(idle_out.strip().splitlines()[-1])

        med = {k: statistics.median(v) for k, v in figures.items()}
        print(f"\nnginx on 127.0.0.1:{nginx.port}, {args.runs} runs, medians\n")
        print("figure                               ours        curl -o    ours/curl  goal")
        for name, a, b in (("one 1 GiB download, MB/s", med["one_ours"], med["one_curl"]),
                           ("8 x 128 MiB at once, MB/s", med["eight_ours"], med["eight_curl"])):
            ratio = a / b
            print(f"{name:34s} {a:10.0f} {b:12.0f} {ratio:12.2f}  >= 0.80 {'ok' if ratio >= 0.8 else 'MISSED'}")
        print("\npeak resident memory of ours: "
              + ", ".join(f"{k} download {statistics.median(v) / 1024:.1f} MiB" for k, v in memory.items()))
        print("\nDownloadProgress for the 1 GiB download (events, bytes over the bridge, wall time):")
        print(f"  one per 1000 ms, a stamp per job:   {timed_events['progressEvents']:8d} events "
              f"{timed_events['bridgeBytes']:10d} bytes  {timed_events['seconds']:.2f} s")
        print(f"  one per chunk (shared stamp, after {every_chunk['progressEvents']:8d} events "
              f"{every_chunk['bridgeBytes']:10d} bytes  {every_chunk['seconds']:.2f} s")
        print("   its first interval)")
        print(f"\nnetwork watch while a body stalls: {idle['corePercent']:.3f} % of one core "
              f"({idle['cpuSeconds']:.4f} CPU s over {idle['idleSeconds']:.1f} s)  goal < 1 % "
              f"{'ok' if idle['corePercent'] < 1 else 'MISSED'}")
    finally:
        if nginx is not None:
            nginx.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
