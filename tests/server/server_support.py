"""server_support.py: shw3-server started for real on a free loopback port
and stopped by SIGTERM, the commands it is checked against, and the clients
the tests talk to it with (curl, http.client, a raw socket).

The build hands the paths in through the environment (tests/CMakeLists.txt).
"""
import http.client
import json
import os
import re
import resource
import signal
import socket
import subprocess
import tempfile
import time

SERVER = os.environ["SHW3_SERVER"]
SHW3VIEW = os.environ["SHW3_VIEW"]
SHW3MK = os.environ["SHW3_MK"]
SAMPLES = os.environ["SHW3_SAMPLES"]
SANITIZER = os.environ.get("SHW3_SANITIZER", "none")

LOG_LINE = re.compile(r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ 127\.0\.0\.1 "(\S+) (\S+)" (\d+) \d+ \d+ \d+ms')


class Server:
    """One shw3-server process; its standard error goes to a file, so that
    a long run never blocks on a full pipe."""

    def __init__(self, *options, environment=None, file_size_limit=None, port=0):
        self.log = tempfile.NamedTemporaryFile(prefix="shw3-server-", suffix=".log", delete=False)

        def limited():
            if file_size_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        self.process = subprocess.Popen([SERVER, "--port", str(port), *options], stdout=subprocess.DEVNULL,
                                        stderr=self.log, env=dict(os.environ, **(environment or {})),
                                        preexec_fn=limited if file_size_limit is not None else None)
        self.port = None
        deadline = time.monotonic() + 10
        while self.port is None:
            match = re.search(r"listening on http://[^ ]+:(\d+)/", self.log_text())
            if match:
                self.port = int(match.group(1))
            elif self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("shw3-server did not start: " + self.log_text())
            else:
                time.sleep(0.02)
        self.url = f"http://127.0.0.1:{self.port}"

    def log_text(self):
        with open(self.log.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def access_lines(self):
        return [m.groups() for m in map(LOG_LINE.match, self.log_text().splitlines()) if m]

    def stop(self):
        """SIGTERM; the exit code."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=30)
        finally:
            os.unlink(self.log.name)

    def rss_kib(self, field="VmRSS"):
        with open(f"/proc/{self.process.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise KeyError(field)

    def request(self, method, path, body=None, headers=None, timeout=30):
        """One request on a connection of its own: (status, headers, body)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def curl(self, *arguments):
        """curl's output (bytes) and the status it saw; never through a proxy."""
        done = subprocess.run(["curl", "-s", "--noproxy", "*", "-w", "\n%{http_code}", *arguments],
                              capture_output=True, timeout=60, check=True)
        body, _, status = done.stdout.rpartition(b"\n")
        return int(status), body

    def raw(self, data, shutdown_write=False, wait=5.0):
        """Sends data on a raw socket (and with shutdown_write, ends the
        sending side); what came back until the server closed or wait ran out."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=wait) as s:
            s.sendall(data)
            if shutdown_write:
                s.shutdown(socket.SHUT_WR)
            received = b""
            try:
                while True:
                    piece = s.recv(65536)
                    if not piece:
                        break
                    received += piece
            except socket.timeout:
                pass
            return received


def shw3view(*arguments, check=True):
    done = subprocess.run([SHW3VIEW, *arguments], capture_output=True, timeout=60)
    if check:
        assert done.returncode == 0, done.stderr
    return done.stdout


def json_line(path):
    return json.loads(shw3view("--json", path))


def shw3mk(description, target):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(description, f)
    try:
        subprocess.run([SHW3MK, f.name, target], check=True, capture_output=True, timeout=60)
    finally:
        os.unlink(f.name)
    return target


PNG = "89504e470d0a1a0a0000000d49484452"
GIF = "474946383961010001000000002c"


def documents(folder):
    """The samples and generated documents of both types: pictures that
    are PNG and GIF data, notes with backslashes and line ends, none at all."""
    made = {
        "pictures.shw": {"type": 1555, "notes": ["a\\b\tc", "", "last\n"],
                         "slides": [{"objects": [{"packet": 2, "hex": PNG + "00" * 20}, {"packet": 7, "hex": GIF}]},
                                    {"objects": []},
                                    {"objects": [{"packet": 11, "bytes": 70}]}],
                         "summary": {"title": "Pictures, \"quoted\"", "author": "A, B"}},
        "bare.shw": {"type": 1550, "slides": [{"objects": [{"packet": 8, "bytes": 5}]}]},
    }
    paths = [os.path.join(SAMPLES, name) for name in ("deck.shw", "plain.shw", "graphic.shw")]
    for name, description in made.items():
        paths.append(shw3mk(description, os.path.join(folder, name)))
    return paths
