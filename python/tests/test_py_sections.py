"""Sections on demand (shw3.open): every section read on its own, in any
order, is the same section of the whole read, on the samples and on
generated documents, some of them damaged; positions saved and given back
spare the walk only for the file they were taken from."""

from __future__ import annotations

import pickle
import random
import shutil

import pytest

import shw3


def data_of(doc, objects):
    """Each object's data, or why it cannot be had."""
    out = []
    for obj in objects:
        try:
            out.append(doc.object_bytes(obj))
        except shw3.DamagedError as failure:
            out.append(failure.message)
    return out


def test_each_section_on_demand_is_the_whole_reads(samples, corpus):
    paths = [str(samples / name) for name in ("deck.shw", "plain.shw", "graphic.shw")] + corpus
    rng = random.Random(7)
    sections = 0
    for path in paths:
        try:
            whole = shw3.read(path)
        except shw3.Error as failure:
            with pytest.raises(type(failure)) as lazily:
                shw3.open(path)
            assert (lazily.value.code, lazily.value.message) == (failure.code, failure.message)
            continue
        lazy = shw3.open(path)
        expected = whole.to_dict()
        assert len(lazy) == len(expected["sections"]), path
        order = list(range(len(lazy))) * 2
        rng.shuffle(order)
        for i in order:
            assert lazy.to_dict(i, i + 1)["sections"] == [expected["sections"][i]], (path, i)
            section = lazy[i]
            assert data_of(lazy, section.objects) == data_of(whole, whole.sections[i].objects), (path, i)
        sections += len(lazy)
        assert lazy.to_dict() == expected
        assert (lazy.properties, lazy.metadata, lazy.warnings) == (whole.properties, whole.metadata, whole.warnings)
        assert (lazy.file_type, lazy.format, lazy.file) == (whole.file_type, whole.format, whole.file)
    assert sections > 200


def test_saved_positions_serve_only_their_own_file(samples, tmp_path, make_document):
    deck = shw3.open(samples / "deck.shw")
    saved = deck.positions
    assert len(saved) == 32 + 16 * len(deck), "16 bytes a section, after the file's size and hash"
    again = shw3.open(samples / "deck.shw", positions=saved)
    assert not again.walked and again.to_dict() == deck.to_dict()
    assert [again[i].name for i in (8, 5)] == ["Slide 4", "Slide 1"]

    # The same file elsewhere, or from bytes: the same positions serve.
    shutil.copy(samples / "deck.shw", tmp_path / "copy.shw")
    assert not shw3.open(tmp_path / "copy.shw", positions=saved).walked
    assert not shw3.open((samples / "deck.shw").read_bytes(), positions=saved).walked

    # Another file, a letter of a note changed (the same size), positions cut
    # short or of another file: walked again, and right.
    plain = (samples / "plain.shw").read_bytes()
    at = plain.index("First".encode("utf-16-le"))
    changed = plain[:at] + b"G" + plain[at + 1:]
    assert shw3.read(changed).notes[0].startswith("Girst")
    other = make_document({"type": 1555, "notes": ["a", "b"]})
    for source, positions in [(other, saved), (changed, shw3.open(plain).positions), (samples / "deck.shw", saved[:-1]),
                              (samples / "deck.shw", b"junk" * 20), (samples / "plain.shw", saved)]:
        opened = shw3.open(source, positions=positions)
        assert opened.walked, source if isinstance(source, str) else "bytes"
        assert opened.to_dict() == shw3.read(source).to_dict()


def test_indexes_and_foreign_objects(samples):
    lazy = shw3.open(samples / "deck.shw")
    assert lazy[-1].name == lazy[len(lazy) - 1].name == "Slide 4"
    for index in (len(lazy), -len(lazy) - 1):
        with pytest.raises(IndexError):
            lazy[index]
    [picture, _] = lazy[5].objects
    with pytest.raises(ValueError, match="another document"):
        shw3.open(samples / "deck.shw").object_bytes(picture)
    with pytest.raises(ValueError, match="another document"):
        shw3.read(samples / "deck.shw").object_bytes(picture)
    assert lazy.to_dict(7)["sections"] == lazy.to_dict()["sections"][7:]
    assert lazy.to_dict(3, 100) == lazy.to_dict(3)
