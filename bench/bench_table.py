#!/usr/bin/env python3
"""bench_table.py: the benchmark table. Makes the documents (shw3mk over
the descriptions of corpus.py), runs shw3view side by side with the suite's
own reference programs, and prints a Markdown table in which every figure
is a ratio of two commands timed in the same rounds, A B A B ..., so that a
machine whose speed drifts moves both alike.

    bench_table.py BUILD_DIR WORK_DIR [--rounds N] [--jobs N]

BUILD_DIR is a build tree of the default preset; WORK_DIR receives the
documents (made once, kept for the next run).
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time


def timed(command):
    """Wall and CPU (user + system) seconds of one run of command, its
    output thrown away."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(process.pid, 0)
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def side_by_side(commands, rounds, clock="cpu"):
    """Runs the commands in turn, once each per round, after one warm-up
    round; the times of each, by round. A single process is timed by its
    CPU time, which a busy machine disturbs less than its wall time; a
    batch over many threads by its wall time (clock="wall")."""
    for command in commands.values():
        timed(command)
    times = {name: [] for name in commands}
    for _ in range(rounds):
        for name, command in commands.items():
            wall, cpu = timed(command)
            times[name].append(wall if clock == "wall" else cpu)
    return times


def peak_memory(bench, command, runs=3):
    """The maximum resident set of command in MB: the median of a few runs,
    each a fresh child of bench/peak_memory (a child of this Python would
    count a copy of the Python's memory)."""
    peaks = []
    for _ in range(runs):
        kib = subprocess.run([os.path.join(bench, "peak_memory")] + command, check=True, capture_output=True).stdout
        peaks.append(int(kib) / 1024.0)
    return statistics.median(peaks)


def ratio(times, a, b):
    """The median of the round-by-round ratios a / b."""
    return statistics.median(x / y for x, y in zip(times[a], times[b]))


def make_documents(build, work, kind, count, folder):
    """shw3mk over corpus.py's descriptions, once: the folder of documents."""
    target = os.path.join(work, folder)
    if os.path.isdir(target):
        return target
    partial = target + ".part"
    shutil.rmtree(partial, ignore_errors=True)
    here = os.path.dirname(os.path.abspath(__file__))
    descriptions = subprocess.run([sys.executable, os.path.join(here, "corpus.py"), kind, str(count)],
                                  check=True, capture_output=True).stdout
    subprocess.run([os.path.join(build, "tools", "shw3mk"), "--lines", "-", partial], input=descriptions,
                   check=True, stdout=subprocess.DEVNULL)
    os.rename(partial, target)
    return target


def copies(work, source, count, folder):
    """A folder of count hard links to one document."""
    target = os.path.join(work, folder)
    if not os.path.isdir(target):
        os.makedirs(target + ".part", exist_ok=True)
        for i in range(count):
            name = os.path.join(target + ".part", "%06d.shw" % i)
            if not os.path.exists(name):
                os.link(source, name)
        os.rename(target + ".part", target)
    return target


def real_files(work, source):
    """One folder of links to every file under source, for the peer, which
    reads one folder."""
    target = os.path.join(work, "real-files")
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    for folder, _, names in os.walk(source):
        for name in names:
            path = os.path.join(folder, name)
            os.symlink(os.path.abspath(path), os.path.join(target, os.path.relpath(path, source).replace(os.sep, "_")))
    return target


def only_document(folder):
    return os.path.join(folder, sorted(os.listdir(folder))[0])


TRACE_LINE = re.compile(rb"^(>|SO|~)")
READ_LINE = re.compile(rb"^~ Read #\d+ 0x[0-9a-f]+ -> 0x0 0x([0-9a-f]+)$")


