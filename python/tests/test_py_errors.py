"""Failures as exceptions: the class and code for each kind of file that
cannot be read, the message shw3view prints for it, the same failure from
bytes, the filter that cannot be loaded, and wrong arguments."""

from __future__ import annotations

import os
import pickle
import struct
import subprocess
import sys
import textwrap

import pytest

import shw3
from conftest import without_file

MAIN = "VirozarOzediz_MAIN".encode("utf-16-le")


def missing(tmp_path, samples):
    return tmp_path / "nothing-here.shw"


def folder(tmp_path, samples):
    return tmp_path


def fifo(tmp_path, samples):
    path = tmp_path / "pipe.shw"
    os.mkfifo(path)
    return path


def text_file(tmp_path, samples):
    path = tmp_path / "notes.txt"
    path.write_text("These are notes, not a presentation.\n" * 8)
    return path


def empty(tmp_path, samples):
    path = tmp_path / "empty.shw"
    path.write_bytes(b"")
    return path


def cut_compound(tmp_path, samples):
    path = tmp_path / "cut.shw"
    path.write_bytes((samples / "deck.shw").read_bytes()[:1800])
    return path


def without_stream(tmp_path, samples):
    # The same compound file with its presentation stream renamed.
    path = tmp_path / "renamed.shw"
    data = (samples / "deck.shw").read_bytes()
    assert data.count(MAIN) == 1
    path.write_bytes(data.replace(MAIN, "VirozarOzediz_XXXX".encode("utf-16-le")))
    return path


def past_4_gib(tmp_path, samples):
    path = tmp_path / "huge.shw"
    with open(path, "wb") as f:
        f.write((samples / "plain.shw").read_bytes())
        f.truncate(2**32 + 150)  # sparse: no disk space
    return path


CASES = [
    # make, class, code, also from bytes
    (missing, shw3.MissingError, "missing", False),
    (folder, shw3.NotRegularError, "not-regular", False),
    (fifo, shw3.NotRegularError, "not-regular", False),
    (text_file, shw3.NotAPresentationError, "not-a-presentation", True),
    (empty, shw3.NotAPresentationError, "not-a-presentation", True),
    (cut_compound, shw3.DamagedError, "damaged", True),
    (without_stream, shw3.NotAPresentationError, "no-presentation-stream", True),
    (past_4_gib, shw3.TooLargeError, "too-large", False),
]


@pytest.mark.parametrize("make, cls, code, from_bytes", CASES, ids=[c[0].__name__ for c in CASES])
def test_failures(tmp_path, samples, view_lines, make, cls, code, from_bytes):
    path = str(make(tmp_path, samples))
    [line] = view_lines([path])
    with pytest.raises(cls) as raised:
        shw3.read(path)
    failure = raised.value
    assert isinstance(failure, shw3.Error)
    assert (failure.code, failure.file) == (code, path)
    assert failure.to_dict() == without_file(line)
    assert (failure.code, failure.message) == (without_file(line)["error"]["code"], without_file(line)["error"]["message"])
    assert str(failure) == f"{path}: {failure.message}"
    if from_bytes:
        with open(path, "rb") as f:
            data = f.read()
        with pytest.raises(cls) as again:
            shw3.read(data)
        assert (again.value.code, again.value.message, again.value.file) == (code, failure.message, None)
        assert str(again.value) == failure.message
    copy = pickle.loads(pickle.dumps(failure))
    assert (type(copy), copy.code, copy.file, copy.to_dict(), str(copy)) == (
        cls, code, path, failure.to_dict(), str(failure))


def test_view_lines_of_files_that_cannot_be_read(tmp_path, samples, shw3view):
    """view_lines gives each failure shw3view's error line, among the lines
    of files that were read, and counts it."""
    paths = [str(samples / "deck.shw")]
    for make, *_ in CASES:
        (tmp_path / make.__name__).mkdir()
        paths.append(str(make(tmp_path / make.__name__, samples)))
    paths.append(str(samples / "plain.shw"))
    expected = subprocess.run([shw3view, "--json", "-"], input="".join(f"{p}\n" for p in paths).encode(),
                              capture_output=True).stdout
    for jobs in (1, 3):
        assert shw3.view_lines(paths, jobs) == (expected, len(CASES), 0), jobs


