#!/usr/bin/env python3
"""corpus.py: descriptions of the benchmark documents, one JSON object per
line, for `shw3mk --lines`. Deterministic: the same seed gives the same
documents on every machine.

    corpus.py notes N        one document of N notes of 100 characters
    corpus.py slides N       one document of N slides of 3 objects each
    corpus.py small N        N small documents of every kind (the batch)
    corpus.py props N        N compound files with property sets of
                             realistic sizes and presentation streams from
                             a few kilobytes to a megabyte
"""
import json
import random
import sys

NOTE = ("Speaker note: the figures for this quarter, the plan for the next "
        "one, and who follows up on each item.")[:100]


def notes(count):
    return {"type": 1550, "notes": [NOTE] * count}


def slides(count):
    slide = {"objects": [{"packet": 2, "bytes": 40}, {"packet": 7, "bytes": 20},
                         {"packet": 8, "bytes": 10}]}
    return {"type": 1550, "slides": [slide] * count}


EAST_ASIAN = [{"text": "本日の会議では結果を説明します", "eastAsian": "ja"},
              {"text": "欢迎各位参加本次季度会议", "eastAsian": "zh-CN"},
              {"text": "분기 실적을 소개하겠습니다", "eastAsian": "ko"},
              {"text": "謝謝大家的參與", "eastAsian": "zh-TW"}]


def small(rnd):
    d = {"type": 1555 if rnd.random() < 0.75 else 1550,
         "page": [1000 + rnd.randrange(20000), 1000 + rnd.randrange(20000)]}
    d["notes"] = []
    for _ in range(rnd.randrange(1, 8)):
        if rnd.random() < 0.2:
            d["notes"].append(rnd.choice(EAST_ASIAN))
        else:
            d["notes"].append(" ".join(rnd.choice(["results", "plan", "quarter", "budget", "team",
                                                   "next\tsteps", "review\n", "thanks"])
                                       for _ in range(rnd.randrange(3, 30))))
    d["slides"] = []
    for _ in range(rnd.randrange(1, 10)):
        d["slides"].append({"objects": [{"packet": rnd.choice([2, 2, 7, 8, 11]), "bytes": rnd.randrange(10, 2000)}
                                        for _ in range(rnd.randrange(0, 5))]})
    if d["type"] == 1555:
        d["summary"] = summary(rnd)
        if rnd.random() < 0.6:
            d["documentSummary"] = document_summary(rnd)
    return d


WORDS = ["Quarterly", "review", "of", "the", "regional", "sales", "plan", "budget", "draft", "final",
         "board", "meeting", "notes", "product", "launch", "training", "Müller", "café", "Ångström"]


def text(rnd, low, high):
    return " ".join(rnd.choice(WORDS) for _ in range(rnd.randrange(low, high)))


def summary(rnd):
    s = {"codePage": 1252, "title": text(rnd, 2, 8), "subject": text(rnd, 2, 12), "author": text(rnd, 1, 3),
         "keywords": "; ".join(text(rnd, 1, 2) for _ in range(rnd.randrange(1, 6))),
         "comments": text(rnd, 5, 60), "lastAuthor": text(rnd, 1, 3),
         "revisionNumber": str(rnd.randrange(1, 200)),
         "created": {"date": "20%02d-%02d-%02dT%02d:%02d:00Z" % (rnd.randrange(0, 24), rnd.randrange(1, 13),
                                                                 rnd.randrange(1, 29), rnd.randrange(24),
                                                                 rnd.randrange(60))}}
    if rnd.random() < 0.5:
        s["template"] = "Normal.dot"
    return s


def document_summary(rnd):
    d = {"codePage": 1252, "category": text(rnd, 1, 3), "manager": text(rnd, 1, 3),
         "company": text(rnd, 1, 4)}
    user = []
    for i in range(rnd.randrange(0, 12)):
        kind = rnd.randrange(4)
        value = (text(rnd, 1, 6) if kind == 0 else rnd.randrange(100000) if kind == 1
                 else rnd.random() < 0.5 if kind == 2 else {"date": "2023-05-%02dT10:00:00Z" % rnd.randrange(1, 29)})
        user.append({"name": "%s %d" % (rnd.choice(WORDS), i), "value": value})
    if user:
        d["userDefined"] = user
    return d


def props(rnd):
    # Presentation streams from a few kilobytes to about a megabyte, most of
    # them small, as in a folder of real documents.
    size = int(min(1 << 20, 2000 * rnd.paretovariate(1.0)))
    slide_count = max(1, size // 3000)
    d = {"type": 1555, "summary": summary(rnd), "documentSummary": document_summary(rnd),
         "notes": [text(rnd, 5, 40) for _ in range(rnd.randrange(0, 6))],
         "slides": [{"objects": [{"packet": 2, "bytes": 2500}]} for _ in range(slide_count)]}
    return d


def main():
    kind, count = sys.argv[1], int(sys.argv[2])
    out = sys.stdout
    if kind == "notes":
        out.write(json.dumps(notes(count)) + "\n")
    elif kind == "slides":
        out.write(json.dumps(slides(count)) + "\n")
    else:
        rnd = random.Random(10 if kind == "small" else 20)
        make = small if kind == "small" else props
        for _ in range(count):
            out.write(json.dumps(make(rnd), ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
