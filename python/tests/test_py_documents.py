"""shw3.read and shw3.properties on the samples and on generated documents:
the document's face (notes, slides, objects, typed properties), object data,
reading from bytes against reading from a path, and the renderings (JSON,
plain text, objects' formats) against shw3view's for the same files."""

from __future__ import annotations

import datetime
import hashlib
import json
import pathlib
import pickle
import subprocess

import pytest

import shw3
from conftest import object_data, without_file


def pattern(n: int) -> bytes:
    """The data shw3mk writes for {"bytes": n}."""
    return bytes((i * 31 + 7) % 256 for i in range(n))


def test_deck_sample(samples):
    doc = shw3.read(samples / "deck.shw")
    assert doc.file_type == 1555
    assert doc.file == str(samples / "deck.shw")
    assert doc.notes == [
        "Welcome everyone.\tAgenda:\n1. Results\n2. Plans for the next quarter",
        "本日の会議では、第三四半期の結果を説明します。",
        "欢迎各位参加本次季度会议。",
        "분기 실적을 간단히 소개하겠습니다.",
        "謝謝大家的參與。",
    ]
    assert [s.name for s in doc.slides] == ["Slide 1", "Slide 2", "Slide 3", "Slide 4"]
    assert [[(o.kind, o.length) for o in s.objects] for s in doc.slides] == [
        [("picture", 480), ("graphic", 64)], [("picture", 1200)],
        [("graphic", 32), ("graphic", 96), ("picture", 256)], []]
    assert all(o.stream == "VirozarOzediz_MAIN" and o.flags in (0x10000012, 0x8A)
               for s in doc.slides for o in s.objects)
    assert [s.kind for s in doc.sections] == ["note"] * 5 + ["slide"] * 4
    assert doc.properties == {
        "title": "Quarterly review", "subject": "Results of the third quarter", "author": "Report Author",
        "keywords": "review; quarter; café", "comments": "Draft for the board", "lastAuthor": "Last Editor",
        "revisionNumber": "7", "category": "Reports", "manager": "Finance Manager", "company": "Example Company"}
    assert doc.user_defined == [
        ("Department", "Finance"), ("Budget", 125000.5), ("Reviewed", True), ("Pages", 12),
        ("Due", datetime.datetime(2024, 10, 1, 9, 30, tzinfo=datetime.timezone.utc))]
    assert [type(v) for _, v in doc.user_defined] == [str, float, bool, int, datetime.datetime]
    assert [doc.object_bytes(o) for o in doc.slides[2].objects] == [pattern(32), pattern(96), pattern(256)]


def test_plain_and_graphic_samples(samples):
    plain = shw3.read(str(samples / "plain.shw"))
    assert plain.file_type == 1550
    assert plain.notes == ["First note: open with the timeline.", "Second note:\tshow the chart\nthen take questions."]
    assert set(plain.properties.values()) == {None} and len(plain.properties) == 10
    assert plain.user_defined == []
    data = (samples / "plain.shw").read_bytes()
    objects = [o for s in plain.slides for o in s.objects]
    assert [o.stream for o in objects] == ["", "", ""]
    # The file itself holds a type-1550 document's objects.
    assert [plain.object_bytes(o) for o in objects] == [data[o.offset:o.offset + o.length] for o in objects]
    assert [len(b) for b in map(plain.object_bytes, objects)] == [300, 40, 90]

    graphic = shw3.read(samples / "graphic.shw")
    assert graphic.notes == []
    assert graphic.properties["title"] == "Company logo" and graphic.properties["author"] == "Design team"
    [slide] = graphic.slides
    [picture] = slide.objects
    assert graphic.object_bytes(picture) == pattern(2048)