def trace_counts(shw3view, document):
    """From the document's call trace with file operations: the calls that
    cross between host and filter (a > line for each host call, each SO
    line, each file operation), the reads, and the bytes they gave."""
    trace = subprocess.run([shw3view, "--trace", "--trace-io", document], check=True,
                           capture_output=True).stdout
    calls = reads = read_bytes = 0
    for line in trace.split(b"\n"):
        if TRACE_LINE.match(line):
            calls += 1
            m = READ_LINE.match(line)
            if m:
                reads += 1
                read_bytes += int(m.group(1), 16)
    return calls, reads, read_bytes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("work")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    # Real compound files of other programs, where the machine has them.
    parser.add_argument("--real", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                       "shared", "corpus", "office"))
    # A build of an earlier tree, for the batch's CPU against it.
    parser.add_argument("--before", help="build folder of an earlier tree (its tools/shw3view)")
    args = parser.parse_args()
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    shw3view = os.path.join(build, "tools", "shw3view")
    bench = os.path.join(build, "bench")
    filter_path = os.path.join(build, "filters", "shw3", "libvs_shw3.so")
    rounds, jobs = args.rounds, args.jobs
    here = os.path.dirname(os.path.abspath(__file__))

    notes = only_document(make_documents(build, work, "notes", 60000, "notes-60000"))
    slides = only_document(make_documents(build, work, "slides", 65000, "slides-65000"))
    notes_1k = copies(work, only_document(make_documents(build, work, "notes", 1000, "notes-1000")), 60, "notes-1000x60")
    slides_1k = copies(work, only_document(make_documents(build, work, "slides", 1000, "slides-1000")), 65,
                       "slides-1000x65")
    small = make_documents(build, work, "small", 10000, "small-10000")
    props = make_documents(build, work, "props", 800, "props-800")
    plain = only_document(make_documents(build, work, "notes", 1, "notes-1"))

    rows = []

    def row(figure, value, target, meets, meaning):
        rows.append((figure, value, target, "yes" if meets else "no" if meets is not None else "", meaning))

    for name, document, target in (("notes", notes, 3.0), ("slides", slides, 5.0)):
        calls, reads, read_bytes = trace_counts(shw3view, document)
        t = side_by_side({"shw3view": [shw3view, "--json", document],
                          "collect": [os.path.join(bench, "collect_only"), filter_path, document],
                          "floor": [os.path.join(bench, "floor_reader"), document, str(calls), str(reads),
                                    str(read_bytes)]}, rounds)
        r = ratio(t, "shw3view", "floor")
        sections = "60,000 notes of 100 characters" if name == "notes" else "65,000 slides of 3 objects"
        row("%s: `shw3view --json` / floor" % name, "%.2f" % r, "≤ %g" % target, r <= target,
            "%s; the floor reads the file once, copies the %.0f MB the filter reads in its %d reads and makes "
            "its %d indirect calls" % (sections, read_bytes / 1e6, reads, calls))
        c = ratio(t, "collect", "floor")
        row("%s: reading without JSON / floor" % name, "%.2f" % c, "", None,
            "the same document read as shw3view reads it, nothing written: the rest of the first row is the "
            "writing of its JSON")

    # Peak memory: the document at the head of the order goes out in pieces
    # as it is read, so a single large document is never held whole.
    for name, document, target in (("slides", slides, 16.0), ("notes", notes, None)):
        peak = peak_memory(bench, [shw3view, "--json", document])
        sections = "65,000 slides of 3 objects (17.7 MB of JSON)" if name == "slides" else \
            "60,000 notes of 100 characters (8.3 MB of JSON)"
        row("%s: peak memory of `shw3view --json`" % name, "%.1f MB" % peak,
            "≤ %g MB" % target if target else "", peak <= target if target else None,
            "maximum resident set of the process over %s" % sections)

    for name, one, many, count in (("notes", notes, notes_1k, "60"), ("slides", slides, slides_1k, "65")):
        t = side_by_side({"one": [shw3view, "--json", "-j", "1", one],
                          "many": [shw3view, "--json", "-j", "1", many]}, rounds)
        r = ratio(t, "one", "many")
        row("%s: per section, 1 × %s,000 / %s × 1,000" % (name, count, count), "%.2f" % r, "≤ 1.5", r <= 1.5,
            "time per section in one document of %s,000 sections against %s documents of 1,000 in one run" %
            (count, count))

    yardstick = os.path.join(bench, "yardstick")
    t = side_by_side({"one": [shw3view, "--json", "-j", "1", small],
                      "many": [shw3view, "--json", "-j", str(jobs), small],
                      "y1": [yardstick, "1", "10000"],
                      "yn": [yardstick, str(jobs), "10000"],
                      "f1": [yardstick, "1", "10000", small],
                      "fn": [yardstick, str(jobs), "10000", small]}, rounds, clock="wall")
    speedup = statistics.median(a / b for a, b in zip(t["one"], t["many"]))
    yard = statistics.median(a / b for a, b in zip(t["y1"], t["yn"]))
    r = speedup / yard
    row("batch: speed-up of `-j %d` / the yardstick's" % jobs, "%.2f" % r, "≥ 0.9", r >= 0.9,
        "10,000 small documents (three in four compound files): `-j %d` is %.1f× `-j 1`; the CPU-bound "
        "yardstick on %d threads is %.1f× one" % (jobs, speedup, jobs, yard))
    # The same yardstick opening, reading and closing one of the documents
    # a unit: what the cores give work that goes through files.
    files = statistics.median(a / b for a, b in zip(t["f1"], t["fn"]))
    row("batch: speed-up of `-j %d` / the yardstick's reading a file a unit" % jobs, "%.2f" % (speedup / files), "",
        None, "the yardstick's units each open, read and close one of the 10,000 documents first: on %d threads "
        "%.1f× one" % (jobs, files))

    # The batch's CPU on one thread against an earlier build's, which writes
    # no hash of the file: today's without it.
    if args.before:
        before = os.path.join(os.path.abspath(args.before), "tools", "shw3view")
        t = side_by_side({"today": [shw3view, "--json", "--no-hash", "-j", "1", small],
                          "before": [before, "--json", "-j", "1", small]}, rounds)
        r = ratio(t, "today", "before")
        row("batch: `-j 1` CPU / the build before (`--before`)", "%.2f" % r, "≤ 0.75", r <= 0.75,
            "the 10,000 small documents, `shw3view --json --no-hash -j 1` against the same command (without "
            "`--no-hash`, which it lacks) of the build given with `--before`")

    # The Python module's batch: read_many on 4 threads against one, beside
    # shw3view -j 4 against -j 1, over the same documents.
    if os.path.isdir(os.path.join(build, "python", "shw3")):
        os.environ["PYTHONPATH"] = os.path.join(build, "python")
        script = ("import os, shw3, sys; d = sys.argv[2]; "
                  "list(shw3.read_many(sorted(os.path.join(d, n) for n in os.listdir(d)), jobs=int(sys.argv[1])))")
        t = side_by_side({"py1": ["/usr/bin/python3", "-c", script, "1", small],
                          "py4": ["/usr/bin/python3", "-c", script, "4", small],
                          "one": [shw3view, "--json", "-j", "1", small],
                          "four": [shw3view, "--json", "-j", "4", small]}, rounds, clock="wall")
        python = statistics.median(a / b for a, b in zip(t["py1"], t["py4"]))
        view = statistics.median(a / b for a, b in zip(t["one"], t["four"]))
        row("Python: speed-up of `read_many` on 4 threads / `shw3view -j 4`'s", "%.2f" % (python / view), "≥ 0.8",
            python / view >= 0.8, "the same 10,000 documents: `read_many(jobs=4)` is %.1f× `jobs=1`, "
            "`shw3view -j 4` %.1f× `-j 1`" % (python, view))

    # The Dask example beside shw3view -j N over 20,000 small documents, on
    # a cluster that is up before (warm) and as a run that starts its own
    # (cold); bench/dask_rounds.py times both in rounds with shw3view.
    if os.path.isdir(os.path.join(build, "python", "shw3")):
        figure = "Dask: `dask_corpus.py` on a running cluster of %d workers / `shw3view -j %d`"
        if subprocess.run(["/usr/bin/python3", "-c", "import distributed"], capture_output=True).returncode != 0:
            row(figure % (2, 2), "", "≤ 1.5", None,
                "not measured: dask and distributed are not installed (python3-dask, python3-distributed)")
        else:
            dask_folder = make_documents(build, work, "small", 20000, "small-20000")
            for workers in (n for n in (2, 4) if n <= (os.cpu_count() or 1)):
                done = subprocess.run(["/usr/bin/python3", os.path.join(here, "dask_rounds.py"), build, dask_folder,
                                       str(workers), str(rounds)], capture_output=True, text=True)
                if done.returncode != 0:
                    said = done.stderr.strip().splitlines()
                    row(figure % (workers, workers), "", "≤ 1.5", None,
                        "not measured: %s" % (said[-1] if said else "dask_rounds.py failed"))
                    continue
                measured = json.loads(done.stdout)
                row(figure % (workers, workers), "%.2f" % measured["warm"], "≤ 1.5", measured["warm"] <= 1.5,
                    "20,000 small documents made like the batch corpus, the lines written to a file by both; "
                    "from listing and submitting to the last line written, the client connected before "
                    "(`shw3view` %.2f s); a run that starts its own local cluster, start to exit, takes %.1f× "
                    "`shw3view`" % (measured["viewSeconds"], measured["cold"]))

    # Runs of a few tens of milliseconds: three times the rounds, as the
    # start-up rows, so that one disturbed round moves the median less.
    prop_files = [os.path.join(props, name) for name in sorted(os.listdir(props))]
    t = side_by_side({"peer": [os.path.join(bench, "libgsf_props"), props],
                      "shw3view": [shw3view, "--properties", "--json", "-j", "1", props],
                      "filter": [os.path.join(bench, "collect_only"), "--properties", filter_path] + prop_files},
                     rounds * 3)
    r = ratio(t, "peer", "shw3view")
    row("property sets: libgsf's reader / `shw3view --properties --json -j 1`", "%.2f" % r, "≥ 1.5", r >= 1.5,
        "800 generated compound files, both sets of each; the peer reads them with "
        "gsf_doc_meta_data_read_from_msole (shw3view decodes them itself, for its \"metadata\")")
    r = ratio(t, "peer", "filter")
    row("property sets: libgsf's reader / the filter's readers alone", "%.2f" % r, "", None,
        "the same files opened as shw3view opens them and read through the filter's two readers, "
        "nothing built or written")
    if os.path.isdir(args.real):
        real = real_files(work, args.real)
        t = side_by_side({"peer": [os.path.join(bench, "libgsf_props"), real],
                          "shw3view": [shw3view, "--properties", "--json", "-j", "1", real]}, rounds * 3)
        r = ratio(t, "peer", "shw3view")
        row("property sets, real files: libgsf's reader / `shw3view --properties --json -j 1`", "%.2f" % r, "≥ 1.5",
            r >= 1.5, "the %d real compound files of other programs in %s, both sets of each"
            % (len(os.listdir(real)), os.path.normpath(args.real)))

    compound = os.path.join(build, "samples", "deck.shw")
    t = side_by_side({"plain": [shw3view, "--json", plain],
                      "compound": [shw3view, "--json", compound],
                      "process": [os.path.join(bench, "floor_reader"), plain, "0", "0", "0"]}, rounds * 3)
    r = ratio(t, "plain", "process")
    row("start-up: `shw3view --json` on one plain file / a bare process", "%.2f" % r, "", None,
        "a document of one note against a C program that reads the same file")
    r = ratio(t, "compound", "plain")
    row("start-up: one compound file / one plain file", "%.2f" % r, "", None,
        "the sample deck against one note: what a compound file with its property sets adds to one run")

    print("Measured on %d cores (`-j %d`), %d rounds per figure, medians of the round-by-round ratios of CPU time (wall time for the batch, Python and Dask).\n" %
          (os.cpu_count(), jobs, rounds))
    print("| figure | ratio | target | met | what it compares |")
    print("|---|---|---|---|---|")
    for figure, value, target, meets, meaning in rows:
        print("| %s | %s | %s | %s | %s |" % (figure, value, target, meets, meaning))


if __name__ == "__main__":
    main()
