"""shw3: slide-show documents of file types 1550 and 1555 read from Python.

>>> import shw3
>>> doc = shw3.read("deck.shw")
>>> doc.notes, [s.name for s in doc.slides], doc.properties["title"]

Documents are read through the same host as the shw3view inspector, with one
loaded filter for the whole process and without the GIL, so threads read
documents in parallel. ``Document.to_dict()`` is the object that
``shw3view --json`` prints for the same file, less "file". A file that
cannot be read raises a subclass of ``shw3.Error``.

The filter library is found beside the package (the build tree, or the
library folder of the install); ``$SHW3_FILTER`` names another.
"""

import os as _os

from . import _shw3
from ._errors import (ChangedError, CrashedError, DamagedError, Error, FilterError, MissingError, NoMemoryError,
                      NotAPresentationError, NotCompoundError, NotRegularError, ResourcesError, TimedOutError,
                      TooLargeError, TooMuchMemoryError, UnreadableError)
from ._location import FILTER as _FILTER
from ._shw3 import Document, Object, Section, properties, read

# A slide is a section whose kind is "slide".
Slide = Section

_shw3._set_filter_path(_os.path.normpath(_os.path.join(_os.path.dirname(_os.path.abspath(__file__)), _FILTER)))

for _cls in (Document, Object, Section, Error, MissingError, UnreadableError, NotRegularError, NotAPresentationError,
             NotCompoundError, DamagedError, TooLargeError, ChangedError, ResourcesError, NoMemoryError,
             CrashedError, TimedOutError, TooMuchMemoryError, FilterError):
    _cls.__module__ = __name__
del _cls

__all__ = [
    "read", "properties", "Document", "Section", "Slide", "Object",
    "Error", "MissingError", "UnreadableError", "NotRegularError", "NotAPresentationError", "NotCompoundError",
    "DamagedError", "TooLargeError", "ChangedError", "ResourcesError", "NoMemoryError",
    "CrashedError", "TimedOutError", "TooMuchMemoryError", "FilterError",
]