def test_values_of_every_type(make_document):
    path = make_document({
        "notes": [{"runs": [{"text": "A"}, {"set": 3, "chars": [65, 66]}]}],
        "slides": [{"objects": [{"packet": 11, "text": "chart"}]}],
        "summary": {"codePage": 65001, "title": "Überblick 本日", "revisionNumber": "12"},
        "documentSummary": {"codePage": 65001, "company": "Beispiel GmbH", "userDefined": [
            {"name": "Straße", "value": "Köln"}, {"name": "Count", "value": -2147483648},
            {"name": "Ratio", "value": 1e-7}, {"name": "Done", "value": False},
            {"name": "Signed", "value": {"date": "1601-01-01T00:00:00Z"}},
            {"name": "Wide", "value": {"unicode": "本日"}}]}})
    doc = shw3.read(path)
    [note] = doc.sections[:1]
    assert note.kind == "note" and note.name is None and note.unmapped == 2
    assert note.text == "A\ufffd\ufffd"
    assert doc.properties["title"] == "Überblick 本日" and doc.properties["company"] == "Beispiel GmbH"
    assert doc.user_defined == [
        ("Straße", "Köln"), ("Count", -2147483648), ("Ratio", 1e-7), ("Done", False),
        ("Signed", datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)), ("Wide", "本日")]
    [obj] = doc.slides[0].objects
    assert (obj.kind, doc.object_bytes(obj)) == ("graphic", b"chart")


def test_bytes_and_paths_give_the_same_document(samples, corpus):
    for path in [samples / "deck.shw", samples / "plain.shw", *corpus[1:40]]:
        path = pathlib.Path(path)
        data = path.read_bytes()
        try:
            by_path = shw3.read(path)
        except shw3.Error as failure:
            with pytest.raises(type(failure)) as from_bytes:
                shw3.read(data)
            assert (from_bytes.value.code, from_bytes.value.message) == (failure.code, failure.message)
            assert from_bytes.value.file is None
            continue
        for source in (data, bytearray(data), memoryview(data), str(path)):
            doc = shw3.read(source)
            assert doc.to_dict() == by_path.to_dict()
            assert object_data(doc) == object_data(by_path)
        assert shw3.read(data).file is None


def test_to_dict_names_the_bytes_it_was_read_from(samples):
    """size and sha256 are those of the bytes read, from a path or from
    memory; counts are those of the document's sections."""
    for name in ("deck.shw", "plain.shw", "graphic.shw"):
        data = (samples / name).read_bytes()
        doc = shw3.read(data)
        got = doc.to_dict()
        assert (got["contentType"], got["size"], got["sha256"]) == (
            "application/x-shw3", len(data), hashlib.sha256(data).hexdigest()), name
        assert got["counts"] == {"notes": len(doc.notes), "slides": len(doc.slides),
                                 "objects": sum(len(s.objects) for s in doc.sections)}, name
        assert ("container" in got) == (doc.file_type == 1555), name


def test_to_dict_is_the_line_of_shw3view(samples, corpus, view_lines):
    """Every sample and generated document: the same object as shw3view --json
    gives, and the same text when dumped as compactly."""
    paths = [str(samples / name) for name in ("deck.shw", "plain.shw", "graphic.shw")] + corpus
    lines = view_lines(paths)
    assert len(lines) == len(paths)
    read = 0
    for path, line in zip(paths, lines):
        try:
            got = shw3.read(path).to_dict()
            read += 1
        except shw3.Error as failure:
            got = failure.to_dict()
        assert got == without_file(line), path
        assert json.dumps({"file": path, **got}, ensure_ascii=False, separators=(",", ":")) == line
    assert read >= len(paths) * 3 // 4


def test_text_is_what_shw3view_text_prints(samples, corpus, shw3view):
    """The notes' text alone, as shw3view --text prints it for each file."""
    paths = [str(samples / name) for name in ("deck.shw", "plain.shw", "graphic.shw")] + corpus[:40]
    compared = 0
    for path in paths:
        try:
            doc = shw3.read(path)
        except shw3.Error:
            continue
        printed = subprocess.run([shw3view, "--text", path], capture_output=True, check=False)
        assert printed.returncode in (0, 3), printed.stderr
        assert doc.text == printed.stdout.decode(), path
        compared += bool(doc.notes)
    assert compared >= 10
    assert shw3.read(samples / "graphic.shw").text == ""


