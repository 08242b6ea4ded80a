#!/usr/bin/env python3
"""dask_rounds.py: examples/dask_corpus.py against shw3view -jN over one
folder, timed in the same rounds, A B C A B C ...

    dask_rounds.py BUILD_DIR FOLDER WORKERS ROUNDS

Starts a cluster of WORKERS worker processes of one thread each on this
machine's loopback, in a process of its own as a running cluster is, and
connects to it once. Each round times, by wall clock:
  - shw3view --json -j WORKERS FOLDER, its lines written to a file;
  - warm: the example's run on that cluster, from listing the inputs and
    submitting the tasks to the last line written (the client connected
    before, as a Dask user's session is);
  - cold: the example as a command that starts its own local cluster of
    WORKERS processes, from start to exit.
Both runs of the example are checked to write shw3view's lines. Prints one
JSON object: the medians of the round-by-round ratios to shw3view and the
median seconds of each.
"""
import contextlib
import io
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE_DIR = os.path.join(HERE, "..", "examples")

# The cluster's own process, the example's local cluster: up until its
# standard input closes.
CLUSTER = """
import sys
import dask_corpus
with dask_corpus.local_cluster(int(sys.argv[1])) as cluster:
    print(cluster.scheduler_address, flush=True)
    sys.stdin.read()
"""


def wall(name, command, out):
    """Seconds of one run of command, its standard output into out; a run
    that fails ends the measurement with what it said."""
    with open(out, "wb") as f:
        start = time.perf_counter()
        done = subprocess.run(command, stdout=f, stderr=subprocess.PIPE, check=False)
        seconds = time.perf_counter() - start
    if done.returncode != 0:
        said = done.stderr.decode(errors="replace").strip().splitlines()
        sys.exit("dask_rounds: %s exited with %d: %s" % (name, done.returncode, said[-1] if said else ""))
    return seconds


def main():
    build, folder, workers, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    shw3view = os.path.join(build, "tools", "shw3view")
    os.environ["PYTHONPATH"] = os.path.join(build, "python") + os.pathsep + EXAMPLE_DIR
    sys.path[:0] = os.environ["PYTHONPATH"].split(os.pathsep)
    import cloudpickle
    from distributed import Client

    import dask_corpus

    # The workers have the shw3 package, not the example: its task goes as
    # code, as it does when the example runs as a script.
    cloudpickle.register_pickle_by_value(dask_corpus)
    work = os.path.join(os.path.dirname(os.path.abspath(folder)), "dask-rounds")
    os.makedirs(work, exist_ok=True)
    expected, warm_out, cold_out = (os.path.join(work, name) for name in ("view.jsonl", "warm.jsonl", "cold.jsonl"))

    cluster = subprocess.Popen([sys.executable, "-c", CLUSTER, str(workers)], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        address = cluster.stdout.readline().strip()
        with Client(address) as client:

            def warm():
                start = time.perf_counter()
                with contextlib.redirect_stdout(io.StringIO()):  # the progress bar
                    dask_corpus.write_corpus(client, dask_corpus.list_inputs(folder), warm_out)
                return time.perf_counter() - start

            cold = [sys.executable, os.path.join(EXAMPLE_DIR, "dask_corpus.py"), folder, cold_out,
                    "--workers", str(workers)]
            view = [shw3view, "--json", "-j", str(workers), folder]
            times = {"view": [], "warm": [], "cold": []}
            for round_ in range(rounds + 1):  # the first warms up
                got = {"view": wall("shw3view", view, expected), "warm": warm(),
                       "cold": wall("the example", cold, os.devnull)}
                if round_ == 0:
                    with open(expected, "rb") as a, open(warm_out, "rb") as b, open(cold_out, "rb") as c:
                        lines = a.read()
                        if b.read() != lines or c.read() != lines:
                            sys.exit("dask_rounds: the example's lines are not shw3view's")
                    continue
                for name, seconds in got.items():
                    times[name].append(seconds)
    finally:
        cluster.stdin.close()
        cluster.wait(timeout=60)
    print(json.dumps({
        "warm": statistics.median(w / v for w, v in zip(times["warm"], times["view"])),
        "cold": statistics.median(c / v for c, v in zip(times["cold"], times["view"])),
        **{name + "Seconds": statistics.median(t) for name, t in times.items()},
    }))


if __name__ == "__main__":
    main()
