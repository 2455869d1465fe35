#!/usr/bin/env python3
"""Soak of the share: scripts/run.sh on a folder of videos under load.py's range reads while the bundle stops
and starts the server every 10 s and reloads the list every 30 s; then the app killed mid-request, the
service killed, and a full disk under the list and the posters. Prints one JSON report. Loopback only; every
wait is bounded. This process is a subreaper, so it reaps the service and reads its exit status."""
import argparse
import ctypes
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from processes import children, comm, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PR_SET_CHILD_SUBREAPER = 36


def child_named(pid, name, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for child in children(pid):
            if comm(child) == name:
                return child
        time.sleep(0.05)
    raise RuntimeError(f"no {name} under {pid}")


class Share:
    def __init__(self, root, folder, env=(), args=()):
        os.makedirs(os.path.join(root, "runtime"), mode=0o700, exist_ok=True)
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        environment = dict(os.environ, TERVALO_RUNTIME_DIR=os.path.join(root, "runtime"),
                           TERVALO_APPDATA_ROOT=os.path.join(root, "appdata"),
                           TERVALO_DEBUG_LOG=os.path.join(root, "service.log"), **dict(env))
        self.process = subprocess.Popen(
            ["bash", os.path.join(SOURCE, "scripts", "run.sh"), folder, "--port", str(self.port), "--udp-port",
             str(free_port()), *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env=environment, text=True, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.lines = []
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self._read)
        self.reader.start()
        if not self.ready.wait(300) or self.process.poll() is not None:
            raise RuntimeError("the share did not start:\n" + "\n".join(self.lines))
        self.app = child_named(self.process.pid, "tervalo")
        self.service = child_named(self.app, "TervaloService")

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.startswith("Ready"):
                self.ready.set()
        self.ready.set()

    def stop(self, timeout=30):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.process.stdin.close()
        self.reader.join()
        return status


def get(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.status, r.read()


def reap(pid, timeout):
    """Waits for an orphan that is reparented to us; returns (seconds, exit status), the status None when
    another process reaped it."""
    started = time.time()
    while time.time() - started < timeout:
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return round(time.time() - started, 3), os.waitstatus_to_exitcode(status)
        except ChildProcessError:
            # Not ours yet (its parent is still dying), or already reaped by its parent.
            if not os.path.exists(f"/proc/{pid}"):
                return round(time.time() - started, 3), None
        time.sleep(0.002)
    return None, None


def service_status(lines, pid):
    for line in lines:
        if line.startswith(f"tervalo: full-trust process {pid} exited with status "):
            return int(line.rsplit(" ", 1)[1])
    return None


def soak(args, root, folder):
    timeline = os.path.join(root, "timeline")
    share = Share(os.path.join(root, "soak"), folder, env={
        "TERVALO_SHARE_RESTART_SECONDS": "10", "TERVALO_SHARE_RELOAD_SECONDS": "30",
        "TERVALO_SHARE_TIMELINE": timeline})
    command = [sys.executable, os.path.join(HERE, "load.py"), "--base", share.base, "--clients", str(args.clients),
               "--duration", str(args.seconds), "--timeline", timeline, "--pids", f"{share.service},{share.app}"]
    if args.error_log:
        command += ["--error-log", os.path.abspath(args.error_log)]
    load = subprocess.run(command, capture_output=True, text=True, timeout=args.seconds + 300)
    report = json.loads(load.stdout) if load.stdout.strip().startswith("{") else {"load_failed": load.stderr}
    with open(timeline) as f:
        marks = f.read().split("\n")
    report["restarts"] = sum(1 for m in marks if m.startswith("stop"))
    report["service_pid"], report["app_pid"] = share.service, share.app
    report["stop_status"] = share.stop()
    report["service_exit_status"] = service_status(share.lines, share.service)
    report["share_errors"] = [l for l in share.lines if "failed" in l or "went away" in l][:10]
    return report


def app_killed(root, folder):
    share = Share(os.path.join(root, "app-killed"), folder)
    reader = subprocess.Popen(["curl", "-s", "--limit-rate", "200k", "-o", "/dev/null",
                               share.base + "/video/0.mp4"])
    time.sleep(1)
    os.kill(share.app, signal.SIGKILL)
    seconds, status = reap(share.service, 10)
    reader.wait(30)
    share.stop()
    return {"service_exit_seconds": seconds, "service_exit_status": status}


def service_killed(root, folder):
    share = Share(os.path.join(root, "service-killed"), folder, env={"TERVALO_SHARE_ANNOUNCE_SECONDS": "1"})
    os.kill(share.service, signal.SIGKILL)
    reap(share.service, 5)
    time.sleep(4)
    app_alive = share.process.poll() is None
    status = share.stop()
    return {"app_running_4s_later": app_alive, "status": status, "lines": share.lines[-6:]}


def full_disk(root, folder):
    data = os.path.join(root, "full-disk")
    os.makedirs(data, exist_ok=True)
    appdata = os.path.join(data, "appdata")
    os.makedirs(appdata, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", appdata]).returncode != 0:
        return {"skipped": "can't mount a small tmpfs"}
    try:
        share = Share(data, folder, env={"TERVALO_SHARE_RELOAD_SECONDS": "2"})
        _, before = get(share.base + "/list")
        filler = os.path.join(appdata, "fill")
        subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=64k"], capture_output=True)
        time.sleep(5)
        _, during = get(share.base + "/list")
        os.unlink(filler)
        list_errors = [l for l in share.lines if "loadTCPServerVideoListInfo failed" in l]
        share.stop()
        # Posters with the disk already full.
        subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=64k"], capture_output=True)
        for name in os.listdir(os.path.join(appdata, "data", "LocalState", "defaultUser", "Video", "thumbnail")):
            os.unlink(os.path.join(appdata, "data", "LocalState", "defaultUser", "Video", "thumbnail", name))
        try:
            late = Share(data, folder)
            late_lines = late.lines[:]
            late.stop()
        except RuntimeError as e:
            late_lines = str(e).splitlines()[-4:]
        return {"list_intact": before == during, "list_error_lines": list_errors[:2],
                "posters_on_full_disk": [l for l in late_lines if "skipped" in l or "share:" in l][:4]}
    finally:
        subprocess.run(["umount", "-l", appdata])


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--seconds", type=float, default=600)
    p.add_argument("--clients", type=int, default=100)
    p.add_argument("--videos", type=int, default=6)
    p.add_argument("--error-log", help="file to keep every error of the load in, one JSON object a line")
    p.add_argument("--soak-only", action="store_true", help="skip the kills and the full disk")
    args = p.parse_args()
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    with tempfile.TemporaryDirectory(prefix="tervalo-soak-") as root:
        folder = os.path.join(root, "videos")
        subprocess.run(["bash", os.path.join(SOURCE, "scripts", "make-sample-videos.sh"), folder,
                        str(args.videos), "8", "1280x720"], check=True)
        report = {"soak": soak(args, root, folder)}
        if not args.soak_only:
            report.update(app_killed=app_killed(root, folder), service_killed=service_killed(root, folder),
                          full_disk=full_disk(root, folder))
    print(json.dumps(report, indent=2))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
