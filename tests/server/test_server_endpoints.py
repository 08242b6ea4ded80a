"""test_server_endpoints.py: every endpoint of shw3-server on the samples and
generated documents, checked against what the commands give for the same
file: /tika against shw3view --text, /rmeta and /meta against --json, /unpack
against --extract; through curl and http.client."""
import csv
import http.client
import io
import json
import os
import re
import socket
import subprocess
import time
import zipfile

import pytest

from server_support import SAMPLES, SERVER, Server, documents, json_line, shw3view


@pytest.fixture(scope="module")
def server():
    s = Server()
    yield s
    assert s.stop() == 0


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    return documents(str(tmp_path_factory.mktemp("documents")))


@pytest.fixture(scope="module")
def samples_deck():
    return os.path.join(SAMPLES, "deck.shw")


def dialect_metadata(line):
    meta = dict(line["metadata"])
    meta["Content-Type"] = "application/x-shw3"
    meta["Content-Length"] = str(line["size"])
    return meta


def test_text_is_the_text_of_shw3view(server, files):
    for path in files:
        text = shw3view("--text", path)
        for endpoint in ("/tika", "/tika/text"):
            assert server.curl("-T", path, server.url + endpoint) == (200, text), (path, endpoint)
        for form in ("upload=@" + path, "upload=<" + path):
            assert server.curl("-F", form, "-F", "other=x", server.url + "/tika/form") == (200, text), (path, form)
        status, headers, body = server.request("PUT", "/tika", open(path, "rb").read())
        assert (status, headers["Content-Type"], body) == (200, "text/plain; charset=UTF-8", text)

        line = json_line(path)
        expected = dict(dialect_metadata(line), **{"X-TIKA:content": text.decode()})
        for endpoint, accept in (("/tika/json", ""), ("/tika", "application/json")):
            status, headers, body = server.request("PUT", endpoint, open(path, "rb").read(), {"Accept": accept})
            assert (status, headers["Content-Type"]) == (200, "application/json"), endpoint
            assert json.loads(body) == expected, (path, endpoint)


def extracted(path, folder):
    """shw3view --extract's files for path, by name without the input's own."""
    shw3view("--extract", folder, path)
    prefix = os.path.basename(path) + "."
    out = {}
    for name in os.listdir(folder):
        assert name.startswith(prefix), name
        with open(os.path.join(folder, name), "rb") as f:
            out[name[len(prefix):]] = f.read()
    return out


MEDIA = {"png": "image/png", "gif": "image/gif", "bin": "application/octet-stream"}


def test_rmeta_lists_the_document_then_its_objects(server, files, tmp_path):
    seen = set()
    for n, path in enumerate(files):
        line = json_line(path)
        text = shw3view("--text", path).decode()
        objects = extracted(path, str(tmp_path / str(n)))
        for endpoint in ("/rmeta", "/rmeta/text", "/rmeta/ignore"):
            status, body = server.curl("-T", path, server.url + endpoint)
            assert status == 200, endpoint
            entries = json.loads(body)
            head = dialect_metadata(line)
            if endpoint != "/rmeta/ignore":
                head["X-TIKA:content"] = text
            assert entries[0] == head, (path, endpoint)
            assert len(entries) == 1 + line["counts"]["objects"]
            listed = {}
            for entry in entries[1:]:
                match = re.fullmatch(r"/(\w+)/object(\d+)\.(\w+)", entry["X-TIKA:embedded_resource_path"])
                assert match, entry
                label, number, extension = match.groups()
                assert entry["Content-Type"] == MEDIA[extension], entry
                listed[f"{label}.{number}.{extension}"] = int(entry["Content-Length"])
                seen.add(extension)
            assert listed == {name: len(data) for name, data in objects.items()}, path
    assert seen == set(MEDIA), "each kind of data is typed"


def test_unpack_holds_what_extract_writes(server, files, tmp_path):
    for n, path in enumerate(files):
        objects = extracted(path, str(tmp_path / str(n)))
        archive = tmp_path / f"{n}.zip"
        status, _ = server.curl("-T", path, "-o", str(archive), server.url + "/unpack")
        if not objects:
            assert status == 204, path
            continue
        assert status == 200, path
        with zipfile.ZipFile(archive) as z:
            assert z.testzip() is None
            assert {name: z.read(name) for name in z.namelist()} == objects, path
        listing = subprocess.run(["unzip", "-l", str(archive)], capture_output=True, text=True, check=True).stdout
        for name in objects:
            assert name in listing

        status, _, body = server.request("PUT", "/unpack/all", open(path, "rb").read())
        assert status == 200
        with zipfile.ZipFile(io.BytesIO(body)) as z:
            assert z.read("__TEXT__") == shw3view("--text", path)
            assert {k: z.read(k) for k in z.namelist() if not k.startswith("__")} == objects
            assert z.read("__METADATA__").decode().startswith('"')


