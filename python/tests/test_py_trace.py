"""shw3.trace against shw3view --trace over the same file and options, byte
for byte; the trace written to a binary file in pieces, a write that raises,
the filter's refusal kept in its trace, files that give none, and options
that are refused."""

from __future__ import annotations

import io
import pathlib
import subprocess

import pytest

import shw3


def shw3view_trace(shw3view, path, *options: str) -> subprocess.CompletedProcess:
    return subprocess.run([shw3view, "--trace", *options, str(path)], capture_output=True)


# A compound file of another program: no presentation stream.
OFFICE = pathlib.Path(__file__).resolve().parents[2] / "tests/fixtures/office/documentProperties.doc"


@pytest.mark.parametrize("name, options, asked, refused", [
    ("deck.shw", [], {}, False),
    ("deck.shw", ["--trace-io"], {"io": True}, False),
    ("deck.shw", ["--answer-section", "0", "--answer-object", "1"], {"answer_section": 0, "answer_object": 1}, False),
    ("deck.shw", ["--max-rounds", "2"], {"max_rounds": 2}, False),
    ("deck.shw", ["--properties", "--trace-io"], {"properties": True, "io": True}, False),
    ("plain.shw", ["--type", "1555"], {"type": 1555}, True),
    ("graphic.shw", ["--trace-io"], {"io": True}, False),
    (OFFICE, [], {}, True),
    (OFFICE, ["--properties"], {"properties": True}, False),
])
def test_is_shw3views_trace(samples, shw3view, name, options, asked, refused):
    path = samples / name if isinstance(name, str) else name
    done = shw3view_trace(shw3view, path, *options)
    # The filter's refusal (where shw3view exits 1) is what the trace shows.
    assert done.returncode == (1 if refused else 0), done.stderr
    expected = done.stdout.decode("ascii")
    assert shw3.trace(path, **asked) == expected
    assert shw3.trace(path.read_bytes(), **asked) == expected
    written = io.BytesIO()
    assert shw3.trace(path, out=written, **asked) is None
    assert written.getvalue() == done.stdout


def test_long_trace_goes_out_in_pieces_and_a_write_that_raises_stops_it(make_document):
    path = make_document({"type": 1550, "notes": [f"note {i}" for i in range(2000)]})

    class Pieces:
        """Keeps what it is given; its call fail_at raises, once."""

        def __init__(self, fail_at=None):
            self.pieces, self.calls, self.fail_at = [], 0, fail_at

        def write(self, data):
            self.calls += 1
            if self.calls - 1 == self.fail_at:
                raise OSError(28, "No space left on device")
            self.pieces.append(data)

    whole = Pieces()
    shw3.trace(path, out=whole)
    assert len(whole.pieces) > 2
    assert b"".join(whole.pieces).decode() == shw3.trace(path)
    stopped = Pieces(fail_at=1)
    with pytest.raises(OSError, match="No space left"):
        shw3.trace(path, out=stopped)
    assert (stopped.calls, len(stopped.pieces)) == (2, 1), "no more is written once a write raised"


def test_files_that_give_no_trace(samples, tmp_path):
    with pytest.raises(shw3.MissingError):
        shw3.trace(tmp_path / "missing.shw")
    with pytest.raises(shw3.NotRegularError):
        shw3.trace(tmp_path)
    with pytest.raises(shw3.NotCompoundError) as caught:
        shw3.trace(samples / "plain.shw", properties=True)
    assert caught.value.file == str(samples / "plain.shw")


@pytest.mark.parametrize("asked, error", [
    ({"type": 7}, ValueError),
    ({"answer_section": 2}, ValueError),
    ({"answer_object": -1}, ValueError),
    ({"max_rounds": 0}, ValueError),
    ({"max_rounds": -1}, ValueError),
    ({"max_rounds": "2"}, TypeError),
    ({"out": io.StringIO()}, TypeError),
])
def test_refuses_bad_options(samples, asked, error):
    with pytest.raises(error):
        shw3.trace(samples / "deck.shw", **asked)
