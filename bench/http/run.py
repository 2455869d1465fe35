#!/usr/bin/env python3
"""HTTP streaming benchmark: the video server against nginx serving the same file on loopback.

Measures, for both servers in one run: (a) one full GET of a 1 GiB file in MB/s (curl), (b) 8 parallel
clients reading 1 MiB ranges for 10 s in requests/s, (c) time to first byte of a random 64 KiB range
(median of 50), (d) CPU seconds of the server process per GiB sent, (e) the resident memory of our
server while it streams a 5 GiB sparse file, (f) the first byte and the 8 clients' rate while 1000 idle
and 200 slowloris connections are held open on each server (the new clients take turns, as in (c)),
(g) whether a reader that pauses 30 s gets the whole body, and (h) our resident memory after a
request-line and a header-field flood. Prints each figure and the ratio ours/nginx, beside the ratios
of the transport this one replaced.

Our server runs under build/package/appservice-host when that exists (it launches TervaloService and
relays App Service messages as JSON lines), otherwise under the bench-only host build/bench/http-bench-server.
Only loopback addresses are used; every load loop is bounded in time and count.
"""

import argparse
import json
import os
import queue
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from multiprocessing import Process, Queue

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from processes import children, free_port  # noqa: E402

MiB = 1 << 20
GiB = 1 << 30
LOOPBACK = "127.0.0.1"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# ---------------------------------------------------------------- processes and their figures

