#!/usr/bin/env python3
"""dask_corpus.py: a corpus read through shw3 on a Dask cluster.

    dask_corpus.py DIR_OR_LIST OUT.jsonl [--scheduler ADDRESS] [--workers N]
                   [--partition FILES] [--resume] [--timeout SECONDS] [--max-text BYTES]

Reads every file of a folder (recursively, in name order, as shw3view walks
it) or of a list (one path a line; "-" for standard input) on a Dask
cluster and writes OUT.jsonl: one line per input file, in input order, with
the object shw3view --json prints for it (an error object for a file that
cannot be read; a name that is no UTF-8 with its "fileBytes"). Each task
reads a partition of files (--partition; by default about eight tasks for
each worker thread, 32 to 1024 files each) in one call of shw3.view_lines,
which reads them with the GIL released and sends their lines back as one
text: the client only writes it. Without --scheduler it starts a local
cluster of N worker processes; with it, the workers of that cluster's
scheduler do the reading, on whichever machines they run: each needs the
shw3 package and the files under the same paths (a shared file system). A
cluster that is already up saves the start of one (a few seconds) on every
run. A bar on standard output shows the partitions written. Lines go to
OUT.jsonl.part as partitions finish, in order; OUT.jsonl appears once
complete. A run that was interrupted leaves the .part file: --resume keeps
the lines it holds (checked against the inputs) and reads only the rest.
--timeout and --max-text read as shw3view's: a document whose reading takes
longer is its error line (timed-out) and its task goes on with the next
file; a section's text is cut at that many bytes, with a warning.
The exit code is that of shw3view: 0 when every file was read, 1 when some
failed, 3 when all were read but some only in part (their objects carry
"warnings"), and 2 when the run could not be made.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from typing import Iterator

# Files per task, unless given: about eight tasks for each worker thread, so
# that the load evens out and lines come back while later files are read,
# but no fewer files than make the scheduler's work per task small, and no
# more than keep a worker's text of one task a few megabytes.
PARTITIONS_PER_THREAD = 8
PARTITION_MIN, PARTITION_MAX = 32, 1024


def partition_size(files: int, threads: int) -> int:
    per_task = -(-files // max(1, threads * PARTITIONS_PER_THREAD))
    return min(PARTITION_MAX, max(PARTITION_MIN, per_task))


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
        # Names in the order of their bytes, as shw3view gives them: that of
        # their code points, unless a name holds bytes that are no UTF-8.
        try:
            "".join(files).encode("utf-8")
            files.sort()
        except UnicodeEncodeError:
            files.sort(key=os.fsencode)
        return [(f, None) for f in files] + unreadable
    stream = sys.stdin if source == "-" else open(source, encoding="utf-8", errors="surrogateescape")
    with stream:
        return [(line, None) for line in (raw.rstrip("\n").rstrip("\r") for raw in stream) if line]


def unreadable_line(path: str, why: str) -> str:
    import shw3

    return shw3.view_line(path, shw3.UnreadableError(why, code="unreadable", file=path))


def read_partition(paths: list[str], timeout: float | None = None,
                   max_text: int | None = None) -> tuple[bytes, int, int]:
    """Runs on a worker: the lines of a partition of files, read in one call
    with the GIL released (a FilterError, no file's fault, is raised), as
    one UTF-8 text (one object to send back, nothing per file), with how
    many failed and how many were read only in part."""
    import shw3

    return shw3.view_lines(paths, jobs=1, timeout=timeout, max_text=max_text)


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


def draw_progress(done: int, total: int, started: float) -> None:
    """The bar of the partitions written so far, drawn over the last one.
    Drawn by the client as it writes, it needs nothing of the scheduler."""
    filled = 40 * done // total
    print(f"\r[{'#' * filled}{' ' * (40 - filled)}] | {100 * done // total:3d}% Completed | "
          f"{time.monotonic() - started:4.1f}s", end="", flush=True)


def write_corpus(client, inputs: list[tuple[str, str | None]], out: str, partition: int | None = None,
                 resume: bool = False, progress_bar: bool = True, timeout: float | None = None,
                 max_text: int | None = None) -> tuple[int, int]:
    """Reads the inputs on the client's cluster into out, partition files a
    task (None: as many as suit the cluster's threads): how many failed and
    how many were read only in part."""
    from distributed import as_completed

    temporary = out + ".part"
    kept = kept_lines(temporary, inputs) if resume and os.path.exists(temporary) else []
    failed = partly = 0
    for line in kept:
        line_failed, line_partly = counts(line)
        failed += line_failed
        partly += line_partly
    rest = inputs[len(kept):]
    readable = [p for p, why in rest if why is None]
    if partition is None:
        workers = client.scheduler_info()["workers"].values()
        partition = partition_size(len(readable), sum(w["nthreads"] for w in workers))
    futures = client.map(read_partition, list(partitions(readable, partition)), pure=False, timeout=timeout,
                         max_text=max_text)
    place = {future.key: i for i, future in enumerate(futures)}
    # Results are fetched as each partition finishes, in whatever order;
    # whole partitions are written in input order, flushed as each is: an
    # interrupted run leaves them for --resume. A partition is let go once
    # fetched, so that the workers hold only what was not fetched yet.
    finished = as_completed(futures, with_results=True)
    del futures
    waiting: dict[int, tuple[bytes, int, int]] = {}
    written = 0
    started = time.monotonic()
    with open(temporary, "ab" if kept else "wb") as f:
        for future, result in finished:
            waiting[place[future.key]] = result
            del future
            while written in waiting:
                text, partition_failed, partition_partly = waiting.pop(written)
                failed += partition_failed
                partly += partition_partly
                f.write(text)
                f.flush()
                written += 1
                if progress_bar:
                    draw_progress(written, len(place), started)
        # Folders that could not be read come last, as in shw3view.
        for path, why in rest:
            if why is not None:
                f.write((unreadable_line(path, why) + "\n").encode())
                failed += 1
    os.replace(temporary, out)
    return failed, partly


def local_cluster(workers: int):
    """A cluster of worker processes of one thread each on this machine's
    loopback alone, their HTTP servers too (Dask's default is every
    interface): a local cluster serves nobody else. No dashboard."""
    from distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address=None, scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                        worker_dashboard_address="127.0.0.1:0")


def run(args: argparse.Namespace) -> int:
    from distributed import Client

    inputs = list_inputs(args.source)
    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        cluster = local_cluster(args.workers)
        client = Client(cluster)
    try:
        failed, partly = write_corpus(client, inputs, args.out, args.partition, args.resume, timeout=args.timeout,
                                      max_text=args.max_text)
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
    parser.add_argument("--partition", type=int, metavar="FILES",
                        help=f"files each task reads (default: about {PARTITIONS_PER_THREAD} tasks a worker thread, "
                             f"{PARTITION_MIN} to {PARTITION_MAX} files each)")
    parser.add_argument("--resume", action="store_true",
                        help="keep the lines an interrupted run left in OUT.jsonl.part and read only the rest")
    parser.add_argument("--timeout", type=float, metavar="SECONDS",
                        help="give up a file whose reading takes longer than this (timed-out), as shw3view --timeout")
    parser.add_argument("--max-text", type=int, metavar="BYTES",
                        help="cut a section's text at this many bytes (default 64 MiB), as shw3view --max-text")
    args = parser.parse_args()
    if args.workers < 1:
        parser.error("--workers takes a count of 1 or more")
    if args.partition is not None and args.partition < 1:
        parser.error("--partition takes a count of 1 or more")
    # Checked here, as shw3view checks them, not on the workers.
    if args.timeout is not None and not 0 < args.timeout <= 1e9:
        parser.error("--timeout takes a number of seconds above 0 and at most 1e9")
    if args.max_text is not None and not 0 <= args.max_text < 1 << 63:
        parser.error("--max-text takes a count of bytes, 0 or more")
    try:
        return run(args)
    except Exception as e:  # a cluster that cannot be reached, a worker without the filter, ...
        print(f"\ndask_corpus: {type(e).__name__}: {e}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
