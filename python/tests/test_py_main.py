"""python -m shw3: shw3view --json and --text for those who have only the
package. The same bytes on standard output and the same exit code as
shw3view, for folders with names that are no UTF-8, documents read in part
and files that cannot be read."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import pytest

import shw3_corpus


@pytest.fixture(scope="module")
def folder(tmp_path_factory, samples):
    root = tmp_path_factory.mktemp("main")
    shw3_corpus.corpus(str(root / "generated"), 30, damaged_every=6, shw3mk=os.environ["SHW3MK"])
    shutil.copy(samples / "deck.shw", os.fsdecode(bytes(root) + b"/deck-\xff\xfe.shw"))
    shutil.copy(samples / "plain.shw", root / "plain \"quoted\"\t.shw")
    return root


def twice(path, shw3mk):
    """A document libgsf reads only in part: the same user-defined name twice."""
    shw3_corpus.write([(str(path), {"type": 1555, "notes": ["x"], "documentSummary": {"userDefined": [
        {"name": "twice", "value": 1}, {"name": "twice", "value": 2}]}})], shw3mk)
    return path


def both(*arguments, given=None, mode=()) -> tuple[subprocess.CompletedProcess, subprocess.CompletedProcess]:
    module = subprocess.run([sys.executable, "-m", "shw3", *mode, *map(str, arguments)], capture_output=True,
                            input=given)
    view_mode = list(mode) if "--text" in mode else ["--json", *mode]
    view = subprocess.run([os.environ["SHW3VIEW"], *view_mode, "-j", "2", *map(str, arguments)], capture_output=True,
                          input=given)
    return module, view


@pytest.mark.parametrize("mode", [(), ("--text",), ("--text", "--print0"), ("--max-text", "0k"),
                                  ("--timeout=1e-9",), ("--text", "--max-text", "10")])
def test_lines_and_exit_codes_are_shw3views(folder, tmp_path, samples, mode):
    partly = twice(tmp_path / "twice.shw", os.environ["SHW3MK"])
    cases = [
        ([samples / "deck.shw", samples / "plain.shw"], 0),
        ([partly, samples / "deck.shw"], 3),
        ([folder], 1),  # some generated documents are cut short
        ([partly, tmp_path / "missing.shw"], 1),
    ]
    # Names on standard input as shw3view takes them: line ends with or
    # without a carriage return, empty lines passed over, a folder named
    # there not walked.
    listed = b"%s\n\n%s\r\n%s" % (bytes(samples / "deck.shw"), bytes(partly), bytes(folder))
    cases += [(["-", samples / "plain.shw"], 1, listed), (["-"], 0, bytes(samples / "deck.shw") + b"\n")]
    cases += [([samples / "plain.shw"], 0), ([tmp_path / "missing.shw", samples / "plain.shw"], 1)]
    for arguments, code, *given in cases:
        module, view = both(*arguments, given=given[0] if given else b"", mode=mode)
        # A time-out or a cut changes the outcome, and shw3view's is the one to match.
        expected = view.returncode if {"--timeout=1e-9", "--max-text"} & set(mode) else code
        assert (module.returncode, view.returncode) == (expected, expected), (arguments, module.stderr)
        assert module.stdout == view.stdout, arguments
        assert module.stdout.count(b"\n") == view.stdout.count(b"\n") > 0
        # The same lines, a name that is no UTF-8 shown with U+FFFD.
        said = module.stderr.replace(b"shw3: ", b"shw3view: ").decode("utf-8", "replace")
        assert said == view.stderr.decode("utf-8", "replace"), arguments
    module, _ = both(folder, mode=mode)
    shown = {(): b'"fileBytes":', ("--text",): b"==> ", ("--text", "--print0"): b"\0",
             ("--max-text", "0k"): b"its text was cut at 0 bytes",
             ("--timeout=1e-9",): b"did not end within 1e-09 seconds", ("--text", "--max-text", "10"): b"Welcome ev\n"}
    assert shown[mode] in module.stdout


def test_max_text_takes_shw3views_units(make_document):
    """--max-text counts k, M, G (and KiB, kb, ...) in 1024s, in any case, as
    shw3view does: the same cut, said the same way."""
    long = make_document({"type": 1550, "notes": ["a long note " * 500]})  # 6,000 bytes
    for value, cut in [("7", 7), ("1k", 1024), ("2KiB", 2048), ("1kb", 1024), ("3 K", 3072), ("1m", None)]:
        module, view = both(long, mode=("--max-text", value))
        assert module.stdout == view.stdout, value
        cuts = re.findall(rb"its text was cut at (\d+) bytes", module.stdout)
        assert cuts == ([str(cut).encode()] if cut else []), value


def test_usage_and_version(samples):
    done = subprocess.run([sys.executable, "-m", "shw3"], capture_output=True, text=True)
    assert done.returncode == 2 and "python -m shw3 [--text [--print0]] [--timeout SECONDS]" in done.stderr
    # An option it does not take is a wrong command line, not a missing
    # file; after "--" every argument is a file.
    deck = str(samples / "deck.shw")
    for arguments, code, out, err in [
            (["--jsn", deck], 2, "", "shw3: unknown option --jsn (python -m shw3 --help says what it takes)\n"),
            (["--print0", deck], 2, "", "shw3: --print0 needs --text (python -m shw3 --help says what it takes)\n"),
            ([deck, "--timeout"], 2, "", "shw3: --timeout needs a value (python -m shw3 --help says what it takes)\n"),
            (["--timeout", "nan", deck], 2, "", "shw3: --timeout: must be a number of seconds above 0 and at most "
                                                "1e9, not nan (python -m shw3 --help says what it takes)\n"),
            (["--max-text=5x", deck], 2, "", "shw3: --max-text: must be a count of bytes (k, M, G: 1024s), not 5x "
                                             "(python -m shw3 --help says what it takes)\n"),
            (["--max-text=9999999999G", deck], 2, "", "shw3: --max-text: must be a count of bytes (k, M, G: 1024s), "
                                                      "not 9999999999G (python -m shw3 --help says what it takes)\n"),
            ([deck, "-x"], 2, "", "shw3: unknown option -x (python -m shw3 --help says what it takes)\n"),
            (["--", "-x"], 1, '{"file":"-x","error":{"code":"missing","message":"missing (no such file)"}}\n',
             "shw3: -x: missing (no such file)\n"),
            ([deck, "--help"], 0, None, "")]:
        done = subprocess.run([sys.executable, "-m", "shw3", *arguments], capture_output=True, text=True)
        assert (done.returncode, done.stderr) == (code, err), arguments
        usage = "python -m shw3 [--text [--print0]] [--timeout SECONDS]"
        assert done.stdout == out if out is not None else done.stdout.startswith(usage), arguments
    import shw3
    done = subprocess.run([sys.executable, "-m", "shw3", "--version"], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, f"shw3 {shw3.__version__}\n")


def test_a_list_on_standard_input_that_breaks_off_is_said(samples):
    """A list whose reading fails part way (EIO from a terminal gone, a
    share that goes away): the names before are read, then an error line
    for "-", as shw3view gives it."""
    script = textwrap.dedent("""
        import io, sys
        import shw3.__main__ as main
        class Breaking(io.RawIOBase):
            def __init__(self, first):
                self.lines = [first]
            def readable(self):
                return True
            def readinto(self, b):
                if not self.lines:
                    raise OSError(5, "Input/output error")
                line = self.lines.pop()
                b[:len(line)] = line
                return len(line)
        sys.stdin = io.TextIOWrapper(io.BufferedReader(Breaking(sys.argv[1].encode() + b"\\n")))
        sys.exit(main.main(["-"]))
    """)
    deck = str(samples / "deck.shw")
    done = subprocess.run([sys.executable, "-c", script, deck], capture_output=True, text=True)
    lines = done.stdout.splitlines()
    assert done.returncode == 1, done.stderr
    assert lines[0].startswith('{"file":"%s","fileType":1555,' % deck), lines
    assert lines[1:] == ['{"file":"-","error":{"code":"unreadable",'
                         '"message":"the list of files on standard input was read only in part"}}']
    assert done.stderr == "shw3: -: the list of files on standard input was read only in part\n"


def test_output_that_cannot_be_written_is_one_line(samples, tmp_path):
    """A full disk or a file-size limit on standard output: one line as
    shw3view gives it, exit 1, no traceback; a reader that goes away is
    exit 1 without a word."""
    deck = str(samples / "deck.shw")
    full = subprocess.run(f"exec {sys.executable} -m shw3 '{deck}' >/dev/full", shell=True, capture_output=True,
                          text=True)
    limited = subprocess.run(f"ulimit -f 1; exec {sys.executable} -m shw3 " + f"'{deck}' " * 8 + f">'{tmp_path}/out'",
                             shell=True, capture_output=True, text=True)
    for done, why in ((full, "No space left on device"), (limited, "File too large")):
        assert (done.returncode, done.stderr) == (1, f"shw3: standard output: cannot write: {why}\n")
    closed = subprocess.run(f"{sys.executable} -m shw3 " + f"'{deck}' " * 2000 + "| head -c 10 >/dev/null; "
                            "exit ${PIPESTATUS[0]}", shell=True, executable="/bin/bash", capture_output=True, text=True)
    assert (closed.returncode, closed.stderr) == (1, "")


@pytest.fixture
def open_folder():
    """A folder of its own that another user can reach (pytest's are the
    test user's alone)."""
    folder = tempfile.mkdtemp(prefix="shw3-main-")
    os.chmod(folder, 0o755)
    yield Path(folder)
    shutil.rmtree(folder)


def test_folders_say_what_they_skip_and_what_they_cannot_read(samples, open_folder):
    """What a folder holds that is no regular file is counted in one line,
    and a folder that cannot be read is an error line of its own after its
    parent's files, as shw3view has them; nothing is left out unsaid."""
    tmp_path = open_folder
    top = tmp_path / "top"
    (top / "locked").mkdir(parents=True)
    (tmp_path / "closed").mkdir()
    shutil.copy(samples / "plain.shw", top / "plain.shw")
    shutil.copy(samples / "plain.shw", top / "locked" / "hidden.shw")
    os.mkfifo(top / "fifo")
    os.symlink(tmp_path / "nothing", top / "broken")
    os.symlink(top / "locked", top / "folder-link")
    os.symlink(top / "plain.shw", top / "file-link.shw")
    for folder in (tmp_path, top):
        folder.chmod(0o755)
    for locked in (top / "locked", tmp_path / "closed"):
        locked.chmod(0)
    # As root, permissions apply only to another user.
    prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
    try:
        module = subprocess.run(prefix + [sys.executable, "-m", "shw3", str(top), str(tmp_path / "closed")],
                                capture_output=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
        view = subprocess.run(prefix + [os.environ["SHW3VIEW"], "--json", str(top), str(tmp_path / "closed")],
                              capture_output=True)
    finally:
        for locked in (top / "locked", tmp_path / "closed"):
            locked.chmod(0o755)
    assert (module.returncode, module.stdout) == (view.returncode, view.stdout) == (1, module.stdout)
    assert [line.split(b'"file":')[1].split(b",")[0] for line in module.stdout.splitlines()] == [
        b'"%s"' % os.fsencode(p) for p in (top / "file-link.shw", top / "plain.shw", top / "locked", tmp_path / "closed")]
    assert module.stderr.replace(b"shw3: ", b"shw3view: ") == view.stderr
    assert view.stderr.decode().splitlines() == [
        f"shw3view: {top / 'locked'}: unreadable folder (Permission denied)",
        f"shw3view: {tmp_path / 'closed'}: unreadable folder (Permission denied)",
        f"shw3view: {top}: skipped 3 entries that are not a regular file"]
