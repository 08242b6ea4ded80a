"""The exceptions of shw3: one class per group of the host's error codes.

Each carries the message shw3view prints for the file, the code's name
(``"damaged"``, ``"missing"``, ...) and the file's path when it was read
from one.
"""

from __future__ import annotations

# Nothing is imported here that a script which only reads documents would not
# need: json only for an error's dictionary, typing not at all (the
# annotations are never evaluated).


class Error(Exception):
    """A document could not be read; nothing of it is returned."""

    def __init__(self, message: str, *, code: str | None = None, file: str | None = None,
                 record: str | None = None) -> None:
        super().__init__(message if file is None else f"{file}: {message}")
        self.message = message
        self.code = code
        self.file = file
        self._record = record

    def to_dict(self) -> dict[str, object]:
        """The error as one line of ``shw3view --json``, less "file"."""
        if self._record is not None:
            import json
            return json.loads(self._record)
        return {"error": {"code": self.code, "message": self.message}}

    # Keyword arguments do not survive the default pickling of exceptions;
    # errors cross process boundaries (multiprocessing, Dask) this way.
    def __reduce__(self):
        return _rebuild, (type(self), self.message, self.code, self.file, self._record)


class MissingError(Error):
    """There is no such file."""


class UnreadableError(Error):
    """The file exists but cannot be read (permissions, I/O)."""


class NotRegularError(Error):
    """A folder, a device or a FIFO: only regular files are read."""


class NotAPresentationError(Error):
    """The file is no presentation: its bytes cannot be presentation data, a
    compound file lacks the presentation stream, or the filter refused it."""


class NotCompoundError(Error):
    """Property sets were asked of a file that is no compound file."""


class DamagedError(Error):
    """The document was given up part way, or an object's data cannot be
    reached: the file is damaged."""


class TooLargeError(Error):
    """The data lies past what the filter's 32-bit positions can reach."""


class ChangedError(Error):
    """The file shrank or changed while it was read (code ``changed``)."""


class ResourcesError(Error):
    """A passing shortage (descriptors, processes, code-page tables): the same
    file may be read on a later try (code ``resources``)."""


class NoMemoryError(Error):
    """Memory ran out while the file was read (code ``no-memory``)."""


class CrashedError(Error):
    """The process that read the file died (code ``crashed``)."""


class TimedOutError(Error):
    """Reading the file took longer than allowed (code ``timed-out``)."""


class TooMuchMemoryError(Error):
    """Reading the file took more memory than allowed (code ``too-much-memory``)."""


class FilterError(Error):
    """The filter library cannot be loaded; no file is at fault (code None)."""


_BY_CODE = {
    "missing": MissingError,
    "unreadable": UnreadableError,
    "not-regular": NotRegularError,
    "not-a-presentation": NotAPresentationError,
    "no-presentation-stream": NotAPresentationError,
    "refused": NotAPresentationError,
    "not-compound": NotCompoundError,
    "damaged": DamagedError,
    "too-large": TooLargeError,
    "changed": ChangedError,
    "resources": ResourcesError,
    "no-memory": NoMemoryError,
    "crashed": CrashedError,
    "timed-out": TimedOutError,
    "too-much-memory": TooMuchMemoryError,
}


def _rebuild(cls, message, code, file, record):
    return cls(message, code=code, file=file, record=record)


def _error_for(message: str, code: str | None, file: str | None, record: str | None) -> Error:
    """The exception the extension raises for a failure."""
    cls = FilterError if code is None else _BY_CODE.get(code, Error)
    return cls(message, code=code, file=file, record=record)