def test_meta_is_csv_rows_or_one_object(server, files):
    for path in files:
        meta = dialect_metadata(json_line(path))
        status, headers, body = server.request("PUT", "/meta", open(path, "rb").read())
        assert (status, headers["Content-Type"]) == (200, "text/csv; charset=UTF-8")
        rows = {row[0]: row[1:] for row in csv.reader(io.StringIO(body.decode()))}
        assert list(rows) == list(meta), path
        for key, value in meta.items():
            values = value if isinstance(value, list) else [value]
            assert rows[key] == [v if isinstance(v, str) else json.dumps(v, separators=(",", ":")) for v in values]
        status, headers, body = server.request("PUT", "/meta", open(path, "rb").read(), {"Accept": "application/json"})
        assert (status, json.loads(body)) == (200, meta)


@pytest.mark.parametrize("disposition, name", [
    ("attachment; filename=deck.shw", "deck.shw"),
    ('attachment; filename="my \\"deck\\"; v2.shw"', 'my "deck"; v2.shw'),
    # The extended form is taken before the plain one, as clients send both.
    ("attachment; filename=\"cafe.shw\"; filename*=UTF-8''caf%C3%A9%20deck.shw", "café deck.shw"),
    ("attachment; FILENAME*=iso-8859-1'en'caf%E9.shw", "café.shw"),
    (b"attachment; filename=caf\xe9.shw", "café.shw"),  # bytes that are no UTF-8: ISO-8859-1
    ("attachment; filename*=UTF-8''%C3", None),  # broken off, and no plain name beside it
    ("attachment", None),
    ('attachment; filename=""', None),
    ("attachment; filename*=UTF-8''; filename=plain.shw", "plain.shw"),  # an empty name is none
    ("attachment; size; filename=after.shw", "after.shw"),  # a parameter without a value
    (None, None),
])
def test_the_name_an_upload_is_given_is_its_resource_name(server, samples_deck, disposition, name):
    """The name a client gives its upload is the metadata's "resourceName",
    in every answer that holds the metadata; none where it names none."""
    headers = {"Accept": "application/json"}
    if disposition is not None:
        headers["Content-Disposition"] = disposition
    body = open(samples_deck, "rb").read()
    answers = {endpoint: json.loads(server.request("PUT", endpoint, body, headers)[2])
               for endpoint in ("/meta", "/rmeta", "/tika")}
    for got in (answers["/meta"], answers["/rmeta"][0], answers["/tika"]):
        assert got.get("resourceName") == name, got
    rows = {row[0]: row[1:] for row in csv.reader(io.StringIO(
        server.request("PUT", "/meta", body, {**headers, "Accept": "text/csv"})[2].decode()))}
    assert rows.get("resourceName") == ([name] if name else None)


def test_a_form_parts_file_name_is_its_resource_name(server, samples_deck):
    status, body = server.curl("-F", f"file=@{samples_deck};filename=café.shw", "-F", "other=x",
                               "-H", "Accept: application/json", server.url + "/tika/form")
    assert (status, json.loads(body).get("resourceName")) == (200, "café.shw")
    status, body = server.curl("-F", f"file=<{samples_deck}", "-H", "Accept: application/json",
                               server.url + "/tika/form")
    assert (status, "resourceName" in json.loads(body)) == (200, False)


def test_accept_is_weighed(server, files):
    # JSON where the client asks for it at least as much as for the
    # endpoint's own type (text for /tika, CSV for /meta), by the q of the
    # most specific range that names each.
    body = open(files[0], "rb").read()
    cases = [  # Accept, /tika answers JSON, /meta answers JSON
        ("", False, False),
        ("*/*", False, False),
        ("application/json", True, True),
        ("Application/JSON", True, True),
        ("application/json, text/plain, */*", True, True),
        ("text/csv;q=0.9, application/json;q=0.5", True, False),
        ("text/plain, application/json;q=0.5", False, True),
        ("application/json;q=0", False, False),
        ("*/*;q=0.1, application/json;q=0.2", True, True),
        ("text/*, application/json;q=0.8", False, False),
        ("application/xml", False, False),
    ]
    for accept, tika, meta in cases:
        for endpoint, wanted in (("/tika", tika), ("/meta", meta)):
            status, headers, _ = server.request("PUT", endpoint, body, {"Accept": accept} if accept else {})
            assert (status, headers["Content-Type"] == "application/json") == (200, wanted), (accept, endpoint)


