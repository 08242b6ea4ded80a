# Type hints and documentation of the shw3 package.
import datetime
import os
from typing import Any, BinaryIO, Iterable, Iterator, Literal, Optional, Tuple, Union

_Source = Union[str, os.PathLike[str], bytes, bytearray, memoryview, BinaryIO]
_Value = Union[str, int, float, bool, datetime.datetime, None]
# A metadata value: lists for vectors, and for what has no plain form a dict
# with its "type" ("clipboard", "filetime", ...) and "note", "bytes", "value".
_MetadataValue = Union[str, int, float, bool, datetime.datetime, list[Any], dict[str, Any]]

__version__: str
"""The package's version, the project's (``"0.2.0"``)."""

class Object:
    """An object of a slide: where its data lies in the file, and what it is."""

    @property
    def offset(self) -> int:
        """Position of the object's data in its stream."""
    @property
    def length(self) -> int:
        """Length of the object's data in bytes."""
    @property
    def flags(self) -> int:
        """The object's flags (0x10000012 for a picture, 0x8A for a graphic)."""
    @property
    def kind(self) -> str:
        """``"picture"``, ``"graphic"``, or ``"flags 0x..."`` for other flags."""
    @property
    def stream(self) -> str:
        """The stream of a compound file that holds the data; ``""`` for the file itself."""

class Section:
    """A section of a document: a note (its text) or a slide (its name and objects)."""

    @property
    def kind(self) -> Literal["note", "slide"]:
        """``"note"`` or ``"slide"``."""
    @property
    def name(self) -> Optional[str]:
        """The slide's name (``"Slide 1"``, ...), or None."""
    @property
    def text(self) -> str:
        """The note's text, tabs and line ends as ``\\t`` and ``\\n``; ``""`` for a slide without text."""
    @property
    def unmapped(self) -> int:
        """Characters of the text without a character table; each became U+FFFD."""
    @property
    def objects(self) -> list[Object]:
        """The section's objects, in order."""

Slide = Section

class Document:
    """A document read whole: never half filled. Each list property gives a new list.

    Two documents are equal when they were read from the same path (or both
    from bytes) and give the same ``to_dict()``. A document pickles as the
    bytes of its file, read again when unpickled (in another process or on
    another machine): it comes back equal, its objects' data with it."""

    @property
    def file(self) -> Optional[str]:
        """The path it was read from, or None when read from bytes."""
    @property
    def file_type(self) -> Literal[1550, 1555]:
        """1550 (presentation data itself) or 1555 (compound file holding it)."""
    @property
    def format(self) -> str:
        """The format's name as the filter gives it."""
    @property
    def sections(self) -> list[Section]:
        """Notes and slides in document order."""
    @property
    def notes(self) -> list[str]:
        """The notes' texts, in order."""
    @property
    def slides(self) -> list[Section]:
        """The slides, in order."""
    @property
    def properties(self) -> dict[str, _Value]:
        """The ten document properties (``title``, ``subject``, ``author``, ``keywords``,
        ``comments``, ``lastAuthor``, ``revisionNumber``, ``category``, ``manager``,
        ``company``), each its value or None."""
    @property
    def user_defined(self) -> list[tuple[str, _Value]]:
        """User-defined properties as ``(name, value)`` in file order: ``str``, ``int``,
        ``float``, ``bool`` or ``datetime.datetime`` in UTC (None for a date out of range)."""
    @property
    def metadata(self) -> dict[str, _MetadataValue]:
        """Both property sets of a compound file under the keys of the JSON's
        ``"metadata"`` (``"dc:title"``, ``"dcterms:created"``, ``"custom:NAME"``, ...),
        in its order: dates as ``datetime.datetime`` in UTC, counts as ``int``.
        Empty for a plain file."""
    @property
    def warnings(self) -> list[str]:
        """What of the file could not be read; empty when it was read whole
        (shw3view exits with 3 for a file that has some)."""
    @property
    def text(self) -> str:
        """The notes' text alone, as ``shw3view --text`` prints it for the file:
        each note with its own tabs and line ends and a line end after it, an
        empty line between one note and the next; ``""`` without notes."""
    def object_bytes(self, obj: Object) -> bytes:
        """The data of an object of this document. Raises DamagedError when it
        cannot be reached in full, ValueError for an object of another document."""
    def object_format(self, obj: Object) -> str:
        """The format of an object's data, told by its first bytes, as
        ``shw3view --extract`` names its file: ``"png"``, ``"jpg"``, ``"gif"``,
        ``"bmp"``, ``"tif"``, ``"wmf"``, ``"emf"``, ``"pdf"``, else ``"bin"``.
        Reads only those bytes; raises as object_bytes does."""
    def object_media_type(self, obj: Object) -> str:
        """The media type of an object's data, as shw3-server gives it:
        ``"image/png"``, ..., ``"application/octet-stream"``; raises as
        object_bytes does."""
    def to_dict(self) -> dict[str, Any]:
        """The object ``shw3view --json`` prints for the same file, less ``"file"``:
        also ``"size"`` and ``"sha256"`` of the bytes read, ``"contentType"``,
        ``"counts"`` and, for a compound file, ``"container"``."""