def cpu_seconds(pid):
    """User and system CPU seconds of a process and its live children (nginx's workers)."""
    total = 0.0
    for p in [pid] + children(pid):
        try:
            with open(f"/proc/{p}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        except (OSError, IndexError, ValueError):
            pass
    return total


def resident_bytes(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def wait_for_port(port, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection((LOOPBACK, port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def stop_process(process, seconds=15):
    """Ends a process this script started, by its own handle; kills it only if it does not go."""
    if process.poll() is not None:
        return
    try:
        process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# ---------------------------------------------------------------- the servers

class OurServer:
    """TervaloService under the test host, or the bench-only in-process host."""

    def __init__(self, build_dir, list_file, port):
        self.port = port
        host = os.path.join(build_dir, "package", "appservice-host")
        if os.access(host, os.X_OK):
            self._start_under_host(host, list_file)
        else:
            self._start_bench_host(os.path.join(build_dir, "bench", "http-bench-server"), list_file)

    def _start_bench_host(self, program, list_file):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build it with 'cmake --build <build> --target http-bench-server'")
        self.how = "bench host (in-process TCPServer)"
        self.process = subprocess.Popen([program, LOOPBACK, str(self.port), list_file], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if line != "started true":
            sys.exit(f"the bench host did not start: {line!r}")
        self.pid = self.process.pid

    def _start_under_host(self, host, list_file):
        self.how = "TervaloService under appservice-host"
        self.process = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self._lines = queue.Queue()
        threading.Thread(target=self._read_lines, daemon=True).start()
        self._expect(lambda m: m.get("event") == "connected", "the service did not connect")
        self._call(1, {"METHOD_NAME": "loadTCPServerVideoListInfo", "videoListInfoFilePath": list_file})
        self._call(2, {"METHOD_NAME": "startTCPServerWithIPAddress", "ipAddress": LOOPBACK, "port": self.port})
        self.pid = self._service_pid()

    def _read_lines(self):
        for line in self.process.stdout:
            try:
                self._lines.put(json.loads(line))
            except ValueError:
                pass

    def _expect(self, matches, failure, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                message = self._lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            if matches(message):
                return message
        sys.exit(failure)

    def _call(self, request_id, message):
        message = dict(message, REQUEST_SERVICE_TYPE=4)
        self.process.stdin.write(json.dumps({"id": request_id, "message": message}) + "\n")
        self.process.stdin.flush()
        reply = self._expect(lambda m: m.get("id") == request_id, f"no reply to {message['METHOD_NAME']}")
        if reply.get("status") != "Success" or not reply.get("message", {}).get("success"):
            sys.exit(f"{message['METHOD_NAME']} failed: {reply}")

    def _service_pid(self):
        pending = [self.process.pid]
        while pending:
            pid = pending.pop()
            for child in children(pid):
                try:
                    with open(f"/proc/{child}/comm") as comm:
                        if comm.read().strip().startswith("TervaloService"):
                            return child
                except OSError:
                    pass
                pending.append(child)
        sys.exit("TervaloService was not found under the host")

    def stop(self):
        self.process.stdin.close()  # end of input closes the connection, and the service ends
        stop_process(self.process)


class Nginx:
    """nginx with its own configuration on another loopback port, sendfile on."""

    def __init__(self, folder, files, port):
        self.port = port
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        if not os.access(nginx, os.X_OK):
            sys.exit("nginx is missing: bash scripts/install-deps.sh --bench")
        root = os.path.join(folder, "nginx")
        os.makedirs(os.path.join(root, "www", "video"))
        os.makedirs(os.path.join(root, "tmp"))
        for name, path in files.items():
            os.link(path, os.path.join(root, "www", "video", name))
        user = "user root;\n" if os.geteuid() == 0 else ""
        config = os.path.join(root, "nginx.conf")
        with open(config, "w") as f:
            f.write(f"""{user}worker_processes auto;
daemon off;
master_process on;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000;
    default_type application/octet-stream;
    client_body_temp_path {root}/tmp;
    proxy_temp_path {root}/tmp;
    fastcgi_temp_path {root}/tmp;
    uwsgi_temp_path {root}/tmp;
    scgi_temp_path {root}/tmp;
    server {{ listen {LOOPBACK}:{port}; root {root}/www; }}
}}
""")
        self.process = subprocess.Popen([nginx, "-p", root, "-e", os.path.join(root, "error.log"), "-c", config],
                                        stdin=subprocess.DEVNULL)
        if not wait_for_port(port):
            sys.exit("nginx did not start")
        self.pid = self.process.pid
        self.how = "nginx, sendfile on"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # graceful stop of the master we started
        stop_process(self.process)


# ---------------------------------------------------------------- clients

def request_text(path, range_header=None):
    text = f"GET {path} HTTP/1.1\r\nHost: {LOOPBACK}\r\n"
    if range_header:
        text += f"Range: {range_header}\r\n"
    return (text + "\r\n").encode()


class Connection:
    """A keep-alive client connection that reads replies by their Content-Length."""

    def __init__(self, port):
        self.port = port
        self.sock = None
        self.pending = b""

    def _connect(self):
        self.sock = socket.create_connection((LOOPBACK, self.port))
        self.pending = b""

    def exchange(self, data, body_buffer):
        for attempt in range(2):
            if self.sock is None:
                self._connect()
            try:
                self.sock.sendall(data)
                return self._read(body_buffer)
            except (ConnectionError, OSError):
                self.close()
                if attempt:
                    raise
        return 0

    def _read(self, body_buffer):
        while b"\r\n\r\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionResetError("closed before the headers")
            self.pending += chunk
        head, _, rest = self.pending.partition(b"\r\n\r\n")
        headers = {}
        for line in head.split(b"\r\n")[1:]:
            key, _, value = line.partition(b":")
            headers[key.strip().lower()] = value.strip()
        status = int(head.split(b" ", 2)[1])
        length = int(headers.get(b"content-length", b"0"))
        view = memoryview(body_buffer)
        got = min(len(rest), length)
        view[:got] = rest[:got]
        self.pending = rest[got:]
        while got < length:
            n = self.sock.recv_into(view[got:length])
            if n == 0:
                raise ConnectionResetError("closed inside the body")
            got += n
        if headers.get(b"connection", b"").lower() == b"close":
            self.close()
        return status

    def close(self):
        if self.sock:
            self.sock.close()
        self.sock = None


def full_get_mb_per_s(port, path):
    curl = shutil.which("curl")
    if curl:
        out = subprocess.run([curl, "-s", "-o", "/dev/null", "-w", "%{speed_download}",
                              f"http://{LOOPBACK}:{port}{path}"], capture_output=True, text=True, check=True)
        return float(out.stdout) / 1e6
    buffer = bytearray(GiB + MiB)
    start = time.perf_counter()
    Connection(port).exchange(request_text(path), buffer)
    return GiB / (time.perf_counter() - start) / 1e6


def range_client(port, path, size, seconds, seed, results):
    rng = random.Random(seed)
    buffer = bytearray(MiB)
    connection = Connection(port)
    count = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and count < 10_000_000:
        first = rng.randrange(0, size - MiB)
        if connection.exchange(request_text(path, f"bytes={first}-{first + MiB - 1}"), buffer) != 206:
            results.put(-1)
            return
        count += 1
    connection.close()
    results.put(count)


def parallel_ranges_per_s(port, path, size, seconds, clients=8):
    results = Queue()
    workers = [Process(target=range_client, args=(port, path, size, seconds, i, results)) for i in range(clients)]
    start = time.monotonic()
    for w in workers:
        w.start()
    counts = [results.get(timeout=seconds + 60) for _ in workers]
    elapsed = time.monotonic() - start
    for w in workers:
        w.join()
    if min(counts) < 0:
        sys.exit(f"a range request failed on port {port}")
    return sum(counts) / elapsed


def first_byte_ms(port, path, first, length=64 * 1024):
    """Milliseconds from connecting to the first byte of the reply to one range request."""
    buffer = bytearray(length)
    data = request_text(path, f"bytes={first}-{first + length - 1}")[:-2] + b"Connection: close\r\n\r\n"
    start = time.perf_counter()
    with socket.create_connection((LOOPBACK, port)) as sock:
        sock.sendall(data)
        head = sock.recv(1)
        elapsed = (time.perf_counter() - start) * 1000
        while head:
            head = sock.recv_into(buffer)
    return elapsed


def first_byte_kept_ms(connection, path, first, buffer):
    """Milliseconds from sending a range request on a kept-alive connection to its first reply byte."""
    if connection.sock is None:
        connection._connect()
    start = time.perf_counter()
    connection.sock.sendall(request_text(path, f"bytes={first}-{first + len(buffer) - 1}"))
    connection.pending = connection.sock.recv(65536)
    elapsed = (time.perf_counter() - start) * 1000
    connection._read(buffer)
    return elapsed


def rss_while_streaming(server_pid, port, path, length):
    """Peak growth of the server's resident memory while one client streams `length` bytes."""
    baseline = resident_bytes(server_pid)
    peak = [baseline]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], resident_bytes(server_pid))
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    start = time.perf_counter()
    received = 0
    with socket.create_connection((LOOPBACK, port)) as sock:
        sock.sendall(request_text(path)[:-2] + b"Connection: close\r\n\r\n")
        buffer = bytearray(1 << 18)
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(4096)
            if not chunk:
                break
            head += chunk
        received = len(head.partition(b"\r\n\r\n")[2])
        while received < length:
            n = sock.recv_into(buffer)
            if n == 0:
                break
            received += n
    elapsed = time.perf_counter() - start
    done.set()
    sampler.join()
    return baseline, peak[0], received, elapsed


# ---------------------------------------------------------------- idle, slow and hostile clients

def hold_load(port, idle, slow, stop, ready, seconds=180):
    """Keeps `idle` connections that send nothing and `slow` ones that send a header line each second
    open on a server, opening new ones where the server closed some, until `stop` is set."""
    import selectors
    try:
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    except (ImportError, ValueError, OSError):
        pass
    selector = selectors.DefaultSelector()

    def open_one(kind):
        try:
            sock = socket.create_connection((LOOPBACK, port))
        except OSError:
            return
        sock.setblocking(False)
        if kind == "slow":
            try:
                sock.send(b"GET /video/1.mp4 HTTP/1.1\r\nHost: x\r\n")
            except OSError:
                pass
        selector.register(sock, selectors.EVENT_READ, kind)

    for _ in range(idle):
        open_one("idle")
    for _ in range(slow):
        open_one("slow")
    ready.set()
    deadline = time.monotonic() + seconds
    line = 0
    next_line = time.monotonic() + 1
    while not stop.is_set() and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=0.2):
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if not data:  # closed by the server: keep the load up
                selector.unregister(key.fileobj)
                key.fileobj.close()
                open_one(key.data)
        if time.monotonic() >= next_line:
            next_line += 1
            line += 1
            for key in list(selector.get_map().values()):
                if key.data == "slow":
                    try:
                        key.fileobj.send(f"X-Line-{line}: 1\r\n".encode())
                    except OSError:
                        pass
    for key in list(selector.get_map().values()):
        key.fileobj.close()


class Load:
    """hold_load in a process of its own, for the time of a with-block."""

    def __init__(self, port, idle=1000, slow=200):
        from multiprocessing import Event
        self.stop, self.ready = Event(), Event()
        self.process = Process(target=hold_load, args=(port, idle, slow, self.stop, self.ready))

    def __enter__(self):
        self.process.start()
        self.ready.wait(60)
        time.sleep(1)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.process.join(30)
        if self.process.is_alive():
            self.process.terminate()
            self.process.join()


def paused_reader(port, path, expected, pause, results, name):
    """Reads 1 MiB of a reply, reads nothing for `pause` seconds, then the rest: bytes of body received."""
    received = 0
    try:
        with socket.create_connection((LOOPBACK, port)) as sock:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
            sock.settimeout(pause + 90)
            sock.sendall(request_text(path)[:-2] + b"Connection: close\r\n\r\n")
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                head += chunk
            received = len(head.partition(b"\r\n\r\n")[2])
            buffer = bytearray(1 << 18)
            paused = False
            while received < expected:
                if not paused and received >= MiB:
                    time.sleep(pause)
                    paused = True
                n = sock.recv_into(buffer)
                if n == 0:
                    break
                received += n
    except OSError:
        pass
    results[name] = received


def flood(port, data, chunk=1 << 20, seconds=20):
    """Sends data (bytes or a callable giving chunks) as one request's head; answers the status line."""
    status = b""
    try:
        with socket.create_connection((LOOPBACK, port)) as sock:
            sock.settimeout(seconds)
            for block in data():
                sock.sendall(block)
            status = sock.recv(64).split(b"\r\n", 1)[0]
    except OSError as error:
        try:
            status = sock.recv(64).split(b"\r\n", 1)[0]
        except (OSError, UnboundLocalError):
            status = f"({error.__class__.__name__})".encode()
    return status.decode(errors="replace")


def line_flood(mib):
    def blocks():
        yield b"GET /"
        block = b"a" * MiB
        for _ in range(mib):
            yield block
    return blocks


def header_flood(count):
    def blocks():
        yield b"GET /list HTTP/1.1\r\nHost: x\r\n"
        block = b"X: y\r\n" * 100000
        for _ in range(count // 100000):
            yield block
        yield b"\r\n"
    return blocks


# ---------------------------------------------------------------- the run

def make_file(path, size):
    block = os.urandom(16 * MiB)
    with open(path, "wb") as f:
        for _ in range(size // len(block)):
            f.write(block[: len(block) // 2] + os.urandom(len(block) // 2))
    with open(path, "rb") as f:  # into the page cache, as a file that was just played would be
        while f.read(16 * MiB):
            pass


def write_video_list(path, items):
    entries = []
    for i, (name, real) in enumerate(items):
        entries.append({"index": str(i), "length": "60", "poster": "", "posterpath": f"{i}.jpg",
                        "posterpathreal": "", "size": str(os.path.getsize(real)), "video": name,
                        "videopath": name, "videopathreal": real})
    with open(path, "w", newline="\r\n") as f:
        f.write(json.dumps({"number": str(len(entries)), "items": entries}, indent=2))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"), help="build folder")
    parser.add_argument("--size-mib", type=int, default=1024, help="size of the streamed file")
    parser.add_argument("--seconds", type=float, default=10, help="duration of the parallel range test")
    parser.add_argument("--gets", type=int, default=5, help="full GETs per server (median and CPU)")
    parser.add_argument("--sparse-gib", type=int, default=5, help="sparse file streamed for the memory figure")
    parser.add_argument("--idle", type=int, default=1000, help="idle connections held open for (f)")
    parser.add_argument("--slow", type=int, default=200, help="slowloris connections held open for (f)")
    parser.add_argument("--pause", type=float, default=30, help="seconds the reader of (g) pauses")
    parser.add_argument("--flood-mib", type=int, default=200, help="length of the request line of (h)")
    args = parser.parse_args()
    size = args.size_mib * MiB

    folder = tempfile.mkdtemp(prefix="tervalo-http-bench-")
    servers = []
    try:
        video = os.path.join(folder, "1.mp4")
        sparse = os.path.join(folder, "2.mp4")
        print(f"making a {args.size_mib} MiB file ...", flush=True)
        make_file(video, size)
        with open(sparse, "wb") as f:
            f.truncate(args.sparse_gib * GiB)
        list_file = os.path.join(folder, "VideoListInfo.json")
        write_video_list(list_file, [("1.mp4", video), ("2.mp4", sparse)])

        ours = OurServer(os.path.abspath(args.build), list_file, free_port())
        servers.append(ours)
        nginx = Nginx(folder, {"1.mp4": video, "2.mp4": sparse}, free_port())
        servers.append(nginx)
        print(f"ours:  {ours.how}, pid {ours.pid}, port {ours.port}")
        print(f"nginx: {nginx.how}, pid {nginx.pid}, port {nginx.port}\n", flush=True)

        # The machines are noisy: the two servers take turns within each measurement.
        named = (("ours", ours), ("nginx", nginx))
        figures = {name: {} for name, _ in named}
        speeds = {name: [] for name, _ in named}
        cpu = {name: 0.0 for name, _ in named}
        for name, server in named:
            full_get_mb_per_s(server.port, "/video/1.mp4")  # warm-up
        for _ in range(args.gets):
            for name, server in named:
                before = cpu_seconds(server.pid)
                speeds[name].append(full_get_mb_per_s(server.port, "/video/1.mp4"))
                cpu[name] += cpu_seconds(server.pid) - before
        for name, _ in named:
            figures[name]["get"] = statistics.median(speeds[name])
            figures[name]["cpu"] = cpu[name] / (args.gets * size / GiB)
            print(f"{name}: full GET {figures[name]['get']:.0f} MB/s (runs: "
                  + ", ".join(f"{s:.0f}" for s in speeds[name]) + f"), {figures[name]['cpu']:.3f} CPU s/GiB",
                  flush=True)

        rates = {name: [] for name, _ in named}
        for _ in range(2):
            for name, server in named:
                rates[name].append(parallel_ranges_per_s(server.port, "/video/1.mp4", size, args.seconds / 2))
        for name, _ in named:
            figures[name]["ranges"] = statistics.mean(rates[name])
            print(f"{name}: 8 clients x 1 MiB ranges {figures[name]['ranges']:.0f} requests/s (halves: "
                  + ", ".join(f"{r:.0f}" for r in rates[name]) + ")", flush=True)

        samples = {name: [] for name, _ in named}
        rng = random.Random(7)
        for i in range(60):
            first = rng.randrange(0, size - 64 * 1024)
            for name, server in named:
                sample = first_byte_ms(server.port, "/video/1.mp4", first)
                if i >= 10:  # the first ten warm up
                    samples[name].append(sample)
        kept = {name: [] for name, _ in named}
        connections = {name: Connection(server.port) for name, server in named}
        buffer = bytearray(64 * 1024)
        for i in range(60):
            first = rng.randrange(0, size - len(buffer))
            for name, _ in named:
                sample = first_byte_kept_ms(connections[name], "/video/1.mp4", first, buffer)
                if i >= 10:
                    kept[name].append(sample)
        for name, _ in named:
            connections[name].close()
            figures[name]["ttfb"] = statistics.median(samples[name])
            figures[name]["kept"] = statistics.median(kept[name])
            print(f"{name}: time to first byte of a 64 KiB range {figures[name]['ttfb']:.3f} ms on a new connection, "
                  f"{figures[name]['kept']:.3f} ms on a kept-alive one (medians of 50)", flush=True)

        baseline, peak, received, elapsed = rss_while_streaming(ours.pid, ours.port, "/video/2.mp4",
                                                                args.sparse_gib * GiB)
        print(f"ours: streamed {received / GiB:.2f} GiB of a sparse file in {elapsed:.1f} s; resident memory "
              f"{baseline / MiB:.1f} MiB before, {peak / MiB:.1f} MiB at most (+{(peak - baseline) / MiB:.1f} MiB)")

        # (f) 1000 idle and 200 slowloris connections held open on both servers at once; the new clients
        # take turns as in (c). Measured one server after the other, each gains what its own last
        # connection left warm, unevenly: without any load that alone took the ratio from 1.1x to 1.7x.
        loaded = {name: [] for name, _ in named}
        with Load(ours.port, args.idle, args.slow), Load(nginx.port, args.idle, args.slow):
            for i in range(40):
                first = rng.randrange(0, size - 64 * 1024)
                for name, server in named:
                    sample = first_byte_ms(server.port, "/video/1.mp4", first)
                    if i >= 10:
                        loaded[name].append(sample)
            for name, server in named:
                figures[name]["loaded_ranges"] = parallel_ranges_per_s(server.port, "/video/1.mp4", size,
                                                                       args.seconds / 2)
        for name, _ in named:
            figures[name]["loaded_ttfb"] = statistics.median(loaded[name])
            print(f"{name}: with {args.idle} idle and {args.slow} slowloris connections: first byte "
                  f"{figures[name]['loaded_ttfb']:.3f} ms (median of 30), 8 clients "
                  f"{figures[name]['loaded_ranges']:.0f} requests/s "
                  f"({figures[name]['loaded_ranges'] / figures[name]['ranges']:.2f}x of without)", flush=True)

        # (g) a reader that pauses, on both servers at once.
        paused = {}
        readers = [threading.Thread(target=paused_reader, args=(server.port, "/video/1.mp4", size, args.pause,
                                                                paused, name)) for name, server in named]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        for name, _ in named:
            print(f"{name}: a reader paused {args.pause:.0f} s got {paused[name]} of {size} body bytes", flush=True)

        # (h) floods of a request line and of header fields; our resident memory after them.
        idle_rss = resident_bytes(ours.pid)
        for name, server in named:
            answers = [flood(server.port, line_flood(args.flood_mib)),
                       flood(server.port, header_flood(2_000_000))]
            print(f"{name}: {args.flood_mib} MiB request line -> {answers[0]!r}; "
                  f"2 million header fields -> {answers[1]!r}", flush=True)
        time.sleep(3)
        flood_rss = resident_bytes(ours.pid)
        print(f"ours: resident memory {idle_rss / MiB:.1f} MiB before the floods, {flood_rss / MiB:.1f} MiB after")

        # Ratios of the transport this tree replaced, measured with the same script on the same machine.
        landed = {"get": 0.74, "ranges": 0.94, "ttfb": 1.33, "cpu": 1.29}
        print("\nfigure                               ours        nginx     ours/nginx  landed  goal")
        rows = [("(a) full GET, MB/s", "get", ">= 0.6", lambda r: r >= 0.6),
                ("(b) 8 clients 1 MiB ranges, req/s", "ranges", ">= 0.5", lambda r: r >= 0.5),
                ("(c) first byte 64 KiB range, ms", "ttfb", "<= 1.5", lambda r: r <= 1.5),
                ("    the same, kept-alive connection", "kept", "<= 1.5", lambda r: r <= 1.5),
                ("(d) CPU seconds per GiB", "cpu", "<= 2", lambda r: r <= 2.0),
                ("(f) first byte under idle load, ms", "loaded_ttfb", "<= 1.2", lambda r: r <= 1.2)]
        for label, key, goal, met in rows:
            a, b = figures["ours"][key], figures["nginx"][key]
            ratio = a / b if b else float("inf")
            before = f"{landed[key]:6.2f}" if key in landed else "     -"
            print(f"{label:35s} {a:10.3f} {b:12.3f} {ratio:10.2f}  {before}  {goal} {'met' if met(ratio) else 'MISSED'}")
        flat = peak - baseline < 64 * MiB and received == args.sparse_gib * GiB
        print(f"{'(e) memory streaming sparse file':35s} +{(peak - baseline) / MiB:.1f} MiB resident"
              f"{'':22s}flat {'met' if flat else 'MISSED'}")
        kept_up = figures["ours"]["loaded_ranges"] / figures["ours"]["ranges"]
        print(f"{'(f) 8 clients under idle load':35s} {kept_up:10.2f}x of their figure without"
              f"{'':11s}>= 0.9 {'met' if kept_up >= 0.9 else 'MISSED'}")
        whole = paused["ours"] >= size
        print(f"{'(g) reader paused ' + str(int(args.pause)) + ' s':35s} {'whole body' if whole else 'cut'}"
              f"{'':17s}nginx: {'whole body' if paused['nginx'] >= size else 'cut'}  "
              f"whole {'met' if whole else 'MISSED'}")
        grown = flood_rss / idle_rss if idle_rss else float("inf")
        print(f"{'(h) memory after floods':35s} {grown:10.2f}x of idle{'':26s}<= 2 {'met' if grown <= 2 else 'MISSED'}")
    finally:
        for server in reversed(servers):
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
