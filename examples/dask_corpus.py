#!/usr/bin/env python3
"""dask_corpus.py: a corpus read through shw3 on a Dask cluster.

    dask_corpus.py DIR_OR_LIST OUT.jsonl [--scheduler ADDRESS] [--workers N]
                   [--partition FILES] [--resume]

Reads every file of a folder (recursively, in name order, as shw3view walks
it) or of a list (one path a line; "-" for standard input) on a Dask
cluster and writes OUT.jsonl: one line per input file, in input order, with
the object shw3view --json prints for it (an error object for a file that
cannot be read; a name that is no UTF-8 with its "fileBytes"). Each task
reads a partition of files (--partition, 256 by default) in one call of
shw3.read_many. Without --scheduler it starts a local cluster of N worker
processes; with it, the workers of that cluster's scheduler do the reading,
on whichever machines they run: each needs the shw3 package and the files
under the same paths (a shared file system). A progress bar shows on
standard output. Lines go to OUT.jsonl.part as partitions finish, in order;
OUT.jsonl appears once complete. A run that was interrupted leaves the
.part file: --resume keeps the lines it holds (checked against the inputs)
and reads only the rest. The exit code is that of shw3view: 0 when every
file was read, 1 when some failed, 3 when all were read but some only in
part (their objects carry "warnings"), and 2 when the run could not be
made.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import threading
from typing import Iterator

# Files per task: enough that the scheduler's work and the GIL's hand-offs
# per file are small, few enough that the workers share the load.
PARTITION = 256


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


def unreadable_line(path: str, why: str) -> str:
    import shw3

    return shw3.view_line(path, shw3.UnreadableError(why, code="unreadable", file=path))


def read_files(paths: list[str]) -> tuple[str, int, int]:
    """Runs on a worker: the lines of a partition of files, read in one call
    (a FilterError, no file's fault, is raised), as one text (one object to
    send back), how many failed and how many were read only in part."""
    import shw3

    lines = []
    failed = partly = 0
    for path, result in zip(paths, shw3.read_many(paths, jobs=1)):
        if isinstance(result, shw3.Error):
            failed += 1
        elif result.warnings:
            partly += 1
        lines.append(shw3.view_line(path, result) + "\n")
    return "".join(lines), failed, partly


def partitions(paths: list[str], size: int) -> Iterator[list[str]]:
    for start in range(0, len(paths), size):
        yield paths[start:start + size]


def counts(line: str) -> tuple[int, int]:
    """Whether a line is a failure, and whether it was read only in part."""
    value = json.loads(line)
    return ("error" in value, bool(value.get("warnings")))


def kept_lines(temporary: str, inputs: list[tuple[str, str | None]]) -> list[str]:
    """The whole lines an interrupted run left, each checked to be of the
    input at its place; the .part file is cut back to them."""
    import shw3

    with open(temporary, "rb") as f:
        data = f.read()
    data = data[:data.rfind(b"\n") + 1]
    lines = data.decode("utf-8").splitlines()
    if len(lines) > len(inputs):
        raise ValueError(f"{temporary} holds more lines than there are inputs")
    for line, (path, _) in zip(lines, inputs):
        expected = shw3.view_line(path, shw3.Error("", file=path))
        if not line.startswith(expected[:expected.index(',"error":')]):
            raise ValueError(f"{temporary} is not of these inputs (at {json.loads(line)['file']!r})")
    with open(temporary, "r+b") as f:
        f.truncate(len(data))
    return lines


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
        temporary = args.out + ".part"
        kept = kept_lines(temporary, inputs) if args.resume and os.path.exists(temporary) else []
        failed = partly = 0
        for line in kept:
            line_failed, line_partly = counts(line)
            failed += line_failed
            partly += line_partly
        rest = inputs[len(kept):]
        readable = [p for p, why in rest if why is None]
        futures = client.map(read_files, list(partitions(readable, args.partition)), pure=False)
        bar = threading.Thread(target=progress, args=(futures,), daemon=True)
        bar.start()
        # Whole partitions, in order, flushed as each finishes: an
        # interrupted run leaves them for --resume.
        with open(temporary, "a" if kept else "w", encoding="utf-8") as out:
            for future in futures:
                text, partition_failed, partition_partly = future.result()
                failed += partition_failed
                partly += partition_partly
                out.write(text)
                out.flush()
            # Folders that could not be read come last, as in shw3view.
            for path, why in rest:
                if why is not None:
                    out.write(unreadable_line(path, why) + "\n")
                    failed += 1
        os.replace(temporary, args.out)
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
    parser.add_argument("--partition", type=int, default=PARTITION, metavar="FILES",
                        help=f"files each task reads (default: {PARTITION})")
    parser.add_argument("--resume", action="store_true",
                        help="keep the lines an interrupted run left in OUT.jsonl.part and read only the rest")
    args = parser.parse_args()
    if args.workers < 1:
        parser.error("--workers takes a count of 1 or more")
    if args.partition < 1:
        parser.error("--partition takes a count of 1 or more")
    try:
        return run(args)
    except Exception as e:  # a cluster that cannot be reached, a worker without the filter, ...
        print(f"\ndask_corpus: {type(e).__name__}: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