def read(source: _Source, *, type: Optional[Literal[1550, 1555]] = None, timeout: Optional[float] = None,
         max_text: Optional[int] = None) -> Document:
    """Reads a document from a path (``str`` or ``os.PathLike``), from bytes, or
    from a binary file object (``io.BytesIO``, an open file: what it holds from
    where it stands).

    The file type is detected (a compound file is 1555, else 1550) unless given.
    ``timeout`` (seconds, above 0) gives up a document whose reading takes
    longer, checked between the filter's sections: TimedOutError, as
    ``shw3view --timeout``. ``max_text`` (bytes, default 64 MiB) cuts a
    section's text there, with a warning, as ``shw3view --max-text``; a
    document so read pickles with it. Raises a subclass of Error when the
    document cannot be read, ValueError for another type or such an option
    out of range, and TypeError for another kind of source."""

class LazyDocument:
    """A document opened for random access (``shw3.open``): one walk keeps
    where each section starts, 16 bytes a section, and nothing of the
    sections; each section is read when asked for. One thread at a time reads
    its sections (they share its file)."""

    @property
    def file(self) -> Optional[str]:
        """The path it was read from, or None when read from bytes."""
    @property
    def file_type(self) -> Literal[1550, 1555]:
        """1550 or 1555."""
    @property
    def format(self) -> str:
        """The format's name as the filter gives it."""
    @property
    def properties(self) -> dict[str, _Value]:
        """As Document.properties."""
    @property
    def metadata(self) -> dict[str, _MetadataValue]:
        """As Document.metadata."""
    @property
    def warnings(self) -> list[str]:
        """As Document.warnings."""
    @property
    def positions(self) -> bytes:
        """Where each section starts, with the file's size and hash: give it to
        a later ``shw3.open`` of the same file to spare the walk."""
    @property
    def walked(self) -> bool:
        """False when positions given to ``open`` were taken instead of a walk."""
    def __len__(self) -> int: ...
    def section(self, index: int) -> Section:
        """Section ``index`` (negative from the end), read now: the same as
        ``read(...).sections[index]``. Raises IndexError past the end."""
    def __getitem__(self, index: int) -> Section: ...
    def object_bytes(self, obj: Object) -> bytes:
        """The data of an object of one of its sections (ValueError for another's)."""
    def object_format(self, obj: Object) -> str:
        """As Document.object_format."""
    def object_media_type(self, obj: Object) -> str:
        """As Document.object_media_type."""
    def to_dict(self, first: int = 0, last: Optional[int] = None) -> dict[str, Any]:
        """The object ``shw3view --json --section`` prints for sections ``first``
        to ``last - 1`` (all by default), less ``"file"``."""

def open(source: _Source, *, type: Optional[Literal[1550, 1555]] = None,
         positions: Optional[bytes] = None) -> LazyDocument:
    """Opens a document for random access. ``positions`` of an earlier open
    (``LazyDocument.positions``) are taken when they belong to the same file
    (its size and hash); otherwise the document is walked again. Raises as
    ``read`` does."""

def read_many(sources: Iterable[_Source], jobs: Optional[int] = None, *,
              type: Optional[Literal[1550, 1555]] = None, timeout: Optional[float] = None,
              max_text: Optional[int] = None) -> Iterator[Union[Document, Error]]:
    """Reads many documents on ``jobs`` threads (1 or more, else ValueError;
    default: the cores; fewer where no more can be started), the GIL
    released once for each batch of up to 1024 sources, and yields in the
    order of ``sources`` a Document for each, or the Error (yielded, not raised) of
    each that cannot be read. FilterError is raised; so are TypeError and
    ValueError, as by ``read``, before anything of the batch that holds the
    source is read. Where ``sources`` itself raises (a listing that fails
    part way), what it gave before is read and yielded first, then its
    exception raised. ``type``, ``timeout`` and ``max_text`` as for ``read``,
    each document timed from its own start."""

