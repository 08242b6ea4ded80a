"""test_server_load.py: 5,000 requests, 32 at once, on loopback: every one
answered as a lone request is, and the server's memory flat (peak RSS grows
by less than 50 MB past a warm-up). Bounded in count and in time."""
import http.client
import os
import threading
import time

from server_support import SAMPLES, SANITIZER, Server

REQUESTS = 5000
CLIENTS = 32
WARM_UP = 200
TIME_LIMIT = 45  # seconds for the whole run: a hang fails, slowness is the benchmarks' matter


def test_five_thousand_requests_at_32_at_once():
    deck = open(os.path.join(SAMPLES, "deck.shw"), "rb").read()
    plain = open(os.path.join(SAMPLES, "plain.shw"), "rb").read()
    mix = [("PUT", "/tika", deck), ("PUT", "/rmeta", deck), ("PUT", "/unpack", deck), ("PUT", "/meta", plain),
           ("PUT", "/tika", b"no presentation"), ("GET", "/version", None)]
    # AddressSanitizer holds freed memory back (256 MB by default) to catch
    # its later use; a small hold keeps that check and shows the server's own.
    environment = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4"}
    s = Server("--max-requests", str(CLIENTS * 2), environment=environment)
    try:
        expected = {}
        for method, path, body in mix:
            status, _, answer = s.request(method, path, body)
            expected[(method, path, body)] = (status, answer)
        for i in range(WARM_UP):
            method, path, body = mix[i % len(mix)]
            s.request(method, path, body)
        rss_before = s.rss_kib("VmRSS")

        errors = []
        lock = threading.Lock()
        counter = iter(range(REQUESTS))
        deadline = time.monotonic() + TIME_LIMIT

        def client():
            # Keep-alive connections, as pipelines hold them; a fresh one
            # after any answer that closes.
            connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
            while time.monotonic() < deadline:
                with lock:
                    n = next(counter, None)
                if n is None:
                    break
                method, path, body = mix[n % len(mix)]
                try:
                    connection.request(method, path, body=body)
                    response = connection.getresponse()
                    got = (response.status, response.read())
                    if response.will_close:
                        connection.close()
                        connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
                except (OSError, http.client.HTTPException) as e:
                    got = ("error", repr(e))
                    connection.close()
                    connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=30)
                if got != expected[(method, path, body)]:
                    with lock:
                        errors.append((n, path, got[0]))
            connection.close()

        threads = [threading.Thread(target=client) for _ in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(TIME_LIMIT + 30)
        assert next(counter, None) is None, "every request was sent within the time limit"
        assert errors == [], errors[:10]
        growth_kib = s.rss_kib("VmHWM") - rss_before
        # ThreadSanitizer's shadow and history grow with every access, far
        # past what the server itself holds.
        if SANITIZER != "thread":
            assert growth_kib < 50 * 1024, f"peak RSS grew by {growth_kib} KiB"
    finally:
        assert s.stop() == 0
