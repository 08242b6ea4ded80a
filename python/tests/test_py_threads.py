"""Threads: documents read on 8 threads at once (the GIL released, one
filter shared) give what they give one at a time, and one document's
objects copied from many threads at once come out whole."""

from __future__ import annotations

import pathlib
from concurrent.futures import ThreadPoolExecutor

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