def view_line(path: Union[str, os.PathLike[str]], result: Union[Document, Error]) -> str:
    """The line ``shw3view --json`` prints for the file at ``path`` (no line
    end), given what reading it gave: a Document or the Error it raised. A
    name that is no UTF-8 is shown with U+FFFD, its bytes in ``"fileBytes"``."""

def view_lines(paths: Iterable[Union[str, os.PathLike[str]]], jobs: Optional[int] = None, *,
               type: Optional[Literal[1550, 1555]] = None, timeout: Optional[float] = None,
               max_text: Optional[int] = None) -> Tuple[bytes, int, int]:
    """The lines ``shw3view --json`` prints for the files at ``paths``, read
    on ``jobs`` threads (1 or more, else ValueError; default: the cores)
    with the GIL released, as one UTF-8 text in input order, each line ended, with how many files failed
    and how many were read only in part: ``(text, failed, partly)``. No file
    becomes a Python object. FilterError is raised; TypeError for a source
    that is no path, before anything is read. ``type``, ``timeout`` and
    ``max_text`` as for ``read``."""

def c_library_path() -> str:
    """The path of libshw3, the C interface's library that came with the
    package, for ctypes or cffi; ``shw3_filter_load(NULL, ...)`` there loads
    the filter of the package."""

def properties(source: _Source) -> dict[str, Any]:
    """The property sets of any compound file, as ``shw3view --properties --json``
    gives them, less ``"file"``. Raises NotCompoundError for a file that is none."""

def trace(source: _Source, *, type: Optional[Literal[1550, 1555]] = None, io: bool = False,
          answer_section: Literal[0, 1] = 1, answer_object: Literal[0, 1] = 0, max_rounds: Optional[int] = None,
          properties: bool = False, out: Optional[BinaryIO] = None) -> Optional[str]:
    """The call trace of one file, exactly as ``shw3view --trace`` prints it
    with the same options (``--type``, ``--trace-io``, ``--answer-section``,
    ``--answer-object``, ``--max-rounds``, ``--properties``): a line for
    every call between host and filter while the document is read the
    usual way. Made without the GIL. With ``out``, a binary file, the trace
    is written there in pieces as it is made (a trace can be far larger
    than memory) and None is returned; a write that raises stops it, and
    its exception is raised. The trace hands the filter any file: a file
    the filter refuses gives its trace, which shows the refusal (where
    ``shw3view --trace`` exits 1). Raises the Error of a file that cannot be
    opened, NotCompoundError for ``properties`` of a file that is no
    compound file, ValueError for a type or answers it does not take."""

class Error(Exception):
    """A document could not be read; ``str()`` is "FILE: message" when read from a path."""

    message: str
    """What went wrong, as shw3view prints it after the file name."""
    code: Optional[str]
    """The error's code (``"missing"``, ``"damaged"``, ...); None for FilterError."""
    file: Optional[str]
    """The path, or None when read from bytes."""
    def __init__(self, message: str, *, code: Optional[str] = ..., file: Optional[str] = ...,
                 record: Optional[str] = ...) -> None: ...
    def to_dict(self) -> dict[str, Any]:
        """The error as one line of ``shw3view --json``, less ``"file"``."""

class MissingError(Error):
    """There is no such file (code ``missing``)."""

class UnreadableError(Error):
    """The file exists but cannot be read (code ``unreadable``)."""

class NotRegularError(Error):
    """A folder, a device or a FIFO (code ``not-regular``)."""

class NotAPresentationError(Error):
    """No presentation: codes ``not-a-presentation``, ``no-presentation-stream``, ``refused``."""

class NotCompoundError(Error):
    """Property sets asked of a file that is no compound file (code ``not-compound``)."""

class DamagedError(Error):
    """Given up part way, or an object's data out of reach (code ``damaged``)."""

class TooLargeError(Error):
    """Past what the filter's 32-bit positions reach (code ``too-large``)."""

class ChangedError(Error):
    """The file shrank or changed while it was read (code ``changed``)."""

class ResourcesError(Error):
    """A passing shortage; a later try may succeed (code ``resources``)."""

class NoMemoryError(Error):
    """Memory ran out while the file was read (code ``no-memory``)."""

class CrashedError(Error):
    """The process that read the file died (code ``crashed``)."""

class TimedOutError(Error):
    """Reading the file took longer than allowed (code ``timed-out``)."""

class TooMuchMemoryError(Error):
    """Reading the file took more memory than allowed (code ``too-much-memory``)."""

class FilterError(Error):
    """The filter library cannot be loaded (code None)."""