def test_object_formats_are_the_names_extraction_gives(make_document, shw3view, tmp_path):
    """Each object's format is the extension shw3view --extract gives its
    file, read whole or opened, with its media type."""
    emf = "01000000" + "0" * 72 + "20454d46"
    pictures = ["89504e470d0a1a0a0000000d49484452", "ffd8ffe000104a464946", "255044462d312e34", emf, "89504e47", ""]
    path = make_document({"type": 1555, "slides": [{"objects": [{"packet": 7, "hex": h} for h in pictures]}]})
    printed = subprocess.run([shw3view, "--json", "--no-hash", "--extract", str(tmp_path / "out"), path],
                             capture_output=True, check=True)
    extensions = [e["path"].rsplit(".", 1)[1] for e in json.loads(printed.stdout)["extracted"]]
    assert extensions == ["png", "jpg", "pdf", "emf", "bin", "bin"]
    whole, opened = shw3.read(path), shw3.open(path)
    for doc, objects in ((whole, whole.slides[0].objects), (opened, opened[0].objects)):
        assert [doc.object_format(o) for o in objects] == extensions
        assert [doc.object_media_type(o) for o in objects] == [
            "image/png", "image/jpeg", "application/pdf", "image/emf", "application/octet-stream",
            "application/octet-stream"]
    with pytest.raises(ValueError, match="another document"):
        whole.object_format(opened[0].objects[0])


def test_options_read_as_shw3views_own(make_document, samples, view_lines):
    """timeout and max_text read as shw3view's --timeout and --max-text, in
    each way in: the same object or error, each document timed from its own
    start; a document cut short pickles as it was read."""
    many = make_document({"type": 1550, "notes": [f"note {i}" for i in range(200)]})
    deck = str(samples / "deck.shw")
    for options, flags, path in [({"max_text": 10}, ["--max-text", "10"], deck),
                                 ({"max_text": 0}, ["--max-text", "0"], deck),
                                 ({"timeout": 1e-9}, ["--timeout", "1e-9"], many),
                                 ({"timeout": 100}, ["--timeout", "100"], many)]:
        [line] = view_lines([path], *flags)
        try:
            got = shw3.read(path, **options).to_dict()
        except shw3.Error as failure:
            got = failure.to_dict()
        assert got == without_file(line), options
        [many_read] = shw3.read_many([path], **options)
        assert (many_read.to_dict() if isinstance(many_read, shw3.Document) else many_read.to_dict()) == got
        text, _, _ = shw3.view_lines([path], **options)
        assert text.decode() == line + "\n", options
    cut = shw3.read(deck, max_text=10)
    again = pickle.loads(pickle.dumps(cut))
    assert again == cut and again.notes == cut.notes and again.warnings == cut.warnings
    assert pickle.loads(pickle.dumps(shw3.read(deck))).warnings == []


@pytest.mark.parametrize("given, names", [(1555, ["deck.shw", "plain.shw"]), (1550, ["plain.shw"])])
def test_type_given(samples, view_lines, given, names):
    """A type given is used as shw3view --type uses it, also where it is wrong
    (a compound file read as presentation data is left out: it reads as a
    vast document of noise)."""
    paths = [str(samples / name) for name in names]
    for path, line in zip(paths, view_lines(paths, "--type", str(given))):
        try:
            got = shw3.read(path, type=given).to_dict()
        except shw3.Error as failure:
            got = failure.to_dict()
        assert got == without_file(line)
    assert shw3.read(samples / "plain.shw", type=1550).file_type == 1550


def test_properties_of_compound_files(samples, corpus, view_lines):
    paths = [str(samples / "deck.shw"), str(samples / "graphic.shw")] + corpus[:30]
    for path, line in zip(paths, view_lines(paths, "--properties")):
        try:
            got = shw3.properties(path)
        except shw3.Error as failure:
            got = failure.to_dict()
        assert got == without_file(line), path
    assert shw3.properties((samples / "deck.shw").read_bytes())["properties"]["company"] == "Example Company"


