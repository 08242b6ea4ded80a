"""shw3: slide-show documents of file types 1550 and 1555 read from Python.

>>> import shw3
>>> doc = shw3.read("deck.shw")
>>> doc.notes, [s.name for s in doc.slides], doc.properties["title"]

Documents are read through the same host as the shw3view inspector, with one
loaded filter for the whole process and without the GIL, so threads read
documents in parallel; ``read_many`` reads a batch on several threads at
once. ``Document.to_dict()`` is the object that ``shw3view --json`` prints
for the same file, less "file". A file that cannot be read raises a subclass
of ``shw3.Error``. ``shw3.trace`` gives the call trace ``shw3view --trace``
prints. ``python -m shw3 FILE...`` prints shw3view's JSON lines.

The filter library is found beside the package (in a wheel, inside it; in
the build tree or an install, where they put it); ``$SHW3_FILTER`` names
another.
"""

import os as _os

from . import _shw3
from ._errors import (ChangedError, CrashedError, DamagedError, Error, FilterError, MissingError, NoMemoryError,
                      NotAPresentationError, NotCompoundError, NotRegularError, ResourcesError, TimedOutError,
                      TooLargeError, TooMuchMemoryError, UnreadableError)
from ._location import FILTER as _FILTER
from ._location import LIBSHW3 as _LIBSHW3
from ._shw3 import Document, LazyDocument, Object, Section, __version__, open, properties, read, trace

# A slide is a section whose kind is "slide".
Slide = Section

_HERE = _os.path.dirname(_os.path.abspath(__file__))
_shw3._set_filter_path(_os.path.normpath(_os.path.join(_HERE, _FILTER)))

# Sources handed to the extension at once: the GIL is released once for
# each batch, and memory holds one batch of documents that were not taken yet.
_BATCH = 1024


def read_many(sources, jobs=None, *, type=None, timeout=None, max_text=None):
    """Reads many documents on ``jobs`` threads (default: the cores; fewer
    where no more can be started) and yields, in the order of ``sources``,
    a Document for each, or the Error (not raised) of each that cannot be
    read. FilterError is raised. Where ``sources`` itself raises (a listing
    that fails part way), what it gave before is read and yielded first,
    then its exception raised."""
    batch = []
    given = iter(sources)
    while True:
        try:
            source = next(given)
        except StopIteration:
            break
        except Exception:
            # The sources taken so far are not lost with the rest.
            if batch:
                yield from _shw3._read_many(batch, jobs, type, timeout, max_text)
            raise
        batch.append(source)
        if len(batch) == _BATCH:
            yield from _shw3._read_many(batch, jobs, type, timeout, max_text)
            batch = []
    if batch:
        yield from _shw3._read_many(batch, jobs, type, timeout, max_text)


def view_line(path, result) -> str:
    """The line ``shw3view --json`` prints for the file at ``path`` (without
    its line end), given what reading it gave: a Document, or the Error it
    raised. A name that is no UTF-8 is shown with U+FFFD, its bytes in
    "fileBytes" (base64), as shw3view shows it."""
    # Imported here, not with the package: a script that only reads
    # documents starts without them.
    import base64 as _base64
    import json as _json
    raw = _os.fsencode(path)
    try:
        raw.decode("utf-8")
        members = '"file":' + _json.dumps(_os.fsdecode(raw), ensure_ascii=False)
    except UnicodeDecodeError:
        members = ('"file":' + _json.dumps(raw.decode("utf-8", "replace"), ensure_ascii=False) +
                   ',"fileBytes":' + _json.dumps(_base64.b64encode(raw).decode("ascii")))
    if isinstance(result, Error):
        body = _json.dumps(result.to_dict(), ensure_ascii=False, separators=(",", ":"))
    elif isinstance(result, Document):
        body = result._json()
    else:
        raise TypeError(f"result must be a Document or an Error, not {type(result).__name__}")
    return "{" + members + "," + body[1:]


def view_lines(paths, jobs=None, *, type=None, timeout=None, max_text=None):
    """The lines ``shw3view --json`` prints for the files at ``paths``, read
    on ``jobs`` threads (default: the cores) with the GIL released: one UTF-8
    text of them in input order, each line ended, with how many files failed
    and how many were read only in part, as ``(text, failed, partly)``. For
    a batch whose lines are written or sent on, not looked into: no file
    becomes a Python object. FilterError is raised."""
    return _shw3._view_lines(list(paths), jobs, type, timeout, max_text)


def c_library_path() -> str:
    """The path of libshw3, the library of the C interface that came with
    the package (for ctypes or cffi); it loads the same filter."""
    return _os.path.normpath(_os.path.join(_HERE, _LIBSHW3))


for _cls in (Document, LazyDocument, Object, Section, Error, MissingError, UnreadableError, NotRegularError,
             NotAPresentationError, NotCompoundError, DamagedError, TooLargeError, ChangedError, ResourcesError,
             NoMemoryError, CrashedError, TimedOutError, TooMuchMemoryError, FilterError):
    _cls.__module__ = __name__
del _cls

# "open" is left out: a star import would hide the builtin of that name.
__all__ = [
    "read", "read_many", "properties", "trace", "view_line", "view_lines", "c_library_path", "Document", "LazyDocument",
    "Section", "Slide", "Object",
    "Error", "MissingError", "UnreadableError", "NotRegularError", "NotAPresentationError", "NotCompoundError",
    "DamagedError", "TooLargeError", "ChangedError", "ResourcesError", "NoMemoryError",
    "CrashedError", "TimedOutError", "TooMuchMemoryError", "FilterError",
]
