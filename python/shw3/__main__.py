"""python -m shw3 [--text [--print0]] [--timeout SECONDS] [--max-text BYTES]
FILE...: shw3view --json (or --text) for those who have only the package.
Prints one JSON line per file, in order (folders are walked in name order,
as shw3view walks them: one that cannot be read is an error line, and what
is no regular file is counted on standard error; - reads file names from
standard input, one a line), each exactly as shw3view --json prints it.
With --text it prints the notes' text alone instead, as shw3view --text
does: with several files each file's text after a line "==> FILE <==", or
with --print0 each ended by a NUL byte instead; a file that cannot be read
gives no text. --timeout and --max-text read as shw3view's (without
--isolate). It exits as shw3view does: 0 when every file was read, 1 when
one could not be, 3 when all were read but some only in part, 2 for a wrong
command line. What goes wrong is one line on standard error."""

from __future__ import annotations

import os
import re
import sys

import shw3


def _one_line(path: str) -> str:
    """A name as shw3view shows it in a line of its own: control characters
    (a tab, a line end) as \\xNN, so that the line stays one line; bytes
    that are no UTF-8 as U+FFFD."""
    shown = os.fsencode(path).decode("utf-8", "replace")
    return "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in shown)


def _files(arguments: list[str], notes: list[str]) -> list[str | shw3.Error]:
    """The files to read, in shw3view's order: each folder's files by name,
    then its folders that could not be read, as errors of their own. What a
    folder holds that is no regular file (devices, FIFOs, links to folders
    or to nothing) is counted in notes, as shw3view counts it."""
    out: list[str | shw3.Error] = []
    for argument in arguments:
        if argument == "-":
            # Names as shw3view takes them there: line ends with or without
            # a carriage return, empty lines passed over, each name read as
            # it is (a folder named there is not walked).
            try:
                for line in sys.stdin.buffer:
                    line = line.rstrip(b"\n")
                    line = line[:-1] if line.endswith(b"\r") else line
                    if line:
                        out.append(os.fsdecode(line))
            except OSError:
                out.append(shw3.UnreadableError("the list of files on standard input was read only in part",
                                                code="unreadable", file="-"))
            continue
        if not os.path.isdir(argument):
            out.append(argument)
            continue
        found: list[str] = []
        unreadable: list[shw3.Error] = []
        skipped = 0

        def cannot_list(error: OSError) -> None:
            path = error.filename if error.filename is not None else argument
            unreadable.append(shw3.UnreadableError(f"unreadable folder ({os.strerror(error.errno)})",
                                                   code="unreadable", file=path))

        for folder, subfolders, names in os.walk(argument, onerror=cannot_list):
            subfolders.sort(key=os.fsencode)
            skipped += sum(os.path.islink(os.path.join(folder, d)) for d in subfolders)
            for n in names:
                if os.path.isfile(os.path.join(folder, n)):
                    found.append(os.path.join(folder, n))
                else:
                    skipped += 1
        found.sort(key=os.fsencode)
        out.extend(found)
        out.extend(unreadable)
        if skipped:
            shown = _one_line(argument)
            notes.append(f"shw3: {shown}: skipped {skipped} " +
                         ("entry that is" if skipped == 1 else "entries that are") + " not a regular file")
    return out


class _OutputFailed(Exception):
    pass


def _write(out, data: bytes, flush: bool = False) -> None:
    # A full disk or a file-size limit on standard output is one line of
    # the run's (BrokenPipeError stays itself: the reader went away), and
    # nothing more is tried there at exit.
    try:
        out.write(data)
        if flush:
            out.flush()
    except BrokenPipeError:
        raise
    except OSError as e:
        os.dup2(os.open(os.devnull, os.O_WRONLY), out.fileno())
        raise _OutputFailed(os.strerror(e.errno) if e.errno else str(e)) from None


# Units of --max-text, as shw3view takes them: k, M, G, ... and KiB, MiB,
# GiB, ... all count in 1024s, in any case.
_UNITS = {"": 0, "b": 0, "k": 1, "m": 2, "g": 3, "t": 4, "p": 5, "e": 6}


