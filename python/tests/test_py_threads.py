"""Threads: documents read on 8 threads at once (the GIL released, one
filter shared) give what they give one at a time, one document's objects
copied from many threads at once come out whole, the lines of many
files read on several threads are those of one, and threads that cannot
be started mean fewer."""

from __future__ import annotations

import json
import pathlib
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import pytest

import shw3
from conftest import object_data


def outcome(source):
    try:
        doc = shw3.read(source)
    except shw3.Error as failure:
        return ("error", type(failure).__name__, failure.code, failure.message)
    return (doc.to_dict(), doc.notes, doc.user_defined, object_data(doc))


def test_documents_on_8_threads(samples, corpus):
    paths = [str(samples / n) for n in ("deck.shw", "plain.shw", "graphic.shw")] + corpus
    # Paths and bytes mixed, each document several times, so that threads
    # read the same documents at the same time.
    sources = [p if i % 2 else pathlib.Path(p).read_bytes() for i, p in enumerate(paths)] * 4
    alone = [outcome(s) for s in sources]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(outcome, sources))
    assert together == alone
    assert sum(1 for o in alone if o[0] == "error") < len(alone) // 4


def test_one_document_from_many_threads(samples):
    doc = shw3.read(samples / "deck.shw")
    objects = [o for s in doc.slides for o in s.objects] * 50
    expected = [doc.object_bytes(o) for o in objects]
    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(doc.object_bytes, objects)) == expected
        assert list(pool.map(lambda _: doc.to_dict(), range(64))) == [doc.to_dict()] * 64


def test_read_many_gives_what_read_gives_in_order(samples, corpus):
    """read_many, on one thread or many, in batches or not: each source's
    document or error, in input order."""
    paths = [str(samples / n) for n in ("deck.shw", "plain.shw")] + corpus + [str(samples / "missing.shw")]
    sources = [p if i % 3 else pathlib.Path(p).read_bytes() if pathlib.Path(p).exists() else p
               for i, p in enumerate(paths)]
    alone = [outcome(s) for s in sources]

    def many_outcome(result):
        if isinstance(result, shw3.Error):
            return ("error", type(result).__name__, result.code, result.message)
        return (result.to_dict(), result.notes, result.user_defined, object_data(result))

    for jobs in (1, 4, None):
        got = list(shw3.read_many(iter(sources), jobs))
        assert [many_outcome(r) for r in got] == alone, jobs
        assert [r.file for r in got] == [s if isinstance(s, str) else None for s in sources]
    assert any(o[0] == "error" for o in alone)
    import shw3 as package
    saved = package._BATCH
    try:
        package._BATCH = 7  # several releases of the GIL, the same answer
        assert [many_outcome(r) for r in shw3.read_many(sources, 3)] == alone
    finally:
        package._BATCH = saved
    assert list(shw3.read_many([])) == []
    for jobs in (0, -1):  # as shw3view -j takes them; -1 was a thread for every source
        with pytest.raises(ValueError, match="jobs must be 1 or more, not %d" % jobs):
            list(shw3.read_many(sources, jobs))
        with pytest.raises(ValueError, match="jobs must be 1 or more"):
            shw3.view_lines(paths, jobs)

    # Sources that fail part way (a listing of a share that goes away):
    # what they gave before is read and yielded, then their error raised.
    def failing():
        yield from sources[:3]
        raise OSError("the share went away")

    got = []
    with pytest.raises(OSError, match="the share went away"):
        for r in shw3.read_many(failing(), 2):
            got.append(many_outcome(r))
    assert got == alone[:3]


def test_view_lines_are_the_lines_of_read_many_in_order(samples, corpus, view_lines):
    """view_lines, on one thread or many: shw3view's lines, in input order,
    what view_line gives for each of read_many's results, and its counts of
    failed files and of files read only in part."""
    paths = [str(samples / n) for n in ("deck.shw", "plain.shw")] + corpus + [str(samples / "missing.shw")]
    expected = "".join(shw3.view_line(p, r) + "\n" for p, r in zip(paths, shw3.read_many(paths, 1)))
    assert expected.splitlines() == view_lines(paths)
    values = [json.loads(line) for line in expected.splitlines()]
    failed = sum("error" in v for v in values)
    partly = sum(bool(v.get("warnings")) for v in values)
    assert failed > 1 and partly > 0
    for jobs in (1, 4, None):
        assert shw3.view_lines(iter(paths), jobs) == (expected.encode(), failed, partly), jobs
    assert shw3.view_lines([]) == (b"", 0, 0)


def test_threads_that_cannot_start_mean_fewer(samples):
    """Under a limit on address space, read_many and view_lines on more
    threads than can be started read on fewer: every source gets its
    document (or an error of its own, should memory run out for it)."""
    script = textwrap.dedent(f"""
        import resource, shw3
        resource.setrlimit(resource.RLIMIT_AS, (200 << 20, 200 << 20))
        paths = [{str(samples / "plain.shw")!r}] * 200
        docs = list(shw3.read_many(paths, jobs=60))
        text, failed, partly = shw3.view_lines(paths, jobs=60)
        print(len(docs), sum(not isinstance(d, shw3.Error) for d in docs), len(text.splitlines()))
        print(sum(isinstance(d, shw3.Error) and d.code not in ("no-memory", "resources") for d in docs))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    counts, others = done.stdout.splitlines()
    total, read, lines = map(int, counts.split())
    assert (total, lines) == (200, 200), done.stdout
    assert read > 0 and others == "0", done.stdout
