#!/usr/bin/env python3
"""The main job end to end: scripts/run.sh runs the real app with the share bundle and the real service on a
folder of videos made here; curl, ffprobe and ffmpeg check what it serves, a UDP socket on 127.0.0.1 what it
announces. Needs TERVALO_PACKAGE (the built package folder) and TERVALO_SOURCE_DIR."""
import json
import os
import sys
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.environ["TERVALO_SOURCE_DIR"], "scripts"))
from processes import alive, free_port, tree  # noqa: E402

SOURCE = os.environ["TERVALO_SOURCE_DIR"]
PACKAGE = os.environ["TERVALO_PACKAGE"]
RUN = os.path.join(SOURCE, "scripts", "run.sh")


def make_fixtures(folder):
    subprocess.run(["bash", os.path.join(SOURCE, "scripts", "make-sample-videos.sh"), folder, "2", "3", "320x240"],
                   check=True)
    os.makedirs(os.path.join(folder, "more"))
    subprocess.run(["ffmpeg", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "testsrc=size=640x360:rate=25:duration=3", "-c:v", "mpeg4", "-g", "25",
                    os.path.join(folder, "more", "clip.mkv")], check=True)
    # Not a video: the service reads it as nothing, and the share must skip it.
    with open(os.path.join(folder, "broken.mp4"), "wb") as f:
        f.write(os.urandom(4096))
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not shared\n")


class Share:
    """One run of scripts/run.sh on its own runtime and application-data folders."""

    def __init__(self, root, folder, args=(), stdin=subprocess.PIPE):
        runtime = os.path.join(root, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ, TERVALO_PACKAGE=PACKAGE, TERVALO_RUNTIME_DIR=runtime,
                   TERVALO_APPDATA_ROOT=os.path.join(root, "appdata"),
                   TERVALO_DEBUG_LOG=os.path.join(root, "service.log"), TERVALO_SHARE_ANNOUNCE_SECONDS="1",
                   XDG_CACHE_HOME=os.path.join(root, "cache"))
        # The run.sh of a terminal gets Ctrl+C; one started by a shell in the background would ignore it.
        self.process = subprocess.Popen(["bash", RUN, folder, *args], stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True,
                                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.lines = []
        self.errors = []
        self.ready = threading.Event()
        self.readers = [threading.Thread(target=self._read, args=(self.process.stdout, self.lines, True)),
                        threading.Thread(target=self._read, args=(self.process.stderr, self.errors, False))]
        for r in self.readers:
            r.start()

    def _read(self, stream, into, watch):
        for line in stream:
            into.append(line.rstrip("\n"))
            if watch and line.startswith("Ready"):
                self.ready.set()
        if watch:
            self.ready.set()

    def value(self, prefix):
        return next(l[len(prefix):].strip() for l in self.lines if l.startswith(prefix))

    def wait(self, timeout=30):
        try:
            status = self.process.wait(timeout)
        finally:
            # A run that did not end in time is stopped as a user would, then killed.
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(15)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            if self.process.stdin:
                self.process.stdin.close()
            for r in self.readers:
                r.join()
            self.process.stdout.close()
            self.process.stderr.close()
        return status


def curl(*args):
    return subprocess.run(["curl", "-sS", "--max-time", "20", *args], capture_output=True, check=True).stdout


def streams(url):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=index,codec_type,codec_name,width,height", "-of", "json", url],
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return json.loads(out)["streams"]


class ShareEndToEndTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="share-test-")
        cls.root = cls.temp.name
        cls.folder = os.path.join(cls.root, "videos")
        make_fixtures(cls.folder)
        cls.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.udp.bind(("127.0.0.1", 0))
        cls.udp.settimeout(10)
        cls.port = free_port(socket.SOCK_STREAM)
        cls.share = Share(os.path.join(cls.root, "run"), cls.folder,
                          ["--port", str(cls.port), "--udp-port", str(cls.udp.getsockname()[1])])
        if not cls.share.ready.wait(120) or cls.share.process.poll() is not None:
            cls.share.wait(5)
            raise AssertionError("the share did not start:\n" + "\n".join(cls.share.lines + cls.share.errors))
        cls.base = f"http://127.0.0.1:{cls.port}"
        cls.items = json.loads(curl(cls.base + "/list"))["items"]

    @classmethod
    def tearDownClass(cls):
        if cls.share.process.poll() is None:
            cls.share.process.terminate()
        cls.share.wait()
        cls.udp.close()
        cls.temp.cleanup()

    def item(self, name):
        return next(i for i in self.items if i["videopathreal"].endswith(name))

    def test_1_list_names_every_readable_video(self):
        shared = sorted(os.path.relpath(i["videopathreal"], self.folder) for i in self.items)
        self.assertEqual(shared, ["more/clip.mkv", "sample 01.mp4", "sample 02.mp4"])
        self.assertEqual(self.share.value("List:"), self.base + "/list")
        self.assertEqual(self.share.value("First video:"), self.base + "/video/" + self.items[0]["videopath"])
        self.assertTrue(any("skipped" in l and "broken.mp4" in l for l in self.share.errors), self.share.errors)
        for item in self.items:
            self.assertEqual(int(item["size"]), os.path.getsize(item["videopathreal"]))
            self.assertEqual(item["length"], "3")

    def test_2_posters_are_the_thumbnails(self):
        for item in self.items:
            with self.subTest(item["video"]):
                body = curl(self.base + "/post/" + item["posterpath"])
                with open(item["posterpathreal"].replace("\\", "/"), "rb") as f:
                    self.assertEqual(body, f.read())
                self.assertEqual(body[:2], b"\xff\xd8")
                poster = streams(self.base + "/post/" + item["posterpath"])[0]
                self.assertEqual((poster["codec_name"], poster["width"]), ("mjpeg", 320))

    def test_3_videos_probe_and_seek_over_http(self):
        for item in self.items:
            with self.subTest(item["video"]):
                url = self.base + "/video/" + urllib.parse.quote(item["videopath"])
                self.assertEqual(streams(url), streams(item["videopathreal"]))
                seek = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-ss", "2", "-i", url, "-map", "0:v:0", "-frames:v", "1",
                                       "-f", "framemd5", "-"], capture_output=True, text=True, timeout=60)
                self.assertEqual(seek.returncode, 0, seek.stderr)
                frames = [l for l in seek.stdout.splitlines() if l and not l.startswith("#")]
                self.assertEqual(len(frames), 1, seek.stdout)

    def test_4_subtitles_are_listed_and_served(self):
        item = self.item("sample 01.mp4")
        names = json.loads(curl(self.base + "/subtitle_list/" + urllib.parse.quote(item["videopath"])))
        self.assertEqual(names, ["sample 01.srt"])
        body = curl(self.base + "/subtitle/" + urllib.parse.quote(item["videopath"]) + "/sample%2001.srt")
        with open(os.path.join(self.folder, "sample 01.srt"), "rb") as f:
            self.assertEqual(body, f.read())
        clip = self.item("clip.mkv")
        self.assertEqual(json.loads(curl(self.base + "/subtitle_list/" + clip["videopath"])), [])

    def test_5_the_server_is_announced_on_loopback(self):
        data, sender = self.udp.recvfrom(65536)
        self.assertEqual(sender[0], "127.0.0.1")
        announcement = json.loads(data)
        self.assertEqual((announcement["address"], announcement["port"]), ("127.0.0.1", self.port))
        self.assertEqual(announcement["list"], self.base + "/list")

    def test_6_ctrl_c_ends_everything_cleanly(self):
        processes = tree(self.share.process.pid)
        names = set()
        for pid in processes:
            with open(f"/proc/{pid}/comm") as f:
                names.add(f.read().strip())
        self.assertTrue({"tervalo", "TervaloService", "node"} <= names, names)
        self.share.process.send_signal(signal.SIGINT)
        self.assertEqual(self.share.wait(30), 0, "\n".join(self.share.errors))
        self.assertIn("Stopped.", self.share.lines)
        self.assertTrue(any("full-trust process" in l and "exited with status 0" in l for l in self.share.errors),
                        self.share.errors)
        deadline = time.time() + 10
        while time.time() < deadline and any(alive(p) for p in processes):
            time.sleep(0.1)
        self.assertEqual([p for p in processes if alive(p)], [])
        with self.assertRaises(subprocess.CalledProcessError):
            curl(self.base + "/list")


class ShareCommandTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory(prefix="share-command-")
        self.addCleanup(self.temp.cleanup)

    def test_end_of_input_stops_the_share(self):
        folder = os.path.join(self.temp.name, "videos")
        subprocess.run(["bash", os.path.join(SOURCE, "scripts", "make-sample-videos.sh"), folder, "1", "1",
                        "160x120"], check=True)
        share = Share(self.temp.name, folder, ["--udp-port", str(free_port(socket.SOCK_DGRAM))])
        self.assertTrue(share.ready.wait(120))
        share.process.stdin.close()
        self.assertEqual(share.wait(30), 0, "\n".join(share.errors))
        self.assertIn("Stopped.", share.lines)

    def test_refusals(self):
        empty = os.path.join(self.temp.name, "empty")
        os.makedirs(empty)
        cases = [
            ([empty], 1, "holds no videos"),
            ([os.path.join(self.temp.name, "missing")], 2, "is not a folder"),
            ([empty, "--bogus"], 2, "unknown option --bogus"),
            ([empty, "--port"], 2, "--port needs a value"),
            ([empty, "--port", "70000"], 1, "TERVALO_SHARE_PORT must be a port"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                # Input left open: its end would be a stop, not a refusal.
                share = Share(self.temp.name, args[0], args[1:])
                self.assertEqual(share.wait(60), status)
                self.assertTrue(any(text in l for l in share.errors), share.errors)

    def test_help(self):
        out = subprocess.run(["bash", RUN, "--help"], capture_output=True, text=True, check=True).stdout
        for option in ("--port", "--address", "--udp-port", "--lan", "FOLDER"):
            self.assertIn(option, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
