"""test_server_bad_bodies.py: bodies that give no document, and clients that
misbehave: each gets its answer (415, 422, 413, 408, 503) or a closed
connection, never a crash or a hang, and the server goes on serving."""
import csv
import io
import json
import os
import socket
import struct
import subprocess
import threading
import time
import zipfile

import pytest

from server_support import SAMPLES, SHW3VIEW, Server, shw3mk

DECK = open(os.path.join(SAMPLES, "deck.shw"), "rb").read()
PLAIN = open(os.path.join(SAMPLES, "plain.shw"), "rb").read()
LIMIT = 64 * 1024


@pytest.fixture(scope="module")
def server():
    s = Server("--max-body", str(LIMIT), "--read-timeout", "2")
    yield s
    assert s.stop() == 0


def eventually(condition, seconds=10):
    """Whether condition holds within seconds (asked again and again)."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def still_serves(server):
    assert server.request("PUT", "/tika", PLAIN)[0] == 200


def other_programs_document():
    # A compound file without the presentation stream: the deck with the
    # stream's name changed in its directory.
    name = "VirozarOzediz_MAIN".encode("utf-16-le")
    assert name in DECK
    return DECK.replace(name, "SomethingElse_MAIN".encode("utf-16-le"))


def test_bodies_that_are_no_document(server):
    cases = [
        ("empty", b"", 415, "not-a-presentation"),
        ("text", b"Dear reader,\nthis is a letter.\n" * 20, 415, "not-a-presentation"),
        ("another program's compound file", other_programs_document(), 415, "no-presentation-stream"),
        ("a compound file cut short", DECK[:3000], 422, "damaged"),
        ("presentation data cut into its header", PLAIN[:100], 415, "not-a-presentation"),
    ]
    for what, body, expected, code in cases:
        for endpoint in ("/tika", "/rmeta", "/unpack", "/meta"):
            status, headers, answer = server.request("PUT", endpoint, body)
            assert status == expected, (what, endpoint, answer)
            assert headers["Content-Type"] == "application/json"
            error = json.loads(answer)["error"]
            assert error["code"] == code and error["message"], what
    still_serves(server)


def test_bodies_past_the_limit(server):
    big = b"\0" * (LIMIT + 1)
    status, _, _ = server.request("PUT", "/tika", big)
    assert status == 413
    # Without a length: the body is cut off once it passes the limit.
    reply = server.raw(b"PUT /tika HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       b"".join(b"%x\r\n" % 4096 + b"\1" * 4096 + b"\r\n" for _ in range(LIMIT // 4096 + 2)) +
                       b"0\r\n\r\n")
    assert reply.startswith(b"HTTP/1.1 413"), reply[:100]
    # A length past the limit is refused before any of the body is sent.
    reply = server.raw(b"PUT /rmeta HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999999\r\n\r\n", wait=3)
    assert reply.startswith(b"HTTP/1.1 413"), reply[:100]
    still_serves(server)


def test_documents_read_only_in_part_say_so(server, tmp_path):
    # Cut within the presentation stream (the text ends part way) and
    # within the property sets: read in part, answered 200, never as whole.
    # One warning is given as a string, several as a list.
    twice = open(shw3mk({"type": 1555, "notes": ["x"],
                         "documentSummary": {"userDefined": [{"name": "twice", "value": 1},
                                                             {"name": "twice", "value": 2}]}},
                        str(tmp_path / "twice.shw")), "rb").read()
    cases = [("cut-%d" % cut, DECK[:cut], cut != len(DECK)) for cut in (4608, 5000, len(DECK))]
    cases.append(("one warning", twice, True))
    for name, body, in_part in cases:
        path = tmp_path / (name + ".shw")
        path.write_bytes(body)
        view = subprocess.run([SHW3VIEW, "--json", str(path)], capture_output=True, timeout=60)
        warnings = json.loads(view.stdout).get("warnings", [])
        assert (view.returncode, bool(warnings)) == ((3, True) if in_part else (0, False)), name
        assert name != "one warning" or len(warnings) == 1, warnings
        expected = warnings[0] if len(warnings) == 1 else warnings or None

        answers = {"/rmeta": json.loads(server.request("PUT", "/rmeta", body)[2])[0],
                   "/tika/json": json.loads(server.request("PUT", "/tika/json", body)[2]),
                   "/meta": json.loads(server.request("PUT", "/meta", body, {"Accept": "application/json"})[2])}
        for endpoint, meta in answers.items():
            assert meta.get("X-TIKA:EXCEPTION:warn") == expected, (name, endpoint)
        rows = {row[0]: row[1:] for row in csv.reader(io.StringIO(server.request("PUT", "/meta", body)[2].decode()))}
        assert rows.get("X-TIKA:EXCEPTION:warn") == (warnings or None), name


def same_place_many_times(tmp_path, count, size):
    """Presentation data of count objects that all name the same size bytes:
    the objects' packets, but the first, pointed at the first one's."""
    objects = [{"packet": 2, "bytes": size}] + [{"packet": 2, "bytes": 1}] * (count - 1)
    data = bytearray(open(shw3mk({"type": 1550, "slides": [{"objects": objects}]},
                                 str(tmp_path / ("same-%d.shw" % count))), "rb").read())
    area = struct.unpack_from("<I", data, 30 + 8 * 2)[0]  # packet area 2: u16 0, count, 0, then offset, length each
    assert struct.unpack_from("<H", data, area + 2)[0] == count
    first = data[area + 6:area + 14]
    for k in range(1, count):
        data[area + 6 + 8 * k:area + 14 + 8 * k] = first
    return bytes(data)


def test_objects_named_again_and_again_take_no_more_memory(tmp_path):
    # 1,000 objects of the same megabyte in a body of one: the list answers
    # without holding them (it held a gigabyte), an archive shares their
    # bytes and holds no more object data than a body may bring.
    many = same_place_many_times(tmp_path, 1000, 1 << 20)
    few = same_place_many_times(tmp_path, 3, 1 << 20)
    s = Server("--max-body", "8MiB")
    try:
        status, _, answer = s.request("PUT", "/rmeta", many)
        entries = json.loads(answer)
        assert (status, len(entries)) == (200, 1001)
        assert {e["Content-Length"] for e in entries[1:]} == {str(1 << 20)}
        status, _, answer = s.request("PUT", "/unpack", many)
        assert (status, json.loads(answer)["error"]["code"]) == (422, "too-large"), answer
        status, _, answer = s.request("PUT", "/unpack", few)
        archive = zipfile.ZipFile(io.BytesIO(answer))
        assert status == 200 and [len(archive.read(n)) for n in archive.namelist()] == [1 << 20] * 3
        assert len({archive.read(n) for n in archive.namelist()}) == 1
        assert s.rss_kib("VmHWM") < 200 * 1024, "the objects' data was held again and again"
    finally:
        assert s.stop() == 0


def test_forms_that_are_not_whole(server):
    # The parser holds a part's last bytes back until the next boundary: a
    # form that ends without its closing one must not give the document
    # less those bytes as if it were whole.
    part = b'--b0und\r\nContent-Disposition: form-data; name="upload"; filename="deck.shw"\r\n\r\n' + DECK
    cases = [
        ("whole", part + b"\r\n--b0und--\r\n", 200, None),
        ("closed without a line end", part + b"\r\n--b0und--", 200, None),
        ("with a second part", part + b'\r\n--b0und\r\nContent-Disposition: form-data; name="x"\r\n\r\ny\r\n--b0und--\r\n',
         200, None),
        ("no closing boundary", part, 400, b"the form ends before its closing boundary\n"),
        ("cut inside the document", part[:3000], 400, b"the form ends before its closing boundary\n"),
        # The parser gives up on what follows the closing boundary: the
        # answer still comes, once the body is in.
        ("bytes past the closing boundary", part + b"\r\n--b0und--\r\nmore", 400, b"the form cannot be read\n"),
        ("no part", b"--b0und--\r\n", 400, b"the form holds no part\n"),
    ]
    text = server.request("PUT", "/tika", DECK)[2]
    for what, body, expected, answer in cases:
        status, _, got = server.request("POST", "/tika/form", body,
                                        {"Content-Type": "multipart/form-data; boundary=b0und"})
        assert (status, got) == (expected, answer or text), what
    still_serves(server)


def test_uploads_cut_short_and_slow_senders(server):
    head = b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n"
    # The sender stops and closes: nothing is answered, nothing is read.
    reply = server.raw(head % len(DECK) + DECK[:1000], shutdown_write=True)
    assert not reply.startswith(b"HTTP/1.1 200"), reply[:100]
    # A length larger than the body that then never comes: past the read
    # time-out the connection is answered 408 or closed.
    started = time.monotonic()
    reply = server.raw(head % (len(PLAIN) + 10) + PLAIN, wait=10)
    assert reply == b"" or reply.startswith(b"HTTP/1.1 408"), reply[:100]
    assert time.monotonic() - started < 8
    # A sender that trickles a byte at a time is cut off by the same limit.
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
        s.sendall(head % len(PLAIN))
        started = time.monotonic()
        closed = False
        for byte in PLAIN:
            try:
                s.sendall(bytes([byte]))
            except OSError:
                closed = True
                break
            time.sleep(0.2)
            if time.monotonic() - started > 8:
                break
        assert closed or not s.recv(100).startswith(b"HTTP/1.1 200")
    still_serves(server)


def test_requests_past_the_number_in_flight_are_503():
    # One polling thread takes the requests' heads in the order they came,
    # so that the probes below never take a place before a held upload.
    s = Server("--max-requests", "2", "--read-timeout", "5", "--threads", "1")
    try:
        # Two uploads that have not ended hold both places.
        assert s.request("GET", "/status")[0] == 200
        held = [socket.create_connection(("127.0.0.1", s.port)) for _ in range(2)]
        for h in held:
            h.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(PLAIN) + PLAIN[:10])
        # Once the server has taken both requests' heads, a third is refused.
        assert eventually(lambda: s.request("GET", "/status")[0] == 503)
        for h in held:
            h.sendall(PLAIN[10:])
            assert h.recv(100).startswith(b"HTTP/1.1 200")
            h.close()
        assert s.request("GET", "/status")[0] == 200
    finally:
        assert s.stop() == 0


def test_a_document_past_the_time_allowed_is_503(tmp_path):
    many = shw3mk({"type": 1550, "notes": [f"note {n}" for n in range(20000)]}, str(tmp_path / "many.shw"))
    body = open(many, "rb").read()
    s = Server("--timeout", "0.001")
    try:
        status, _, answer = s.request("PUT", "/tika", body)
        assert status == 503, answer
        assert json.loads(answer)["error"]["code"] == "timed-out", answer
        assert s.request("PUT", "/tika", b"")[0] == 415, "the worker is free again"
    finally:
        assert s.stop() == 0


def test_sigterm_lets_requests_in_flight_finish():
    s = Server()
    reply = {}
    connection = socket.create_connection(("127.0.0.1", s.port), timeout=10)
    connection.sendall(b"PUT /tika HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % len(PLAIN) + PLAIN[:10])
    # In flight once its head is taken: the status request counts itself too.
    assert eventually(lambda: json.loads(s.request("GET", "/status")[2])["inFlight"] == 2)
    s.process.terminate()
    time.sleep(0.3)
    assert s.process.poll() is None, "it waits for the request in flight"

    def finish():
        connection.sendall(PLAIN[10:])
        data = b""
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            data += piece
            if b"\r\n\r\n" in data and data.endswith(b"questions.\n"):
                break
        reply["data"] = data

    sender = threading.Thread(target=finish)
    sender.start()
    sender.join(10)
    connection.close()
    assert reply["data"].startswith(b"HTTP/1.1 200"), reply
    assert s.stop() == 0


def test_the_fuzz_corpora_answer_as_shw3view_reads_them(server, tmp_path):
    """Every committed fuzz input as a body: 200 where shw3view reads the
    same bytes as a file, else 415 or 422 by its error code, and the error
    object is the one shw3view gives."""
    corpora = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz", "corpus")
    paths = sorted(os.path.join(root, name) for root, _, names in os.walk(corpora) for name in names)
    assert len(paths) > 50
    lines = subprocess.run([SHW3VIEW, "--json", "-j", "4", *paths], capture_output=True, timeout=120).stdout
    lines = [json.loads(line) for line in lines.splitlines()]
    assert len(lines) == len(paths)
    small = [(p, l) for p, l in zip(paths, lines) if os.path.getsize(p) <= LIMIT]
    readable = [p for p, l in small if "error" not in l]
    texts = subprocess.run([SHW3VIEW, "--text", "--print0", *readable], capture_output=True, timeout=120).stdout
    text_of = dict(zip(readable, texts.split(b"\0")))
    read = 0
    for path, line in small:
        body = open(path, "rb").read()
        for endpoint in ("/tika", "/rmeta", "/unpack"):
            status, _, answer = server.request("PUT", endpoint, body)
            if "error" not in line:
                assert status in (200, 204), (path, endpoint, answer[:200])
                if endpoint == "/tika":
                    assert answer == text_of[path], path
                continue
            code = line["error"]["code"]
            assert status == (415 if code in ("not-a-presentation", "no-presentation-stream") else 422), (path, code)
            assert json.loads(answer) == {"error": line["error"]}, path
        read += "error" not in line
    assert read > 10, "the corpora hold documents that read"
    still_serves(server)
