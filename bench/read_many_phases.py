"""read_many_phases.py: where the wall time of `list(shw3.read_many(...))`
goes, phase by phase, in rounds that alternate the thread counts: the
interpreter's start and the import (a process that lists the folder and
reads nothing), the reads themselves, and the freeing of the documents
when the list goes. Each figure is the median over the rounds.

    PYTHONPATH=BUILD/python python3 bench/read_many_phases.py FOLDER [--rounds N] [--jobs 1,4]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

# One process a measurement: the phases of one read of the folder, printed
# as seconds on one line.
CHILD = """
import os, shw3, sys, time
start = time.perf_counter()
d = sys.argv[1]
paths = sorted(os.path.join(d, n) for n in os.listdir(d))
listed = time.perf_counter()
documents = list(shw3.read_many(paths, jobs=int(sys.argv[2])))
read = time.perf_counter()
del documents
freed = time.perf_counter()
print(listed - start, read - listed, freed - read)
"""

START = "import os, shw3, sys; sorted(os.listdir(sys.argv[1]))"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--jobs", default="1,4")
    args = parser.parse_args()
    counts = [int(j) for j in args.jobs.split(",")]
    figures = {j: {"whole": [], "list": [], "read": [], "free": []} for j in counts}
    starts = []
    for _ in range(args.rounds):
        begun = time.perf_counter()
        subprocess.run([sys.executable, "-c", START, args.folder], check=True)
        starts.append(time.perf_counter() - begun)
        for j in counts:
            begun = time.perf_counter()
            done = subprocess.run([sys.executable, "-c", CHILD, args.folder, str(j)], check=True,
                                  capture_output=True, text=True)
            figures[j]["whole"].append(time.perf_counter() - begun)
            for name, value in zip(("list", "read", "free"), done.stdout.split()):
                figures[j][name].append(float(value))
    print("start and import, nothing read: %.3f s" % statistics.median(starts))
    for j in counts:
        f = {name: statistics.median(values) for name, values in figures[j].items()}
        print("jobs=%d: whole %.3f s, listing %.3f, reads %.3f, freeing %.3f" %
              (j, f["whole"], f["list"], f["read"], f["free"]))
    if len(counts) == 2:
        one, many = counts
        whole = statistics.median(a / b for a, b in zip(figures[one]["whole"], figures[many]["whole"]))
        reads = statistics.median(a / b for a, b in zip(figures[one]["read"], figures[many]["read"]))
        print("speed-up of jobs=%d over jobs=%d: %.2fx as a whole, %.2fx of the reads alone" % (many, one, whole, reads))


if __name__ == "__main__":
    main()
