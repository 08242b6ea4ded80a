#!/usr/bin/env python3
"""Checks shw3view's "metadata" over a folder of real compound files against
libgsf's gsf command (package libgsf-bin), the reference reader.

For every file that `gsf listprops` reads without a message, shw3view
--properties --json must exit 0, and every property gsf lists must come out
under its key with the value gsf shows (dates as the same instant, vectors
element by element). Keys only shw3view gives (blobs of known layout, which
libgsf leaves out) are counted, not failed. Prints the counts and each
difference; exits 1 when a file gsf reads clean does not exit 0.

    scripts/real_files.py SHW3VIEW FOLDER [--jobs N]
"""
import argparse
import concurrent.futures
import datetime
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def gsf_keys():
    """libgsf's names and the keys they come out as, from the host's table."""
    source = open(os.path.join(HERE, "..", "host", "shw3_metadata.cpp"), encoding="utf-8").read()
    return dict(re.findall(r'\{"([^"]+)", "([^"]+)", k(?:Summary|DocSummary|Any)', source))


def glib_escaped(text):
    """A string as gsf prints it between its quotes."""
    named = {8: "\\b", 12: "\\f", 10: "\\n", 13: "\\r", 9: "\\t", 11: "\\v", 92: "\\\\", 34: '\\"'}
    return "".join(named.get(c) or ("\\%03o" % c if c < 0x20 or c >= 0x7F else chr(c)) for c in text.encode("utf-8"))


def seconds(text):
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z", text)
    if not m:
        return None
    return int((datetime.datetime(*map(int, m.groups())) - datetime.datetime(1970, 1, 1)).total_seconds())


def difference(name, key, shown, ours):
    """Empty when ours is what gsf shows; else what differs. libgsf holds
    dates as 32-bit seconds since 1970, so dates outside 1970-2106 and huge
    editing times agree only modulo 2^32 seconds (named as such)."""
    shown_s = seconds(shown)
    if key == "extended-properties:TotalTime":
        if shown_s is None or not isinstance(ours, int):
            return "editing time %r against %s" % (ours, shown)
        wrapped = ((shown_s + 3054539008) % 2**32) // 60
        return "" if ours == wrapped else ("wrapped date" if (ours * 60 - wrapped * 60) % 2**32 < 60 else
                                           "editing time %r against %s" % (ours, shown))
    if name == "msole:codepage":
        return "" if ours == int(shown) % 65536 else "code page %r against %s (gsf keeps the last section's)" % (ours, shown)
    if isinstance(ours, str):
        if shown_s is not None:
            o = seconds(ours)
            if o == shown_s:
                return ""
            return "wrapped date" if o is not None and (o - shown_s) % 2**32 == 0 else "%r against %s" % (ours, shown)
        return "" if shown == '"' + glib_escaped(ours) + '"' else "%r against %s" % (ours, shown)
    if isinstance(ours, bool):
        return "" if shown == ("TRUE" if ours else "FALSE") else "%r against %s" % (ours, shown)
    if isinstance(ours, int):
        return "" if shown == str(ours) else "%r against %s" % (ours, shown)
    if isinstance(ours, float):
        return "" if shown == "%f" % ours else "%r against %s" % (ours, shown)
    if isinstance(ours, list):
        elements = shown.split("\n") if shown else []
        if len(elements) != len(ours):
            return "%r against %s" % (ours, shown)
        for i, (e, o) in enumerate(zip(elements, ours)):
            prefix = "\t[%d] = " % i
            d = difference("", "", e[len(prefix):], o) if e.startswith(prefix) else "element %d shown as %s" % (i, e)
            if d:
                return "element %d: %s" % (i, d)
        return ""
    if isinstance(ours, dict):
        kind = ours.get("type")
        if kind == "clipboard":
            return "" if shown.startswith("((GsfClipData*) ") else "%r against %s" % (ours, shown)
        if kind == "blob":
            return "" if shown.startswith("((GsfBlob*) ") else "%r against %s" % (ours, shown)
        if kind == "filetime":
            return "" if ours.get("value") == 0 and shown_s == 1240428288 else "%r against %s" % (ours, shown)
    return "no comparison for %r against %s" % (ours, shown)


def check(shw3view, keys, path):
    listing = subprocess.run(["gsf", "listprops", path], capture_output=True, text=True, errors="replace")
    if listing.returncode != 0 or listing.stderr.strip():
        return path, None, None, []
    ours = subprocess.run([shw3view, "--properties", "--json", path], capture_output=True, text=True, errors="replace")
    metadata = json.loads(ours.stdout.splitlines()[0]).get("metadata", {}) if ours.stdout.strip() else {}
    notes, matched = [], set()
    for name in filter(None, listing.stdout.splitlines()):
        shown = subprocess.run(["gsf", "props", path, name], capture_output=True, text=True, errors="replace").stdout
        shown = shown.rstrip("\n")
        shown = shown[3:] if shown.startswith("\t= ") else shown
        key = keys.get(name, "custom:" + name)
        # gsf holds one code page for both streams, the last one read.
        if name == "msole:codepage" and "meta:document-summary-codepage" in metadata:
            matched.add(key)
            key = "meta:document-summary-codepage"
        if key not in metadata:
            notes.append("missing %s (%s) = %s" % (key, name, shown[:80]))
            continue
        matched.add(key)
        d = difference(name, key, shown, metadata[key])
        if d:
            notes.append("%s: %s" % (key, d[:200]))
    only_ours = [k for k in metadata if k not in matched]
    return path, ours.returncode, ours.stderr, notes + ["only here: %s" % k for k in only_ours]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("shw3view")
    parser.add_argument("folder")
    parser.add_argument("--jobs", type=int, default=6)
    args = parser.parse_args()
    keys = gsf_keys()
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(args.folder) for f in names)
    clean = exit0 = agreeing = 0
    failed = []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path, code, err, notes in pool.map(lambda p: check(args.shw3view, keys, p), files):
            if code is None:
                continue
            clean += 1
            exit0 += code == 0
            if code != 0:
                failed.append("%s: exit %d: %s" % (path, code, err.strip()[:300]))
            differences = [n for n in notes if not n.startswith("only here: ")]
            agreeing += not differences
            for n in notes:
                print("%s: %s" % (os.path.relpath(path, args.folder), n))
    for f in failed:
        print(f)
    print("%d files, %d read by gsf without a message; of these %d exit 0, %d agree on every value gsf lists"
          % (len(files), clean, exit0, agreeing))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