def test_detection_version_greeting_and_status(server, files, tmp_path):
    for path in files:
        assert server.curl("-T", path, server.url + "/detect/stream") == (200, b"application/x-shw3")
    other = tmp_path / "notes.txt"
    other.write_text("just text\n")
    assert server.curl("-T", str(other), server.url + "/detect/stream") == (200, b"application/octet-stream")
    version = shw3view("--version").decode().split()[-1]
    assert server.curl(server.url + "/version") == (200, f"shw3-server {version}\n".encode())
    status, greeting = server.curl(server.url + "/tika")
    assert status == 200 and b"PUT" in greeting
    status, _, body = server.request("GET", "/status")
    assert status == 200 and json.loads(body)["status"] == "OPERATING"


def test_wrong_paths_and_methods(server):
    cases = [("GET", "/unpack", 405, "PUT"), ("DELETE", "/tika", 405, "GET, HEAD, PUT"),
             ("PUT", "/version", 405, "GET, HEAD"), ("HEAD", "/meta", 405, "PUT"),
             ("GET", "/nothing", 404, None), ("PUT", "/../etc/passwd", 404, None), ("PUT", "/rmeta/xml", 404, None)]
    for method, path, expected, allow in cases:
        status, headers, _ = server.request(method, path, b"" if method == "PUT" else None)
        assert (status, headers.get("Allow")) == (expected, allow), (method, path)


def test_head_answers_as_get_without_the_body(server):
    # Load balancers and health checks ask with HEAD; both on one
    # connection, so that a body sent after a head would show.
    for path in ("/status", "/version", "/tika"):
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
        try:
            connection.request("HEAD", path)
            head = connection.getresponse()
            assert (head.status, head.read()) == (200, b""), path
            connection.request("GET", path)
            got = connection.getresponse()
            body = got.read()
            assert got.status == 200 and body, path
            if path != "/status":  # its count of requests in flight may differ
                assert head.getheader("Content-Length") == str(len(body)), path
        finally:
            connection.close()


def listening_addresses(port):
    """The local addresses of the sockets listening on port (IPv4)."""
    found = []
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            address, hex_port = local.split(":")
            if int(hex_port, 16) == port and state == "0A":
                found.append(socket.inet_ntoa(bytes.fromhex(address)[::-1]))
    return found


def test_it_listens_on_loopback_unless_told_otherwise(server):
    # (The tests never listen beyond loopback, so the other way is not run.)
    assert listening_addresses(server.port) == ["127.0.0.1"]


def test_a_port_in_use_is_refused_and_free_again_once_stopped(server):
    # A second server on a port in use: an error, not a second listener
    # that takes a share of the first one's connections.
    second = subprocess.run([SERVER, "--port", str(server.port)], capture_output=True, text=True, timeout=30)
    assert second.returncode == 1, second.stderr
    assert second.stderr == f"shw3-server: cannot listen on 127.0.0.1 port {server.port}: Address already in use\n"
    assert server.request("GET", "/version")[0] == 200
    # Once stopped, its port is free at once, after a request too.
    s = Server()
    port = s.port
    assert s.request("GET", "/version")[0] == 200
    assert s.stop() == 0
    again = Server(port=port)
    try:
        assert again.request("GET", "/version")[0] == 200
    finally:
        assert again.stop() == 0


def test_access_log_lines(files):
    s = Server()
    try:
        s.request("GET", "/version")
        s.request("PUT", "/tika", open(files[0], "rb").read())
        s.request("PUT", "/tika", b"not a presentation")
        deadline = time.monotonic() + 5  # each line is written once its answer went out
        while len(s.access_lines()) < 3 and time.monotonic() < deadline:
            time.sleep(0.02)
        # Each line is written as its request ends, on the thread that
        # served it: requests on different connections may log in any order.
        lines = sorted(s.access_lines())
        assert lines == [("GET", "/version", "200"), ("PUT", "/tika", "200"), ("PUT", "/tika", "415")]
        assert "not a presentation" not in s.log_text(), "bodies are never logged"
    finally:
        assert s.stop() == 0


def test_a_log_that_can_grow_no_more_loses_lines_not_the_server():
    # Standard error into a file at its size limit (a unit's LimitFSIZE, a
    # full disk): the lines past it are lost, every request is still served.
    s = Server(file_size_limit=4096)
    try:
        for _ in range(200):  # about 16 KB of log lines
            assert s.request("GET", "/version")[0] == 200
        assert os.path.getsize(s.log.name) <= 4096
    finally:
        assert s.stop() == 0
