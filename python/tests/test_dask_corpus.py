"""examples/dask_corpus.py on local clusters: its lines over a folder and over
a list are shw3view --json's for the same inputs, in the same order, errors
and names that are no UTF-8 included, also where later partitions finish
first; a run killed part way and resumed gives the file of one
uninterrupted run."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from distributed import LocalCluster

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
    shutil.copy(samples / "plain.shw", os.fsdecode(bytes(root) + b"/plain-\xff\xfe.shw"))
    (root / "a" / "readme.txt").write_text("not a presentation\n" * 20)
    os.symlink(root / "deck.shw", root / "a" / "link.shw")
    os.mkfifo(root / "a" / "pipe")
    return root


def run_script(*args: str, **env: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True, timeout=240,
                          env={**os.environ, **env})


def shw3view(*args: str, stdin: str | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([os.environ["SHW3VIEW"], "--json", *args], capture_output=True, text=True, input=stdin,
                          errors="surrogateescape")


def test_folder_on_two_local_workers(folder, tmp_path):
    out = tmp_path / "out.jsonl"
    done = run_script(str(folder), str(out), "--workers", "2")
    expected = shw3view(str(folder))
    assert done.returncode == expected.returncode != 0, done.stderr
    lines = out.read_text(encoding="utf-8").splitlines()
    assert len(lines) == 74
    assert sum('"fileBytes":' in line for line in lines) == 1
    assert lines == expected.stdout.splitlines()
    assert "100% Completed" in done.stdout
    assert not Path(str(out) + ".part").exists()


@pytest.mark.parametrize("options", [(), ("--max-text", "10"), ("--timeout", "1e-9")])
def test_list_on_a_running_cluster(folder, tmp_path, options):
    listed = sorted(str(p) for p in folder.rglob("*.shw"))[::3] + [str(folder / "missing.shw"), str(folder / "a")]
    (tmp_path / "list.txt").write_text("".join(f"{p}\n" for p in listed), errors="surrogateescape")
    out = tmp_path / "out.jsonl"
    with LocalCluster(n_workers=1, threads_per_worker=3, processes=False, protocol="tcp", host="127.0.0.1",
                      dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                      worker_dashboard_address="127.0.0.1:0") as cluster:
        done = run_script(str(tmp_path / "list.txt"), str(out), "--scheduler", cluster.scheduler_address, *options)
    expected = shw3view(*options, "-", stdin="".join(f"{p}\n" for p in listed))
    assert done.returncode == expected.returncode != 0, done.stderr
    lines = out.read_text(encoding="utf-8").splitlines()
    assert len(lines) == len(listed)
    assert lines == expected.stdout.splitlines()
    what = {"--max-text": "its text was cut at 10 bytes", "--timeout": "did not end within 1e-09 seconds"}
    assert not options or any(what[options[0]] in line for line in lines)


def test_partitions_that_finish_out_of_order(folder, tmp_path, make_document):
    """A long document at the head of the list and partitions of one file on
    four threads: the partitions after it finish first, and every line
    still goes out in input order."""
    long = make_document({"type": 1550, "notes": ["a note of the long document"] * 40000,
                          "slides": [{"objects": [{"packet": 2, "bytes": 50}]}] * 20000})
    listed = [long] + sorted(str(p) for p in folder.rglob("*.shw"))[:30] + [long]
    (tmp_path / "list.txt").write_text("".join(f"{p}\n" for p in listed), errors="surrogateescape")
    out = tmp_path / "out.jsonl"
    with LocalCluster(n_workers=1, threads_per_worker=4, processes=False, protocol="tcp", host="127.0.0.1",
                      dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                      worker_dashboard_address="127.0.0.1:0") as cluster:
        done = run_script(str(tmp_path / "list.txt"), str(out), "--scheduler", cluster.scheduler_address,
                          "--partition", "1")
    expected = shw3view("-", stdin="".join(f"{p}\n" for p in listed))
    assert done.returncode == expected.returncode, done.stderr
    assert out.read_text(encoding="utf-8") == expected.stdout
    assert "100% Completed" in done.stdout


def test_cluster_that_cannot_be_reached(tmp_path, samples):
    (tmp_path / "list.txt").write_text(f"{samples / 'deck.shw'}\n")
    done = run_script(str(tmp_path / "list.txt"), str(tmp_path / "out.jsonl"), "--scheduler", "tcp://127.0.0.1:9",
                      DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s")
    assert done.returncode == 2
    assert "dask_corpus: " in done.stderr and not (tmp_path / "out.jsonl").exists()


def test_resume_after_a_kill(tmp_path, folder):
    out = tmp_path / "out.jsonl"
    part = Path(str(out) + ".part")
    # Small partitions, so that the run is killed with some written and
    # some not; its own session, so that its workers go with it.
    run = subprocess.Popen([sys.executable, str(SCRIPT), str(folder), str(out), "--workers", "2", "--partition", "2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 120
    try:
        while time.monotonic() < deadline and run.poll() is None:
            if part.exists() and part.read_bytes().count(b"\n") >= 3:
                break
            time.sleep(0.01)
    finally:
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
    assert not out.exists() and part.exists(), "the run ended before it could be killed"
    written = part.read_bytes().count(b"\n")
    assert 3 <= written < 74
    with open(part, "ab") as f:
        f.write(b'{"file":"cut off by the ki')  # a line the kill cut short
    done = run_script(str(folder), str(out), "--workers", "2", "--resume", "--partition", "5")
    expected = shw3view(str(folder))
    assert done.returncode == expected.returncode, done.stderr
    assert out.read_text(encoding="utf-8") == expected.stdout
    assert not part.exists()

    # The .part of other inputs is refused, and left as it was.
    part.write_text(expected.stdout.splitlines()[1] + "\n", encoding="utf-8")
    refused = run_script(str(folder), str(out), "--workers", "1", "--resume")
    assert refused.returncode == 2 and "not of these inputs" in refused.stderr
    assert part.read_text(encoding="utf-8") == expected.stdout.splitlines()[1] + "\n"
