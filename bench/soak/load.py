#!/usr/bin/env python3
"""Range-read load on a running video server: every body checked against the file it came from.

Clients pick a listed video at random and read a single range, several ranges (multipart) or an open-ended
range, and compare every byte with the local file named by the list's "videopathreal". Every error is recorded
with its time, its kind (refused, reset, closed, timeout, short body, wrong bytes, status) and its request.
With --timeline ("stop <epoch seconds>" / "start <epoch seconds>" lines the driving bundle writes) the report
sets each restart window (a stop to the start that follows it, widened by --margin on each side) beside the
errors: a connection error on a connection that lived entirely outside every window is unexplained (a stop
closes every connection, idle ones included); a wrong byte or
status is never explained by a restart. Every loop is bounded by --duration and --max-requests. Loopback only.
"""
import argparse
import collections
import http.client
import ipaddress
import json
import os
import random
import re
import select
import socket
import threading
import time
import urllib.parse

CONNECTION_KINDS = ("refused", "reset", "closed", "timeout", "short body")
KEPT_IN_REPORT = 50


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--base", required=True, help="server address, e.g. http://127.0.0.1:8080")
    p.add_argument("--clients", type=int, default=100)
    p.add_argument("--duration", type=float, default=600.0, help="seconds")
    p.add_argument("--max-requests", type=int, default=5_000_000)
    p.add_argument("--timeline", help="file of 'stop T' / 'start T' lines the driving bundle writes")
    p.add_argument("--margin", type=float, default=1.0, help="seconds added to each side of a restart window")
    p.add_argument("--error-log", help="file to write every error to, one JSON object a line")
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
        self.errors = []  # every error, in the order they happened

    def add(self, nbytes):
        with self.lock:
            self.requests += 1
            self.bytes += nbytes

    def error(self, record):
        with self.lock:
            self.requests += 1
            self.errors.append(record)


def classify(exc):
    """The kind of a failed exchange, from what the client library raised."""
    if isinstance(exc, ConnectionRefusedError):
        return "refused"
    if isinstance(exc, (socket.timeout, TimeoutError)):
        return "timeout"
    if isinstance(exc, http.client.IncompleteRead):
        return "short body"
    # The server closed the connection before a byte of the reply: a clean close, not a reset.
    if isinstance(exc, http.client.RemoteDisconnected):
        return "closed"
    if isinstance(exc, (ConnectionResetError, BrokenPipeError, ConnectionAbortedError)):
        return "reset"
    if isinstance(exc, http.client.HTTPException):
        return "short body"  # a reply that ended inside its head or a chunk
    return "reset"


def server_closed(sock):
    """Whether the server has already ended a kept connection: its close is waiting to be read."""
    # A socket with a timeout waits that long in recv whatever the flags: ask select first.
    try:
        if not select.select([sock], [], [], 0)[0]:
            return False
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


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


def pick(rng, size):
    """A range request for a file of size bytes: its header and the ranges its reply must hold."""
    kind = rng.choice(("single", "multi", "open"))
    if kind == "single":
        a = rng.randrange(size)
        b = min(size - 1, a + rng.randrange(1, 1 << 20))
        return f"bytes={a}-{b}", [(a, b)]
    if kind == "multi":
        points = sorted(rng.sample(range(size), 4)) if size >= 4 else [0, 0, 0, 0]
        return f"bytes={points[0]}-{points[1]},{points[2]}-{points[3]}", [(points[0], points[1]),
                                                                          (points[2], points[3])]
    a = max(0, size - rng.randrange(1, 1 << 20))
    return f"bytes={a}-", [(a, size - 1)]


def check(r, body, data, size, ranges):
    """None when the reply holds exactly the ranges asked for, else what is wrong with it."""
    if len(ranges) == 1:
        a, b = ranges[0]
        if r.getheader("Content-Range") != f"bytes {a}-{b}/{size}":
            return f"Content-Range {r.getheader('Content-Range')}"
        if body != data[a:b + 1]:
            return f"{len(body)} bytes differ from the file's {b + 1 - a}"
        return None
    m = re.search(r"boundary=([^;]+)", r.getheader("Content-Type", ""))
    parts = multipart_parts(body, m.group(1).encode()) if m else None
    if parts is None or [(p[0], p[1]) for p in parts] != ranges:
        return "multipart reply without the ranges asked for"
    if any(p[2] != data[p[0]:p[1] + 1] for p in parts):
        return "multipart bytes differ from the file's"
    return None


