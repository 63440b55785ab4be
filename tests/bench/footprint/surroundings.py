"""What the program needs around it to build its last two windows, for the
footprint benchmark (footprint.py):

  Backend     a loopback HTTP server that answers every transcription with
              one fixed sentence (what the microphone says does not matter
              here), after `transcribe_delay` seconds, and every other
              request with 404, except the account figures the pages ask for;
  Microphone  a private PulseAudio whose default source is a sine tone, so a
              recording really records;
  Entry       the entry helper's GTK window with its text selected, which the
              selection watcher offers the heads-up window for.

Each one stops whatever it started when its `with` block ends.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

TRANSCRIPT = "Footprint benchmark sentence."


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                self.rfile.read(size + 2)
                if size == 0:
                    return
        self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def _reply(self, status, value=None):
        body = json.dumps(value).encode() if value is not None else b""
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_POST(self):
        self._body()
        self.server.seen.append(f"POST {self.path}")
        if self.path == "/api/v1/transcribe":
            time.sleep(self.server.transcribe_delay)
            self._reply(200, {"text": TRANSCRIPT, "words_used": 3, "words_limit": 1000})
        else:
            self._reply(404, {"error": "not here"})

    def do_GET(self):
        self.server.seen.append(f"GET {self.path}")
        if self.path == "/api/v1/me":
            self._reply(200, {"words_used": 3, "words_limit": 1000, "tier": "bench"})
        else:
            self._reply(404, {"error": "not here"})

    do_HEAD = do_GET


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early (the telemetry reads the status only)


class Backend:
    def __init__(self, transcribe_delay=0.0):
        self.transcribe_delay = transcribe_delay

    def __enter__(self):
        self.server = _Server(("127.0.0.1", 0), _Handler)
        self.server.seen = []
        self.server.transcribe_delay = self.transcribe_delay
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        return self

    def seen(self):
        return list(self.server.seen)

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def _stop(proc, limit=10):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Microphone:
    """PULSE_SERVER for the program: `server`."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="sayloom-footprint-pulse-")
        for d in ("home", "run"):
            os.makedirs(os.path.join(self.dir, d), mode=0o700)
        socket = os.path.join(self.dir, "native")
        self.server = f"unix:{socket}"
        env = dict(os.environ, HOME=os.path.join(self.dir, "home"), XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        self.log = open(os.path.join(self.dir, "daemon.log"), "w")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-exit", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
             "--log-target=stderr", "--log-level=error",
             f"--load=module-native-protocol-unix auth-anonymous=1 socket={socket}",
             "--load=module-sine-source source_name=mic rate=44100 frequency=440"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        end = time.time() + 30
        while True:
            listed = subprocess.run(["pactl", "-s", self.server, "list", "short", "sources"],
                                    capture_output=True, text=True)
            if "mic" in listed.stdout:
                break
            if time.time() > end or self.proc.poll() is not None:
                self.__exit__()
                raise SystemExit("the private PulseAudio did not start")
            time.sleep(0.1)
        subprocess.run(["pactl", "-s", self.server, "set-default-source", "mic"], check=True)
        return self

    def __exit__(self, *exc):
        _stop(self.proc)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Entry:
    """The entry helper with `text` selected; `ready` once it has the focus."""

    def __init__(self, binary, folder, text="the quick brown fox jumps"):
        self.args = [binary, "--report", os.path.join(folder, "entry.txt"), "--text", text, "--select-all"]

    def __enter__(self):
        # Its widgets must reach the accessibility bus, whatever the program's
        # own bridge does.
        env = {k: v for k, v in os.environ.items() if k != "NO_AT_BRIDGE"}
        self.proc = subprocess.Popen(self.args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, start_new_session=True)
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        return self

    def _read(self):
        for line in self.proc.stdout:
            if line.strip() == "ready":
                self.ready.set()

    def __exit__(self, *exc):
        _stop(self.proc)
