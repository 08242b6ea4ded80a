#!/usr/bin/env python3
"""dask_corpus.py: a corpus read through shw3 on a Dask cluster.

    dask_corpus.py DIR_OR_LIST OUT.jsonl [--scheduler ADDRESS] [--workers N]

Reads every file of a folder (recursively, in name order, as shw3view walks
it) or of a list (one path a line; "-" for standard input) on a Dask
cluster and writes OUT.jsonl: one line per input file, in input order, with
the object shw3view --json prints for it (an error object for a file that
cannot be read). Without --scheduler it starts a local cluster of N worker
processes; with it, the workers of that cluster's scheduler do the reading,
on whichever machines they run: each needs the shw3 package and the files
under the same paths (a shared file system). A progress bar shows on
standard output; OUT.jsonl appears once complete. The exit code is that of
shw3view: 0 when every file was read, 1 when some failed, 3 when all were
read but some only in part (their objects carry "warnings"), and 2 when
the run could not be made.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import threading
from typing import Iterator

# Files per task: enough to keep the scheduler's work per file small, few
# enough that the progress bar moves and the workers share the load.
MAX_CHUNK = 64


def _walk(folder: str, files: list[str], unreadable: list[tuple[str, str]]) -> int:
    """Regular files below folder, without following links to folders; the
    count of entries that are neither."""
    skipped = 0
    try:
        entries = list(os.scandir(folder))
    except OSError as e:
        unreadable.append((folder, f"unreadable folder ({e.strerror})"))
        return 0
    subfolders = []
    for entry in entries:
        if entry.is_dir(follow_symlinks=False):
            subfolders.append(entry.path)
        elif entry.is_file():
            files.append(entry.path)
        else:
            skipped += 1
    for sub in subfolders:
        skipped += _walk(sub, files, unreadable)
    return skipped


def list_inputs(source: str) -> list[tuple[str, str | None]]:
    """(path, None) for each file to read, (path, why) for a folder that
    cannot be read, in the order shw3view gives them."""
    if source != "-" and os.path.isdir(source):
        files: list[str] = []
        unreadable: list[tuple[str, str]] = []
        skipped = _walk(source, files, unreadable)
        if skipped:
            print(f"dask_corpus: {source}: skipped {skipped} entries that are not regular files", file=sys.stderr)
        files.sort(key=os.fsencode)
        return [(f, None) for f in files] + unreadable
    stream = sys.stdin if source == "-" else open(source, encoding="utf-8", errors="surrogateescape")
    with stream:
        return [(line, None) for line in (raw.rstrip("\n").rstrip("\r") for raw in stream) if line]


def json_line(path: str, value: dict) -> str:
    # File names that are not UTF-8 are shown with U+FFFD, as shw3view does.
    shown = os.fsencode(path).decode("utf-8", "replace")
    return json.dumps({"file": shown, **value}, ensure_ascii=False, separators=(",", ":"))


def read_files(paths: list[str]) -> tuple[list[str], int, int]:
    """Runs on a worker: the lines of some files, how many failed and how
    many were read only in part."""
    import shw3

    lines = []
    failed = partly = 0
    for path in paths:
        try:
            value = shw3.read(path).to_dict()
            partly += 1 if value.get("warnings") else 0
        except shw3.FilterError:
            raise  # the worker cannot read anything: no file's fault
        except shw3.Error as error:
            value = error.to_dict()
            failed += 1
        lines.append(json_line(path, value))
    return lines, failed, partly


def chunks(paths: list[str], workers: int) -> Iterator[list[str]]:
    size = max(1, min(MAX_CHUNK, len(paths) // max(1, workers * 16)))
    for start in range(0, len(paths), size):
        yield paths[start:start + size]


def run(args: argparse.Namespace) -> int:
    from distributed import Client, LocalCluster, progress

    inputs = list_inputs(args.source)
    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        # Only this machine's loopback: a local cluster serves nobody else.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None)
        client = Client(cluster)
    try:
        threads = sum(client.nthreads().values()) or 1
        readable = [p for p, why in inputs if why is None]
        futures = client.map(read_files, list(chunks(readable, threads)), pure=False)
        bar = threading.Thread(target=progress, args=(futures,), daemon=True)
        bar.start()
        failed = partly = 0
        temporary = args.out + ".part"
        try:
            with open(temporary, "w", encoding="utf-8") as out:
                for future in futures:
                    lines, chunk_failed, chunk_partly = future.result()
                    failed += chunk_failed
                    partly += chunk_partly
                    out.writelines(line + "\n" for line in lines)
                # Folders that could not be read come last, as in shw3view.
                for path, why in inputs:
                    if why is not None:
                        out.write(json_line(path, {"error": {"code": "unreadable", "message": why}}) + "\n")
                        failed += 1
            os.replace(temporary, args.out)
        except BaseException:
            if os.path.exists(temporary):
                os.unlink(temporary)
            raise
        bar.join(timeout=5)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"\ndask_corpus: {len(inputs)} files, {failed} failed, {partly} read in part", file=sys.stderr)
    return 1 if failed else 3 if partly else 0


def main() -> int:
    parser = argparse.ArgumentParser(description="Reads a corpus through shw3 on a Dask cluster into JSON lines.")
    parser.add_argument("source", metavar="DIR_OR_LIST", help="a folder, or a file listing one path a line (- for stdin)")
    parser.add_argument("out", metavar="OUT.jsonl")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    args = parser.parse_args()
    if args.workers < 1:
        parser.error("--workers takes a count of 1 or more")
    try:
        return run(args)
    except Exception as e:  # a cluster that cannot be reached, a worker without the filter, ...
        print(f"\ndask_corpus: {type(e).__name__}: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
