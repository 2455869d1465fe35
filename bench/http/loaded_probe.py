#!/usr/bin/env python3
"""First byte of a new client with and without idle and slowloris load, ours against nginx, in turns and in blocks.

Four figures per round, each a median of 50 connections: the servers taking turns connection by connection
(as run.py's (c) and (f) measure), then each server in a block of its own, both without load and with the
load held on each server, so that what the load costs can be told apart from what the measuring order
costs on a shared machine. Uses run.py's servers, clients and load holder. Loopback only; every loop is
bounded in count and time.
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import run  # noqa: E402
from processes import free_port  # noqa: E402


def block(port, rng, size, count, seconds=20):
    samples = []
    deadline = time.monotonic() + seconds
    while len(samples) < count and time.monotonic() < deadline:
        samples.append(run.first_byte_ms(port, "/video/1.mp4", rng.randrange(0, size - 64 * 1024)))
    return statistics.median(samples[10:] or samples)


def turns(named, rng, size, count, samples, seconds=40):
    """The servers take turns, one new connection each, as run.py's (c) does."""
    deadline = time.monotonic() + seconds
    for i in range(count):
        if time.monotonic() > deadline:
            break
        first = rng.randrange(0, size - 64 * 1024)
        for name, server in named:
            sample = run.first_byte_ms(server.port, "/video/1.mp4", first)
            if i >= 10:
                samples[name].append(sample)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"), help="build folder")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--samples", type=int, default=60, help="per block; the first ten warm up")
    parser.add_argument("--idle", type=int, default=300)
    parser.add_argument("--slow", type=int, default=60)
    parser.add_argument("--size-mib", type=int, default=256)
    args = parser.parse_args()
    size = args.size_mib * run.MiB

    folder = tempfile.mkdtemp(prefix="tervalo-loaded-probe-")
    servers = []
    try:
        video = os.path.join(folder, "1.mp4")
        run.make_file(video, size)
        list_file = os.path.join(folder, "VideoListInfo.json")
        run.write_video_list(list_file, [("1.mp4", video)])
        servers.append(run.OurServer(os.path.abspath(args.build), list_file, free_port()))
        servers.append(run.Nginx(folder, {"1.mp4": video}, free_port()))
        named = (("ours", servers[0]), ("nginx", servers[1]))
        rng = random.Random(7)
        keys = ("alternating", "block", "loaded block", "loaded alternating")
        figures = {name: {key: [] for key in keys} for name, _ in named}
        for round_ in range(args.rounds):
            alternating = {name: [] for name, _ in named}
            turns(named, rng, size, args.samples, alternating)
            for name, server in named:
                figures[name]["alternating"].append(statistics.median(alternating[name]))
                figures[name]["block"].append(block(server.port, rng, size, args.samples))
                with run.Load(server.port, args.idle, args.slow):
                    figures[name]["loaded block"].append(block(server.port, rng, size, args.samples))
            alternating = {name: [] for name, _ in named}
            with run.Load(named[0][1].port, args.idle, args.slow), run.Load(named[1][1].port, args.idle, args.slow):
                turns(named, rng, size, args.samples, alternating)
            for name, server in named:
                figures[name]["loaded alternating"].append(statistics.median(alternating[name]))
                print(f"round {round_} {name}: " + ", ".join(f"{k} {v[-1]:.3f} ms" for k, v in figures[name].items()),
                      flush=True)
        print(f"\nmedians of {args.rounds} rounds, {args.idle} idle and {args.slow} slowloris connections held "
              f"for 'loaded'")
        print("first byte, new connection       ours ms    nginx ms   ours/nginx")
        for key in keys:
            ours, nginx = (statistics.median(figures[name][key]) for name, _ in named)
            print(f"{key:31s} {ours:9.3f} {nginx:11.3f} {ours / nginx:10.2f}")
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
