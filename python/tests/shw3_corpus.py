"""Generated documents for the Python tests and for corpus runs by hand.

describe(seed) gives a shw3mk description that varies with the seed: both
file types, graphics, notes in every character set with tabs, line ends and
characters without a table, slides whose objects have every kind of packet
entry, summary and user-defined properties of every value type in two code
pages. write() turns descriptions into files with shw3mk, several at once.

    python3 shw3_corpus.py OUT_DIR COUNT [--shw3mk PATH] [--damaged N]

writes COUNT documents (and every Nth of them cut short, so that a corpus
also holds files that fail) into OUT_DIR.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Iterable

EAST_ASIAN = {
    "ja": ["本日の会議", "第三四半期の結果を説明します。"],
    "zh-CN": ["欢迎各位参加", "本次季度会议。"],
    "ko": ["분기 실적을", "간단히 소개하겠습니다."],
    "zh-TW": ["謝謝大家", "的參與。"],
}
PLAIN = ["Welcome.\tAgenda:\n1. Results", "Plans for the next quarter", "café, naïve, 20 €", "", "line\nend\ttab"]
WORDS = ["review", "quarter", "budget", "archive", "Zürich", "plan"]
# Values whose JSON spellings differ most between writers.
REALS = [125000.5, 0.1, 1e20, -2.5e-07, 3.0, 1.0 / 3.0, 6.02214076e23, -0.0]


def _note(rng: random.Random) -> Any:
    choice = rng.randrange(4)
    if choice == 0:
        return rng.choice(PLAIN)
    if choice == 1:
        language = rng.choice(sorted(EAST_ASIAN))
        return {"text": "".join(rng.sample(EAST_ASIAN[language], 2)), "eastAsian": language}
    if choice == 2:
        language = rng.choice(sorted(EAST_ASIAN))
        return {"runs": [{"text": "Mixed: "}, {"text": EAST_ASIAN[language][0], "eastAsian": language},
                         {"set": rng.randrange(1, 20), "chars": [65, 66, rng.randrange(256)]}]}
    return {"runs": [{"text": rng.choice(PLAIN)}, {"words": [rng.randrange(0x10000) for _ in range(rng.randrange(4))]}]}


def _data(rng: random.Random) -> dict[str, Any]:
    choice = rng.randrange(3)
    if choice == 0:
        return {"bytes": rng.randrange(0, 3000)}
    if choice == 1:
        return {"hex": "".join(f"{rng.randrange(256):02x}" for _ in range(rng.randrange(1, 40)))}
    return {"text": rng.choice(WORDS)}


def _value(rng: random.Random) -> Any:
    choice = rng.randrange(6)
    if choice == 0:
        return rng.choice(WORDS)
    if choice == 1:
        return rng.randrange(-2**31, 2**31)
    if choice == 2:
        return rng.choice(REALS)
    if choice == 3:
        return rng.random() < 0.5
    if choice == 4:
        return {"date": f"{rng.randrange(1601, 2100):04d}-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}"
                        f"T{rng.randrange(24):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}Z"}
    return {"unicode": "Ünïcode " + rng.choice(WORDS)}


def describe(seed: int) -> dict[str, Any]:
    """A document description that varies with the seed."""
    rng = random.Random(seed)
    doc: dict[str, Any] = {"type": 1550 if rng.random() < 0.3 else 1555,
                           "page": [rng.randrange(1, 65536), rng.randrange(1, 65536)]}
    if rng.random() < 0.1:
        doc["graphic"] = True
        doc["graphicObject"] = _data(rng)
    else:
        doc["notes"] = [_note(rng) for _ in range(rng.randrange(5))]
        # Packet types 3, 4, 5, 9 are passed over; 0, 1, 6, 10 announce what
        # they happen to stand at, as damaged slides do.
        doc["slides"] = [{"objects": [{"packet": rng.choice([2, 2, 7, 8, 11, 3, 0, 6]), **_data(rng)}
                                      for _ in range(rng.randrange(4))]}
                         for _ in range(rng.randrange(5))]
    if doc["type"] == 1555:
        code_page = rng.choice([1252, 65001])
        if rng.random() < 0.8:
            summary: dict[str, Any] = {"codePage": code_page}
            for key in ["title", "subject", "author", "keywords", "comments", "lastAuthor", "revisionNumber"]:
                if rng.random() < 0.6:
                    summary[key] = f"{key} {rng.choice(WORDS)}" if key != "revisionNumber" else str(rng.randrange(99))
            doc["summary"] = summary
        if rng.random() < 0.6:
            document_summary: dict[str, Any] = {"codePage": code_page}
            for key in ["category", "manager", "company"]:
                if rng.random() < 0.5:
                    document_summary[key] = f"{key} {rng.choice(WORDS)}"
            document_summary["userDefined"] = [{"name": f"{rng.choice(WORDS)} {i}", "value": _value(rng)}
                                               for i in range(rng.randrange(6))]
            doc["documentSummary"] = document_summary
    return doc


def shw3mk_path() -> str:
    return os.environ.get("SHW3MK", "shw3mk")


def write(descriptions: Iterable[tuple[str, dict[str, Any]]], shw3mk: str | None = None, jobs: int = 8) -> None:
    """Writes each (path, description) with shw3mk; raises on the first failure."""
    tool = shw3mk or shw3mk_path()

    def one(item: tuple[str, dict[str, Any]]) -> None:
        path, description = item
        run = subprocess.run([tool, "-", path], input=json.dumps(description).encode(), capture_output=True)
        if run.returncode != 0:
            raise RuntimeError(f"shw3mk {path}: {run.stderr.decode(errors='replace').strip()}")

    with ThreadPoolExecutor(jobs) as pool:
        list(pool.map(one, descriptions))


def cut_short(path: str, keep: float) -> None:
    """Leaves the first part of a file, as a transfer that broke off does."""
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[: int(len(data) * keep)])


def corpus(folder: str, count: int, *, damaged_every: int = 0, first_seed: int = 0, shw3mk: str | None = None,
           jobs: int = 8) -> list[str]:
    """Writes count generated documents into folder; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    paths = [os.path.join(folder, f"doc{i:05d}.shw") for i in range(count)]
    write(((p, describe(first_seed + i)) for i, p in enumerate(paths)), shw3mk, jobs)
    if damaged_every:
        for i in range(0, count, damaged_every):
            cut_short(paths[i], random.Random(i).uniform(0.2, 0.9))
    return paths


def main() -> int:
    parser = argparse.ArgumentParser(description="Writes generated documents for corpus runs.")
    parser.add_argument("folder")
    parser.add_argument("count", type=int)
    parser.add_argument("--shw3mk", default=None)
    parser.add_argument("--damaged", type=int, default=0, metavar="N", help="cut every Nth file short")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 4)
    args = parser.parse_args()
    corpus(args.folder, args.count, damaged_every=args.damaged, shw3mk=args.shw3mk, jobs=args.jobs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