def client(index, args, host, port, videos, files, stats, deadline, budget):
    rng = random.Random(args.seed * 1000 + index)
    conn = None
    on_connection = 0  # requests sent on the current connection, this one included
    connected = 0.0  # when the current connection was made
    last_reply = None  # when the connection's last reply was read whole
    while time.time() < deadline:
        with budget["lock"]:
            if budget["left"] <= 0:
                return
            budget["left"] -= 1
        name, path, size = rng.choice(videos)
        header, ranges = pick(rng, size)
        started = time.time()
        local_port = None
        record = {"client": index, "request": f"GET /video/{name} Range: {header}"}
        try:
            if conn is None:
                conn = http.client.HTTPConnection(host, port, timeout=30)
                on_connection, connected, last_reply = 0, started, None
            on_connection += 1
            record.update(on_connection=on_connection, connected=round(connected, 3),
                          last_reply=None if last_reply is None else round(last_reply, 3))
            if conn.sock is not None:
                record["closed_before_sent"] = server_closed(conn.sock)
            conn.request("GET", "/video/" + urllib.parse.quote(name), headers={"Range": header})
            local_port = conn.sock.getsockname()[1] if conn.sock else None
            r = conn.getresponse()
            body = r.read()
        except (OSError, http.client.HTTPException) as e:
            record.update(started=round(started, 3), at=round(time.time(), 3), kind=classify(e),
                          detail=f"{type(e).__name__}: {e}"[:200], local_port=local_port)
            if isinstance(e, http.client.IncompleteRead):
                got = len(e.partial)
                record["detail"] = f"IncompleteRead: {got} of {got + (e.expected or 0)} bytes"
            stats.error(record)
            if conn is not None:
                conn.close()
            conn = None
            time.sleep(0.05)
            continue
        ended = last_reply = time.time()
        wrong = None
        record.update(started=round(started, 3), at=round(ended, 3), local_port=local_port)
        if r.status != 206:
            stats.error(dict(record, kind="status", detail=f"status {r.status}"))
        else:
            wrong = check(r, body, files[path], size, ranges)
            if wrong:
                stats.error(dict(record, kind="wrong bytes", detail=wrong))
            else:
                stats.add(len(body))
        # After a wrong reply the connection can't be trusted to be in step with its replies.
        if r.getheader("Connection", "").lower() == "close" or r.status != 206 or wrong:
            conn.close()
            conn = None


def restart_windows(timeline, margin, end):
    """[(from, to)] for each stop and the start that follows it, widened by margin; a stop that no start
    follows lasts to end."""
    marks = []
    try:
        with open(timeline) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2 and parts[0] in ("stop", "start"):
                    marks.append((float(parts[1]), parts[0]))
    except OSError:
        return []
    marks.sort()
    windows, stopped = [], None
    for when, what in marks:
        if what == "stop" and stopped is None:
            stopped = when
        elif what == "start":
            # A start with no stop before it is the first listen: only its margin.
            windows.append((stopped if stopped is not None else when, when))
            stopped = None
    if stopped is not None:
        windows.append((stopped, end))
    return [(a - margin, b + margin) for a, b in windows]


def window_of(record, windows):
    """The index of the first window that the life of the request's connection (from its making to the
    error) touches, or None. A stop closes every connection: one kept open across it fails on its next
    request, however late the client sends that."""
    since = record.get("connected", record["started"])
    for i, (a, b) in enumerate(windows):
        if since <= b and record["at"] >= a:
            return i
    return None


def summarise(errors, windows, origin):
    kinds = collections.Counter(e["kind"] for e in errors)
    unexplained, explained = [], []
    for e in errors:
        e["window"] = window_of(e, windows)
        (unexplained if e["kind"] not in CONNECTION_KINDS or e["window"] is None else explained).append(e)

    def shown(e):
        times = {k: round(e[k] - origin, 3) for k in ("connected", "last_reply", "started", "at") if e.get(k)}
        return dict(e, **times)

    return {
        "errors": len(errors),
        "errors_by_kind": dict(kinds),
        "errors_outside_restarts": len(unexplained),
        "errors_outside_restarts_by_kind": dict(collections.Counter(e["kind"] for e in unexplained)),
        "error_times": "seconds from the start of the load; an error is outside when its connection's life "
                       "(made to error) touches no window",
        "outside_restarts": [shown(e) for e in unexplained[:KEPT_IN_REPORT]],
        "first_within_restarts": [shown(e) for e in explained[:10]],
        "restart_windows": [[round(a - origin, 3), round(b - origin, 3)] for a, b in windows],
    }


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
    ended = time.time()
    after = sample(pids)
    windows = restart_windows(args.timeline, args.margin, ended) if args.timeline else []
    errors = sorted(stats.errors, key=lambda e: e["at"])
    summary = summarise(errors, windows, started)
    if args.error_log:
        with open(args.error_log, "w") as f:
            for e in errors:
                f.write(json.dumps(dict(e, offsets={k: round(e[k] - started, 3) for k in
                                                    ("connected", "last_reply", "started", "at") if e.get(k)}))
                        + "\n")
    report = {
        "seconds": round(ended - started, 1),
        "started_at": round(started, 3),
        "clients": args.clients,
        "requests": stats.requests,
        "bytes": stats.bytes,
        "window_margin_seconds": args.margin,
        **summary,
        "processes_before": before,
        "processes_after": after,
    }
    print(json.dumps(report, indent=2))
    return 0 if summary["errors_outside_restarts"] == 0 else 1


if __name__ == "__main__":
    raise SystemExit(main())
