"""Shared fixtures of the Python tests: the built tools and samples (named by
CTest in the environment), shw3view's JSON lines for given files, and a
session's corpus of generated documents, some of them cut short."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import pytest

import shw3_corpus


def _env(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.exit(f"{name} is not set: run the tests through ctest", returncode=2)
    return value


@pytest.fixture(scope="session")
def shw3view() -> str:
    return _env("SHW3VIEW")


@pytest.fixture(scope="session")
def samples() -> Path:
    return Path(_env("SHW3_SAMPLES"))


@pytest.fixture(scope="session")
def view_lines(shw3view):
    """shw3view --json [options] over files (given on standard input): its lines."""

    def run(paths, *options: str) -> list[str]:
        listed = "".join(f"{p}\n" for p in paths)
        done = subprocess.run([shw3view, "--json", *options, "-"], input=listed.encode(), capture_output=True)
        assert done.returncode in (0, 1, 3), done.stderr.decode(errors="replace")
        return done.stdout.decode().splitlines()

    return run


def without_file(line: str) -> dict:
    """One shw3view --json line as the module gives it: less "file"."""
    value = json.loads(line)
    del value["file"]
    return value


def object_data(doc) -> list:
    """The data of every object of a document, or why it cannot be had."""
    import shw3

    out = []
    for obj in (o for s in doc.sections for o in s.objects):
        try:
            out.append(doc.object_bytes(obj))
        except shw3.DamagedError as failure:
            out.append(failure.message)
    return out


@pytest.fixture(scope="session")
def corpus(tmp_path_factory) -> list[str]:
    """Generated documents, one in ten cut short."""
    folder = tmp_path_factory.mktemp("corpus")
    return shw3_corpus.corpus(str(folder), 120, damaged_every=10, shw3mk=_env("SHW3MK"))


@pytest.fixture(scope="session")
def make_document(tmp_path_factory):
    """Writes one document from a shw3mk description; returns its path."""
    folder = tmp_path_factory.mktemp("made")
    count = iter(range(1_000_000))

    def make(description: dict) -> str:
        path = str(folder / f"made{next(count)}.shw")
        shw3_corpus.write([(path, description)], _env("SHW3MK"))
        return path

    return make