def test_property_sets_of_files_that_are_none(tmp_path, samples, view_lines):
    paths = [str(samples / "plain.shw"), str(tmp_path / "nothing-here.shw")]
    for path, line, cls in zip(paths, view_lines(paths, "--properties"), [shw3.NotCompoundError, shw3.MissingError]):
        with pytest.raises(cls) as raised:
            shw3.properties(path)
        assert raised.value.to_dict() == without_file(line)
    with pytest.raises(shw3.NotCompoundError):
        shw3.properties(b"plain bytes")


def test_object_out_of_reach(make_document, corpus):
    """An object whose data the file does not hold is an error, not a crash or
    short data (its format as well); an object of another document is refused
    as such, even where this document's file would hold bytes at its place."""
    damaged = []
    for path in corpus:
        try:
            doc = shw3.read(path)
        except shw3.Error:
            continue
        for obj in (o for s in doc.slides for o in s.objects):
            try:
                doc.object_bytes(obj)
            except shw3.DamagedError as raised:
                damaged.append((doc, obj, raised))
    assert damaged, "the corpus has objects whose data runs past the end"
    for doc, obj, raised in damaged:
        assert raised.code == "damaged"
        assert raised.message == f"object at {obj.offset} ({obj.length} bytes): its data runs past the end of the stream"
        with pytest.raises(shw3.DamagedError) as told:
            doc.object_format(obj)
        assert told.value.message == raised.message

    large = shw3.read(make_document({"type": 1550, "slides": [{"objects": [{"packet": 2, "bytes": 5000}]}]}))
    small = shw3.read(make_document({"type": 1550, "notes": ["a"], "slides": [{"objects": [{"packet": 2, "bytes": 9}]}]}))
    [far] = large.slides[0].objects
    [near] = small.slides[0].objects
    again = shw3.read(large.file)
    for doc, obj in ((small, far), (large, near), (again, far)):
        with pytest.raises(ValueError, match="another document"):
            doc.object_bytes(obj)
    assert len(large.object_bytes(far)) == 5000