def _bytes(value: str) -> int | None:
    match = re.fullmatch(r"\s*(\d+)\s*([a-zA-Z]*)\s*", value)
    if not match:
        return None
    unit = match.group(2).lower()
    unit = unit[:-1] if unit.endswith("b") and len(unit) > 1 else unit
    unit = unit[:-1] if unit.endswith("i") else unit
    if unit not in _UNITS:
        return None
    count = int(match.group(1)) << (10 * _UNITS[unit])
    return count if count < 1 << 63 else None  # past what a count of bytes holds


def _seconds(value: str) -> float | None:
    try:
        seconds = float(value)
    except ValueError:
        return None
    return seconds if 0 < seconds <= 1e9 else None


class _Usage(Exception):
    pass


def _options(argv: list[str]) -> tuple[dict, list[str]]:
    """The options (before "--") and the files. One that is none of ours is
    a wrong command line, not a file that is missing."""
    end = argv.index("--") if "--" in argv else len(argv)
    taken: dict = {}
    files: list[str] = []
    given = iter(argv[:end])
    for argument in given:
        name, equals, value = argument.partition("=")
        if argument == "-" or not argument.startswith("-"):
            files.append(argument)
        elif name in ("--timeout", "--max-text"):
            if not equals:
                value = next(given, None)
                if value is None:
                    raise _Usage(f"{name} needs a value")
            parsed = _seconds(value) if name == "--timeout" else _bytes(value)
            if parsed is None:
                raise _Usage(f"{name}: must be " + ("a number of seconds above 0 and at most 1e9"
                                                    if name == "--timeout" else "a count of bytes (k, M, G: 1024s)") +
                             f", not {value}")
            taken[name] = parsed
        elif argument in ("-h", "--help", "--version", "--text", "--print0"):
            taken[argument] = True
        else:
            raise _Usage(f"unknown option {argument}")
    return taken, files + argv[end + 1:]


def main(argv: list[str]) -> int:
    try:
        options, files = _options(argv)
    except _Usage as e:
        print(f"shw3: {e} (python -m shw3 --help says what it takes)", file=sys.stderr)
        return 2
    if "-h" in options or "--help" in options:
        print(__doc__.strip())
        return 0
    if "--version" in options:
        print(f"shw3 {shw3.__version__}")
        return 0
    text = "--text" in options
    print0 = "--print0" in options
    if print0 and not text:
        print("shw3: --print0 needs --text (python -m shw3 --help says what it takes)", file=sys.stderr)
        return 2
    if not files:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    notes: list[str] = []
    inputs = _files(files, notes)
    read = iter(shw3.read_many([i for i in inputs if not isinstance(i, shw3.Error)],
                               timeout=options.get("--timeout"), max_text=options.get("--max-text")))
    failed = partly = 0
    out = sys.stdout.buffer
    # --text over several files: a line naming each file before its text,
    # and an empty line before each such line but the first.
    framed = text and not print0 and len(inputs) > 1
    printed = False
    try:
        for given in inputs:
            path, result = (given.file, given) if isinstance(given, shw3.Error) else (given, next(read))
            if not text:
                _write(out, shw3.view_line(path, result).encode("utf-8", "surrogateescape") + b"\n")
            elif not isinstance(result, shw3.Error):
                head = (b"\n" if printed else b"") + b"==> " + os.fsencode(path) + b" <==\n" if framed else b""
                _write(out, head + result.text.encode("utf-8") + (b"\0" if print0 else b""))
                printed = True
            shown = _one_line(path)
            if isinstance(result, shw3.Error):
                failed += 1
                print(f"shw3: {shown}: {result.message}", file=sys.stderr)
            elif result.warnings:
                partly += 1
                for warning in result.warnings:
                    print(f"shw3: {shown}: warning: {warning}", file=sys.stderr)
        _write(out, b"", flush=True)
        for note in notes:
            print(note, file=sys.stderr)
    except shw3.FilterError as e:
        print(f"shw3: {e.message}", file=sys.stderr)
        return 1
    except BrokenPipeError:
        return 1
    except _OutputFailed as e:
        print(f"shw3: standard output: cannot write: {e}", file=sys.stderr)
        return 1
    return 1 if failed else 3 if partly else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