def test_file_objects_give_what_their_bytes_give(samples, corpus, tmp_path):
    """A binary file object is read from where it stands; a text one is refused."""
    import io

    for path in [samples / "deck.shw", samples / "plain.shw", *map(pathlib.Path, corpus[:20])]:
        data = path.read_bytes()
        try:
            expected = shw3.read(data).to_dict()
        except shw3.Error as failure:
            with pytest.raises(type(failure)):
                shw3.read(io.BytesIO(data))
            continue
        with open(path, "rb") as opened:
            assert shw3.read(opened).to_dict() == expected
        shifted = io.BytesIO(b"junk" + data)
        shifted.seek(4)
        doc = shw3.read(shifted)
        assert doc.to_dict() == expected and doc.file is None
    with open(samples / "deck.shw", encoding="latin-1") as text, pytest.raises(TypeError, match="binary"):
        shw3.read(text)


def test_pickled_documents_come_back_equal(samples, corpus):
    """Through pickle (as from a worker process) a document is the same:
    equal, with its file, its objects' data and its metadata."""
    import pickle

    for source in [samples / "deck.shw", str(samples / "plain.shw"), (samples / "graphic.shw").read_bytes(),
                   *corpus[1:30]]:
        try:
            doc = shw3.read(source)
        except shw3.Error:
            continue
        back = pickle.loads(pickle.dumps(doc))
        assert back == doc and back.file == doc.file
        assert back.to_dict() == doc.to_dict()
        assert object_data(back) == object_data(doc)
        assert back.metadata == doc.metadata
    # Documents of other files, or from bytes instead of a path, differ.
    plain = shw3.read(samples / "plain.shw")
    assert pickle.loads(pickle.dumps(shw3.read(samples / "deck.shw"))) != plain
    assert shw3.read(samples / "plain.shw") == plain and hash(shw3.read(samples / "plain.shw")) == hash(plain)
    assert shw3.read((samples / "plain.shw").read_bytes()) != plain, "another file: read from bytes"


def test_metadata_is_typed_and_warnings_are_the_jsons(samples, make_document):
    deck = shw3.read(samples / "deck.shw")
    utc = datetime.timezone.utc
    assert deck.metadata["dcterms:created"] == datetime.datetime(2024, 9, 2, 8, 15, tzinfo=utc)
    assert deck.metadata["meta:codepage"] == 1252 and type(deck.metadata["meta:codepage"]) is int
    assert deck.metadata["custom:Budget"] == 125000.5 and deck.metadata["custom:Reviewed"] is True
    assert list(deck.metadata) == list(deck.to_dict()["metadata"])
    assert deck.warnings == []
    assert shw3.read(samples / "plain.shw").metadata == {}

    def as_json(value):
        if isinstance(value, datetime.datetime):
            return value.strftime("%Y-%m-%dT%H:%M:%SZ")
        if isinstance(value, list):
            return [as_json(v) for v in value]
        return value

    twice = shw3.read(make_document({"type": 1555, "notes": ["x"], "documentSummary": {"userDefined": [
        {"name": "twice", "value": 1}, {"name": "twice", "value": 2},
        {"name": "Due", "value": {"date": "2030-01-02T03:04:05Z"}}]}}))
    assert twice.warnings == twice.to_dict()["warnings"] and len(twice.warnings) == 1
    assert twice.metadata["custom:Due"] == datetime.datetime(2030, 1, 2, 3, 4, 5, tzinfo=utc)
    for doc in (deck, twice):
        assert {k: as_json(v) for k, v in doc.metadata.items()} == doc.to_dict()["metadata"]


def test_version_is_the_projects():
    source = pathlib.Path(__file__).parents[2] / "CMakeLists.txt"
    assert shw3.__version__ == source.read_text().split("project(shw3 VERSION ")[1].split()[0]