def test_object_claiming_gigabytes_is_damaged_not_out_of_memory(make_document):
    """An object whose packet claims 4 GiB in a file of a few hundred bytes:
    object_bytes says its data is out of reach, read whole or opened, and
    makes no room for what the file cannot hold (under a 1 GiB limit on
    address space it used to raise MemoryError)."""
    path = make_document({"type": 1550, "slides": [{"objects": [{"packet": 2, "bytes": 100}]}]})
    data = bytearray(open(path, "rb").read())
    area = struct.unpack_from("<I", data, 30 + 8 * 2)[0]  # packet area 2: its directory
    assert struct.unpack_from("<HHHII", data, area) == (0, 1, 0, 14, 104)  # one packet: offset, length
    struct.pack_into("<I", data, area + 10, 0xFFFFFF00)
    with open(path, "wb") as f:
        f.write(data)
    script = textwrap.dedent(f"""
        import resource, shw3
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        for document in (shw3.read({path!r}), shw3.open({path!r})):
            [obj] = document.slides[0].objects if isinstance(document, shw3.Document) else document[0].objects
            try:
                document.object_bytes(obj)
            except shw3.Error as e:
                print(type(e).__name__, e.message)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    claim = "object at 206 (4294967036 bytes): its data runs past the end of the stream"
    assert done.stdout.splitlines() == ["DamagedError " + claim] * 2


@pytest.mark.parametrize("file_type", [1550, 1555])
@pytest.mark.parametrize("opener", [shw3.read, shw3.open])
def test_file_cut_short_after_it_was_read(make_document, file_type, opener):
    """A file another program cuts short after it was read, plain or
    compound, whole or opened for random access: the data it no longer
    holds is ChangedError, and the interpreter lives on."""
    path = make_document({"type": file_type, "slides": [{"objects": [{"packet": 2, "bytes": 2_000_000}]}]})
    doc = opener(path)
    [obj] = (doc.slides[0] if opener is shw3.read else doc[0]).objects
    os.truncate(path, 300_000)
    with pytest.raises(shw3.ChangedError) as raised:
        doc.object_bytes(obj)
    assert raised.value.code == "changed"
    assert raised.value.message == "changed while it was read"


def test_names_that_are_not_utf8(tmp_path, samples):
    name = os.fsdecode(bytes(tmp_path) + b"/deck-\xff.shw")
    with open(name, "wb") as f:
        f.write((samples / "deck.shw").read_bytes())
    assert shw3.read(name).file == name
    assert shw3.read(name).to_dict() == shw3.read(samples / "deck.shw").to_dict()
    with pytest.raises(shw3.MissingError) as raised:
        shw3.read(name + "-not")
    assert raised.value.file == name + "-not"
    text, failed, partly = shw3.view_lines([name, name + "-not"])
    assert text.decode().splitlines() == [shw3.view_line(name, shw3.read(name)),
                                          shw3.view_line(name + "-not", raised.value)]
    assert (failed, partly) == (1, 0) and '"fileBytes":' in text.decode()


@pytest.mark.parametrize("call, error", [
    (lambda: shw3.read(3), TypeError),
    (lambda: shw3.read(None), TypeError),
    (lambda: shw3.properties(2.5), TypeError),
    (lambda: shw3.read(b"", type=1), ValueError),
    (lambda: shw3.read(b"", type="1555"), TypeError),
    (lambda: shw3.read(b"", 1555), TypeError),  # the type is keyword-only
    (lambda: shw3.view_lines([b"bytes, no file"]), TypeError),
    (lambda: shw3.view_lines(["a.shw", 3]), TypeError),
    (lambda: shw3.view_lines(["a.shw"], type=1), ValueError),
    (lambda: shw3.view_line("a.shw", None), TypeError),  # was AttributeError
    # As shw3view refuses them: no time, and nan, are no time-out.
    (lambda: shw3.read(b"", timeout=0), ValueError),
    (lambda: shw3.read(b"", timeout=float("nan")), ValueError),
    (lambda: shw3.read(b"", timeout=-1), ValueError),
    (lambda: list(shw3.read_many([b""], timeout=2e9)), ValueError),
    (lambda: shw3.view_lines(["a.shw"], max_text=-1), ValueError),
    (lambda: shw3.read(b"", max_text="1k"), TypeError),
])
def test_wrong_arguments(call, error):
    with pytest.raises(error):
        call()


# A megabyte of document beside each wrong option.
BIG = b"\xd0\xcf\x11\xe0" + bytes(1 << 20)


@pytest.mark.parametrize("call, error, says", [
    (lambda: shw3.read(BIG, type="1555"), TypeError, "type must be an integer or None, not str"),
    (lambda: shw3.read(BIG, timeout="3"), TypeError, "timeout must be a number or None, not str"),
    (lambda: shw3.read(BIG, max_text=2 ** 70), ValueError, "max_text is out of range: 1180591620717411303424"),
    (lambda: shw3.open(BIG, positions=bytearray(b"x")), TypeError, "positions must be bytes or None, not bytearray"),
    (lambda: list(shw3.read_many([BIG], jobs="2")), TypeError, "jobs must be an integer or None, not str"),
    (lambda: list(shw3.read_many([BIG], type=1555.0)), TypeError, "type must be an integer or None, not float"),
    (lambda: shw3.trace(BIG, answer_section="1"), TypeError, "answer_section must be an integer or None, not str"),
    (lambda: shw3.trace(BIG, max_rounds=2 ** 64), ValueError, "max_rounds is out of range: 18446744073709551616"),
])
def test_wrong_option_is_a_short_error_naming_it(call, error, says):
    """Not the whole document repeated in the message, as a refusal of the
    arguments as a whole gives it."""
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value)[:200] == says


def test_filter_that_cannot_be_loaded(samples):
    """$SHW3_FILTER names the filter; one that cannot be loaded is a
    FilterError on every read until it can, and then reading works."""
    script = textwrap.dedent(f"""
        import os, shw3
        os.environ["SHW3_FILTER"] = "/nowhere/libvs_shw3.so"
        for _ in range(2):
            try:
                shw3.read({str(samples / "deck.shw")!r})
            except shw3.FilterError as failure:
                assert failure.code is None and failure.file is None, failure
                assert "/nowhere/libvs_shw3.so" in failure.message, failure.message
                print("refused")
        del os.environ["SHW3_FILTER"]
        print(len(shw3.read({str(samples / "deck.shw")!r}).notes))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["refused", "refused", "5"]
