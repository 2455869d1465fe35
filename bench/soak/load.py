#!/usr/bin/env python3
"""Range-read load on a running video server: every body checked against the file it came from.

Clients pick a listed video at random and read a single range, several ranges (multipart) or an open-ended
range, and compare every byte with the local file named by the list's "videopathreal". Connection errors
(refused, reset, a body cut short) are counted as unavailability and, with --timeline, forgiven only
within a second of a server stop or start written there ("stop <epoch seconds>" / "start <epoch seconds>").
Every loop is bounded by --duration and --max-requests. Loopback only.
"""
import argparse
import http.client
import ipaddress
import json
import os
import random
import re
import threading
import time
import urllib.parse


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--base", required=True, help="server address, e.g. http://127.0.0.1:8080")
    p.add_argument("--clients", type=int, default=100)
    p.add_argument("--duration", type=float, default=600.0, help="seconds")
    p.add_argument("--max-requests", type=int, default=5_000_000)
    p.add_argument("--timeline", help="file of 'stop T' / 'start T' lines the driving bundle writes")
    p.add_argument("--pids", default="", help="comma-separated process ids to sample (rss, descriptors)")
    p.add_argument("--seed", type=int, default=1)
    return p.parse_args()


def sample(pids):
    out = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
            fds = len(os.listdir(f"/proc/{pid}/fd"))
            out[pid] = {"rss_kib": rss, "fds": fds}
        except (OSError, StopIteration):
            out[pid] = None
    return out


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = 0
        self.bytes = 0
        self.errors = []
        self.unavailable = []  # times of connection errors

    def add(self, nbytes):
        with self.lock:
            self.requests += 1
            self.bytes += nbytes

    def error(self, text):
        with self.lock:
            self.requests += 1
            if len(self.errors) < 50:
                self.errors.append(text)
            else:
                self.errors.append("...")
                del self.errors[50:-1]

    def down(self, when):
        with self.lock:
            self.requests += 1
            self.unavailable.append(when)


def load_list(host, port):
    c = http.client.HTTPConnection(host, port, timeout=10)
    c.request("GET", "/list")
    r = c.getresponse()
    body = r.read()
    c.close()
    if r.status != 200:
        raise RuntimeError(f"/list answered {r.status}")
    items = json.loads(body.decode("utf-8"))["items"]
    videos = []
    for item in items:
        path = item["videopathreal"].replace("\\", "/")
        # The server finds an item by the name its "videopath" ends with; "video" is only its title.
        videos.append((item["videopath"], path, os.path.getsize(path)))
    return videos


def multipart_parts(body, boundary):
    parts = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, data = chunk.partition(b"\r\n\r\n")
        m = re.search(rb"Content-Range: bytes (\d+)-(\d+)/(\d+)", head, re.I)
        if not m:
            return None
        parts.append((int(m.group(1)), int(m.group(2)), data[:-2] if data.endswith(b"\r\n") else data))
    return parts


def client(index, args, host, port, videos, files, stats, deadline, budget):
    rng = random.Random(args.seed * 1000 + index)
    conn = None
    while time.time() < deadline:
        with budget["lock"]:
            if budget["left"] <= 0:
                return
            budget["left"] -= 1
        name, path, size = rng.choice(videos)
        kind = rng.choice(("single", "multi", "open"))
        if kind == "single":
            a = rng.randrange(size)
            b = min(size - 1, a + rng.randrange(1, 1 << 20))
            ranges = [(a, b)]
            header = f"bytes={a}-{b}"
        elif kind == "multi":
            points = sorted(rng.sample(range(size), 4)) if size >= 4 else [0, 0, 0, 0]
            ranges = [(points[0], points[1]), (points[2], points[3])]
            header = f"bytes={points[0]}-{points[1]},{points[2]}-{points[3]}"
        else:
            a = max(0, size - rng.randrange(1, 1 << 20))
            ranges = [(a, size - 1)]
            header = f"bytes={a}-"
        try:
            if conn is None:
                conn = http.client.HTTPConnection(host, port, timeout=30)
            conn.request("GET", "/video/" + urllib.parse.quote(name), headers={"Range": header})
            r = conn.getresponse()
            body = r.read()
        except (OSError, http.client.HTTPException):
            stats.down(time.time())
            conn = None
            time.sleep(0.05)
            continue
        data = files[path]
        if r.status != 206:
            stats.error(f"{name} {header}: status {r.status}")
            continue
        if len(ranges) == 1:
            a, b = ranges[0]
            expected_range = f"bytes {a}-{b}/{size}"
            if r.getheader("Content-Range") != expected_range or body != data[a:b + 1]:
                stats.error(f"{name} {header}: wrong range or bytes ({r.getheader('Content-Range')})")
                continue
        else:
            ctype = r.getheader("Content-Type", "")
            m = re.search(r"boundary=([^;]+)", ctype)
            parts = multipart_parts(body, m.group(1).encode()) if m else None
            if parts is None or [(p[0], p[1]) for p in parts] != ranges or any(
                    p[2] != data[p[0]:p[1] + 1] for p in parts):
                stats.error(f"{name} {header}: wrong multipart reply")
                continue
        stats.add(len(body))
        if r.getheader("Connection", "").lower() == "close":
            conn.close()
            conn = None


def forgiven(times, timeline):
    if timeline is None:
        return len(times), 0
    marks = []
    try:
        with open(timeline) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    marks.append(float(parts[1]))
    except OSError:
        pass
    outside = [t for t in times if not any(abs(t - m) <= 1.0 for m in marks) and not in_stop(t, timeline)]
    return len(outside), len(times) - len(outside)


def in_stop(t, timeline):
    state, since = "start", 0.0
    with open(timeline) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 2:
                continue
            when = float(parts[1])
            if when > t:
                break
            state, since = parts[0], when
    return state == "stop"


def main():
    args = parse_args()
    url = urllib.parse.urlparse(args.base)
    if not ipaddress.ip_address(url.hostname).is_loopback:
        raise SystemExit("load goes to loopback addresses only")
    pids = [int(p) for p in args.pids.split(",") if p]
    videos = load_list(url.hostname, url.port)
    files = {}
    for _, path, _ in videos:
        with open(path, "rb") as f:
            files[path] = f.read()
    before = sample(pids)
    stats = Stats()
    deadline = time.time() + args.duration
    budget = {"lock": threading.Lock(), "left": args.max_requests}
    threads = [threading.Thread(target=client,
                                args=(i, args, url.hostname, url.port, videos, files, stats, deadline, budget))
               for i in range(args.clients)]
    started = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - started
    after = sample(pids)
    unexplained, explained = forgiven(stats.unavailable, args.timeline)
    report = {
        "seconds": round(elapsed, 1),
        "clients": args.clients,
        "requests": stats.requests,
        "bytes": stats.bytes,
        "errors": len(stats.errors),
        "unavailable_within_restarts": explained,
        "unavailable_outside_restarts": unexplained,
        "first_errors": stats.errors[:10],
        "processes_before": before,
        "processes_after": after,
    }
    print(json.dumps(report, indent=2))
    return 0 if not stats.errors and unexplained == 0 else 1


if __name__ == "__main__":
    raise SystemExit(main())
