"""examples/dask_corpus.py on local clusters: its lines over a folder and over
a list are shw3view --json's for the same inputs, in the same order, errors
included."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import shw3_corpus

SCRIPT = Path(os.environ.get("SHW3_SOURCE_DIR", Path(__file__).parents[2])) / "examples" / "dask_corpus.py"


@pytest.fixture(scope="module")
def folder(tmp_path_factory, samples) -> Path:
    """Generated documents (some cut short) in nested folders, with a file
    that is no presentation, a link to a file and a FIFO that is skipped."""
    root = tmp_path_factory.mktemp("dask")
    shw3_corpus.corpus(str(root / "b"), 50, damaged_every=7, shw3mk=os.environ["SHW3MK"])
    shw3_corpus.corpus(str(root / "a" / "inner"), 20, first_seed=1000, shw3mk=os.environ["SHW3MK"])
    shutil.copy(samples / "deck.shw", root / "deck.shw")
    (root / "a" / "readme.txt").write_text("not a presentation\n" * 20)
    os.symlink(root / "deck.shw", root / "a" / "link.shw")
    os.mkfifo(root / "a" / "pipe")
    return root


def run_script(*args: str, **env: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True, timeout=240,
                          env={**os.environ, **env})


def shw3view(*args: str, stdin: str | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([os.environ["SHW3VIEW"], "--json", *args], capture_output=True, text=True, input=stdin)


def test_folder_on_two_local_workers(folder, tmp_path):
    out = tmp_path / "out.jsonl"
    done = run_script(str(folder), str(out), "--workers", "2")
    expected = shw3view(str(folder))
    assert done.returncode == expected.returncode != 0, done.stderr
    lines = out.read_text(encoding="utf-8").splitlines()
    assert len(lines) == 73
    assert lines == expected.stdout.splitlines()
    assert "100% Completed" in done.stdout
    assert not Path(str(out) + ".part").exists()


def test_list_on_a_running_cluster(folder, tmp_path):
    from distributed import LocalCluster

    listed = sorted(str(p) for p in folder.rglob("*.shw"))[::3] + [str(folder / "missing.shw"), str(folder / "a")]
    (tmp_path / "list.txt").write_text("".join(f"{p}\n" for p in listed))
    out = tmp_path / "out.jsonl"
    with LocalCluster(n_workers=1, threads_per_worker=3, processes=False, protocol="tcp", host="127.0.0.1",
                      dashboard_address=None) as cluster:
        done = run_script(str(tmp_path / "list.txt"), str(out), "--scheduler", cluster.scheduler_address)
    expected = shw3view("-", stdin="".join(f"{p}\n" for p in listed))
    assert done.returncode == expected.returncode != 0, done.stderr
    lines = out.read_text(encoding="utf-8").splitlines()
    assert len(lines) == len(listed)
    assert lines == expected.stdout.splitlines()


def test_cluster_that_cannot_be_reached(tmp_path, samples):
    (tmp_path / "list.txt").write_text(f"{samples / 'deck.shw'}\n")
    done = run_script(str(tmp_path / "list.txt"), str(tmp_path / "out.jsonl"), "--scheduler", "tcp://127.0.0.1:9",
                      DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s")
    assert done.returncode == 2
    assert "dask_corpus: " in done.stderr and not (tmp_path / "out.jsonl").exists()
