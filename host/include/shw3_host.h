/* shw3_host.h: the host library libshw3, in plain C: load the slide-show
 * filter, read a document of file type 1550 or 1555 from a path or from
 * memory, and read what it holds: its sections in order (speaker notes as
 * UTF-8 text, slides with their objects), its properties with typed values,
 * and the bytes of any object. Also the property sets of any compound file.
 *
 *     shw3_filter* filter;
 *     shw3_document* doc;
 *     if (shw3_filter_load(NULL, &filter) != SHW3_OK) { puts(shw3_error_message()); ... }
 *     if (shw3_document_open_path(filter, "deck.shw", SHW3_TYPE_DETECT, &doc) != SHW3_OK) { ... }
 *     for (size_t i = 0; i < shw3_document_section_count(doc); ++i) { ... }
 *     shw3_document_close(doc);
 *     shw3_filter_free(filter);
 *
 * Handles are opaque. A document is read whole when it is opened; what the
 * getters return belongs to the document and stays valid until it is
 * closed. A document no longer needs its filter once opened. Every handle
 * carries a mark of what it is: a filter or document already freed or
 * closed, or a pointer that is no handle of its kind, gives
 * SHW3_E_BAD_ARGUMENT (or the getter's empty answer), not a crash. (The
 * sections, objects and properties of a document are gone with it: those
 * of a closed document cannot be told apart from any freed memory.)
 *
 * Threads: one loaded filter serves any number of documents on any number
 * of threads at once. A document's getters may be called from any number of
 * threads; copies of its objects from several threads take turns (the
 * document's file is read from one place at a time). Closing a document
 * ends its use on every thread.
 *
 * Errors: the calls that can fail return a shw3_status, and
 * shw3_error_message() says why, for one line after the file's name. Getters
 * given a null handle or an index out of range return 0, "" or NULL as said
 * at each. */
#ifndef SHW3_HOST_H
#define SHW3_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef SHW3_HOST_API
#if defined(SHW3_BUILDING_HOST_LIBRARY) && defined(__GNUC__)
#define SHW3_HOST_API __attribute__((visibility("default")))
#else
#define SHW3_HOST_API
#endif
#endif

/* ---- version */

#define SHW3_VERSION_MAJOR 0
#define SHW3_VERSION_MINOR 2
#define SHW3_VERSION_PATCH 0
#define SHW3_VERSION "0.2.0"
#define SHW3_VERSION_NUMBER (SHW3_VERSION_MAJOR * 10000 + SHW3_VERSION_MINOR * 100 + SHW3_VERSION_PATCH)
/* The oldest header this library still serves: the interface since then
 * has only grown. The library's file name (libshw3.so.0.1) names it. */
#define SHW3_VERSION_OLDEST_SERVED 100

/* The library's own version, as SHW3_VERSION and SHW3_VERSION_NUMBER. */
SHW3_HOST_API const char* shw3_version(void);
SHW3_HOST_API int shw3_version_number(void);
/* Nonzero when the library serves a program built with the header of
 * version `built`: no newer than the library, and no older than
 * SHW3_VERSION_OLDEST_SERVED (the same major version, and while it is 0,
 * the same interface line). */
SHW3_HOST_API int shw3_version_compatible(int built);
/* Nonzero when the library serves this program; check it first. */
#define SHW3_VERSION_CHECK() shw3_version_compatible(SHW3_VERSION_NUMBER)

/* ---- errors */

/* The codes from 1 to 11 and 17 to 21 are the host's own and keep their
 * meaning (the host's "no-memory" is 13); their names are those of the
 * inspector's JSON ("not-a-presentation", ...). */
typedef enum shw3_status {
    SHW3_OK = 0,
    SHW3_E_MISSING = 1,                 /* no such file */
    SHW3_E_UNREADABLE = 2,              /* it exists but cannot be read */
    SHW3_E_NOT_REGULAR = 3,             /* a folder, a device, a FIFO */
    SHW3_E_NOT_A_PRESENTATION = 4,      /* its bytes cannot be presentation data */
    SHW3_E_NO_PRESENTATION_STREAM = 5,  /* a compound file without the presentation stream */
    SHW3_E_NOT_COMPOUND = 6,            /* property sets asked of a file that is no compound file */
    SHW3_E_DAMAGED = 7,                 /* given up part way, or an object's data cannot be reached */
    SHW3_E_TOO_LARGE = 8,               /* past what the filter's 32-bit positions reach */
    SHW3_E_REFUSED = 9,                 /* the filter refused to open it */
    SHW3_E_WRITE_FAILED = 10,           /* the writer given to shw3_object_copy stopped it */
    SHW3_E_USAGE = 11,                  /* something impossible was asked */
    SHW3_E_BAD_ARGUMENT = 12,           /* a null handle or pointer, an unknown type, a short buffer */
    SHW3_E_NO_MEMORY = 13,              /* memory ran out */
    SHW3_E_CANNOT_LOAD_FILTER = 14,     /* the filter library cannot be loaded or is not the filter */
    SHW3_E_INTERNAL = 15,               /* a fault of the library itself */
    /* Not a failure: the document opened, but some of the file could not
     * be read (a damaged property set, ...); shw3_document_warning says
     * what. shw3view exits with 3 for such a file. Treat it as success. */
    SHW3_PARTIAL = 16,
    SHW3_E_CHANGED = 17,                /* the file shrank or changed while it was read */
    SHW3_E_RESOURCES = 18,              /* a passing shortage (descriptors, ...): a later try may succeed */
    SHW3_E_CRASHED = 19,                /* the process that read it died (the inspector's --isolate) */
    SHW3_E_TIMED_OUT = 20,              /* its reading took longer than allowed */
    SHW3_E_TOO_MUCH_MEMORY = 21         /* its reading took more memory than allowed */
} shw3_status;

/* Nonzero for the statuses of a call that succeeded: SHW3_OK, SHW3_PARTIAL. */
#define SHW3_SUCCEEDED(status) ((status) == SHW3_OK || (status) == SHW3_PARTIAL)

/* Why the last call of this thread that returned a status failed ("" after
 * a call that succeeded). Valid until the thread's next such call. */
SHW3_HOST_API const char* shw3_error_message(void);
/* "ok", "missing", "not-a-presentation", ..., "bad-argument", "no-memory",
 * "cannot-load-filter", "internal", "partial", "changed", "resources",
 * "crashed", "timed-out", "too-much-memory"; "unknown" for any other
 * number. */
SHW3_HOST_API const char* shw3_status_name(shw3_status status);

/* ---- the filter */

typedef struct shw3_filter shw3_filter;

/* Loads the filter library at path, or with path NULL the one this library
 * was installed with: $SHW3_FILTER when set, else libvs_shw3.so beside
 * libshw3 (in the build tree: the filter built with it), else the installed
 * path. SHW3_E_CANNOT_LOAD_FILTER when it cannot be loaded or is no
 * filter this library can drive. */
SHW3_HOST_API shw3_status shw3_filter_load(const char* path, shw3_filter** filter);
/* The path the filter was loaded from; "" for NULL. */
SHW3_HOST_API const char* shw3_filter_path(const shw3_filter* filter);
/* Unloads it; NULL is ignored. Free it after the last document is opened. */
SHW3_HOST_API void shw3_filter_free(shw3_filter* filter);

/* ---- documents */

typedef struct shw3_document shw3_document;

/* File types, as given to the open calls and returned by
 * shw3_document_type. */
#define SHW3_TYPE_DETECT 0      /* a compound file is 1555, anything else 1550 */
#define SHW3_TYPE_PLAIN 1550    /* the presentation data itself */
#define SHW3_TYPE_COMPOUND 1555 /* a compound file holding it */

/* Reads the document at path (type: SHW3_TYPE_DETECT, or the type to read
 * it as). On success (SHW3_OK, or SHW3_PARTIAL when some of it could not be
 * read) *document is the document; on failure it is NULL. Every open call
 * answers the same way. */
SHW3_HOST_API shw3_status shw3_document_open_path(const shw3_filter* filter, const char* path, int type,
                                                  shw3_document** document);
/* The same over size bytes at data, which are copied. */
SHW3_HOST_API shw3_status shw3_document_open_memory(const shw3_filter* filter, const void* data, size_t size,
                                                    int type, shw3_document** document);
/* The property sets ("\005SummaryInformation" and
 * "\005DocumentSummaryInformation") of any compound file: a document with
 * properties and no sections, of type 0. SHW3_E_NOT_COMPOUND when the file
 * is no compound file. */
SHW3_HOST_API shw3_status shw3_property_sets_open_path(const shw3_filter* filter, const char* path,
                                                       shw3_document** document);
SHW3_HOST_API shw3_status shw3_property_sets_open_memory(const shw3_filter* filter, const void* data, size_t size,
                                                         shw3_document** document);
/* Closes it; NULL is ignored. */
SHW3_HOST_API void shw3_document_close(shw3_document* document);

/* 1550 or 1555 (0 for property sets and NULL). */
SHW3_HOST_API int shw3_document_type(const shw3_document* document);
/* The format's name as the filter gives it ("" for property sets). */
SHW3_HOST_API const char* shw3_document_format(const shw3_document* document);

/* ---- sections, in the order the filter sends them: the notes, then the slides */

typedef struct shw3_section shw3_section;
typedef struct shw3_object shw3_object;

typedef enum shw3_section_kind { SHW3_SECTION_SLIDE = 0, SHW3_SECTION_NOTE = 1 } shw3_section_kind;

SHW3_HOST_API size_t shw3_document_section_count(const shw3_document* document);
/* The section at index, or NULL. */
SHW3_HOST_API const shw3_section* shw3_document_section(const shw3_document* document, size_t index);
SHW3_HOST_API shw3_section_kind shw3_section_kind_of(const shw3_section* section);
/* A slide's name ("Slide 1"); "" for a note. */
SHW3_HOST_API const char* shw3_section_name(const shw3_section* section);
/* A note's text in UTF-8, tabs and line ends as '\t' and '\n'; "" for a
 * slide. With length not NULL, *length is its length in bytes. */
SHW3_HOST_API const char* shw3_section_text(const shw3_section* section, size_t* length);
/* The characters of the text that no table could convert (each is U+FFFD). */
SHW3_HOST_API uint32_t shw3_section_unmapped(const shw3_section* section);

SHW3_HOST_API size_t shw3_section_object_count(const shw3_section* section);
/* The object at index, or NULL. */
SHW3_HOST_API const shw3_object* shw3_section_object(const shw3_section* section, size_t index);
/* Where its data lies in its stream, and how long it is. */
SHW3_HOST_API uint32_t shw3_object_offset(const shw3_object* object);
SHW3_HOST_API uint32_t shw3_object_length(const shw3_object* object);
/* Its flags, and its kind told by them: "picture", "graphic", or
 * "flags 0x..." for any other ("" for NULL). */
SHW3_HOST_API uint32_t shw3_object_flags(const shw3_object* object);
SHW3_HOST_API const char* shw3_object_kind(const shw3_object* object);
/* The stream of a compound file that holds its data; "" for the file itself. */
SHW3_HOST_API const char* shw3_object_stream(const shw3_object* object);

/* Receives an object's data in pieces, in order; returns 0 to go on, any
 * other value to stop the copy (which then fails with
 * SHW3_E_WRITE_FAILED). */
typedef int (*shw3_write_fn)(void* context, const void* data, size_t size);
/* Hands the object's data to write. SHW3_E_DAMAGED when it cannot be
 * reached in full, SHW3_E_CHANGED when the file changed since it was read.
 * Copies of one document's objects on several threads take turns. */
SHW3_HOST_API shw3_status shw3_object_copy(const shw3_object* object, shw3_write_fn write, void* context);
/* Copies the object's data into buffer, which holds size bytes:
 * SHW3_E_BAD_ARGUMENT when that is less than its length. */
SHW3_HOST_API shw3_status shw3_object_read(const shw3_object* object, void* buffer, size_t size);
/* The format its data is in, told by the signature its first bytes carry,
 * as `shw3view --extract` names the file it writes of it: "png", "jpg",
 * "gif", "bmp", "tif", "wmf", "emf", "pdf", else "bin"; into *extension,
 * and into *media_type (when not NULL) the media type shw3-server gives it:
 * "image/png", ..., "application/pdf", else "application/octet-stream".
 * Only those first bytes are read. SHW3_E_DAMAGED when its data does not
 * lie within its stream (a copy would fail), SHW3_E_CHANGED when the file
 * changed since it was read; *extension and *media_type are then NULL. */
SHW3_HOST_API shw3_status shw3_object_format(const shw3_object* object, const char** extension,
                                             const char** media_type);

/* ---- properties: those of the ten keys that the document has, in the
 * order title, subject, author, keywords, comments, lastAuthor,
 * revisionNumber, category, manager, company; then the user-defined ones in
 * their order */

typedef struct shw3_property shw3_property;

typedef enum shw3_value_type {
    SHW3_VALUE_NONE = 0,  /* sent without a value this library knows */
    SHW3_VALUE_STRING = 1,
    SHW3_VALUE_INTEGER = 2,
    SHW3_VALUE_REAL = 3,
    SHW3_VALUE_BOOLEAN = 4,
    SHW3_VALUE_DATE = 5
} shw3_value_type;

SHW3_HOST_API size_t shw3_document_property_count(const shw3_document* document);
/* The property at index, or NULL. */
SHW3_HOST_API const shw3_property* shw3_document_property(const shw3_document* document, size_t index);
/* The property of one of the ten keys ("title", "lastAuthor", ...), or NULL. */
SHW3_HOST_API const shw3_property* shw3_document_find_property(const shw3_document* document, const char* key);

/* One of the ten keys; NULL for a user-defined property. */
SHW3_HOST_API const char* shw3_property_key(const shw3_property* property);
/* A user-defined property's name (UTF-8); for the others their key. */
SHW3_HOST_API const char* shw3_property_name(const shw3_property* property);
SHW3_HOST_API shw3_value_type shw3_property_type(const shw3_property* property);
/* A string's value in UTF-8 (*length its length in bytes when not NULL);
 * NULL for the other types. */
SHW3_HOST_API const char* shw3_property_string(const shw3_property* property, size_t* length);
/* An integer's value; 0 for the other types. */
SHW3_HOST_API int32_t shw3_property_integer(const shw3_property* property);
/* A real's value; for a date the days since 1601-01-01 00:00 UTC; 0 for
 * the other types. */
SHW3_HOST_API double shw3_property_real(const shw3_property* property);
/* A boolean's value, 0 or 1; 0 for the other types. */
SHW3_HOST_API int shw3_property_boolean(const shw3_property* property);
/* A date in ISO 8601 UTC, to the second ("2024-10-01T09:30:00Z"); NULL for
 * the other types and for a date outside the years 1601 to 9999. */
SHW3_HOST_API const char* shw3_property_date(const shw3_property* property);
/* The characters of a string or name that no table could convert. */
SHW3_HOST_API uint32_t shw3_property_unmapped(const shw3_property* property);

/* ---- reading through callbacks */

/* A source of bytes of the caller's: the library reads the document through
 * these instead of a path or a copy. A plain document is read where it
 * lies, as the filter asks; a compound file is read whole into memory once
 * (its directory may point anywhere in it). The callbacks are used only
 * during shw3_document_open_io and shw3_property_sets_open_io, and later by
 * shw3_object_copy and shw3_object_read of a plain document: keep the
 * source until the document is closed. */
typedef struct shw3_io {
    void* user; /* passed to every callback */
    /* Reads up to size bytes at the current position into buffer and moves
     * past them: the count read (0 only at the end), or -1 on failure. */
    int64_t (*read)(void* user, void* buffer, size_t size);
    /* Moves to offset bytes from the start: 0, or -1 on failure. */
    int (*seek)(void* user, uint64_t offset);
    /* The source's size in bytes, or -1 when it cannot be told. */
    int64_t (*size)(void* user);
} shw3_io;

/* Reads a document from io, as shw3_document_open_path reads a path. io
 * itself is copied; all three callbacks are needed. */
SHW3_HOST_API shw3_status shw3_document_open_io(const shw3_filter* filter, const shw3_io* io, int type,
                                                shw3_document** document);
SHW3_HOST_API shw3_status shw3_property_sets_open_io(const shw3_filter* filter, const shw3_io* io,
                                                     shw3_document** document);

/* ---- reading with options */

/* How a document is read, as shw3view's options say it. Make one with
 * SHW3_READ_OPTIONS_INIT, which also sets size, so that the library knows
 * the members the program was built with, then set what differs. */
typedef struct shw3_read_options {
    size_t size; /* sizeof(shw3_read_options) */
    int type;    /* SHW3_TYPE_DETECT, SHW3_TYPE_PLAIN or SHW3_TYPE_COMPOUND */
    /* Seconds its reading may take, checked between the filter's sections:
     * past them the open gives SHW3_E_TIMED_OUT ("did not end within N
     * seconds"), as shw3view --timeout; 0: no end. */
    double timeout;
    /* Bytes of UTF-8 a section's text holds at most, cut there with a
     * warning (SHW3_PARTIAL), as shw3view --max-text; 0: the default,
     * 64 MiB. */
    uint64_t max_text;
    /* Nonzero: no SHA-256 of the file's bytes, one pass over it less;
     * shw3_document_json then has no "sha256", as shw3view --no-hash. */
    int no_hash;
} shw3_read_options;

#define SHW3_READ_OPTIONS_INIT {sizeof(shw3_read_options), SHW3_TYPE_DETECT, 0.0, 0, 0}

/* The open calls with options: SHW3_E_BAD_ARGUMENT for options that are
 * NULL, of a smaller size, of another type, or with a time-out below 0,
 * above 1e9 or no number. */
SHW3_HOST_API shw3_status shw3_document_open_path_with(const shw3_filter* filter, const char* path,
                                                       const shw3_read_options* options, shw3_document** document);
SHW3_HOST_API shw3_status shw3_document_open_memory_with(const shw3_filter* filter, const void* data, size_t size,
                                                         const shw3_read_options* options, shw3_document** document);
SHW3_HOST_API shw3_status shw3_document_open_io_with(const shw3_filter* filter, const shw3_io* io,
                                                     const shw3_read_options* options, shw3_document** document);

/* ---- the document as shw3view gives it */

/* The document's JSON object, exactly as `shw3view --json` prints it for
 * the same file (one line, no line end) less its "file" member; for
 * property sets as `shw3view --properties --json` prints them. Made once,
 * when first asked for; NULL for a handle that is no document. With length
 * not NULL, *length is its length in bytes. */
SHW3_HOST_API const char* shw3_document_json(const shw3_document* document, size_t* length);

/* The notes' text alone, exactly as `shw3view --text` prints it for the
 * same file (without the "==> FILE <==" line it puts before each of several
 * files): each note in UTF-8 with its own tabs and line ends and a line end
 * after it, an empty line between one note and the next; "" for a document
 * without notes and for property sets. Made once, when first asked for;
 * NULL for a handle that is no document, and while it cannot be made (when
 * memory runs out, or a section of a document opened for random access
 * cannot be read again). With length not NULL, *length is its length in
 * bytes. */
SHW3_HOST_API const char* shw3_document_text(const shw3_document* document, size_t* length);

/* What of the file could not be read: empty when the open returned SHW3_OK,
 * not empty after SHW3_PARTIAL. One line each, in the order they arose;
 * NULL for an index out of range. */
SHW3_HOST_API size_t shw3_document_warning_count(const shw3_document* document);
SHW3_HOST_API const char* shw3_document_warning(const shw3_document* document, size_t index);

/* ---- typed values: metadata, and properties read the same way */

/* Types a shw3_value has beside those of shw3_value_type. */
#define SHW3_VALUE_LIST 6     /* a list of values */
#define SHW3_VALUE_OTHER 7    /* no plain form: its type_name says what */
#define SHW3_VALUE_UNSIGNED 8 /* an integer above INT64_MAX */

/* A value with its type. Only the members of its type are set; the others
 * are 0 or NULL. What it points to belongs to the document. */
typedef struct shw3_value {
    int type;             /* a shw3_value_type, or SHW3_VALUE_LIST, _OTHER, _UNSIGNED */
    const char* string;   /* STRING: UTF-8; OTHER: a note on it, or "" */
    size_t length;        /* STRING: its length in bytes */
    int64_t integer;      /* INTEGER; OTHER: a number it holds, where has_integer */
    uint64_t unsigned_integer; /* UNSIGNED: a count above INT64_MAX */
    double real;          /* REAL */
    int boolean;          /* BOOLEAN: 0 or 1 */
    int64_t seconds;      /* DATE: seconds since 1970-01-01 00:00 UTC (negative before) */
    int32_t nanoseconds;  /* DATE: and nanoseconds, 0 to 999999999 */
    const struct shw3_value* elements; /* LIST: its elements */
    size_t element_count;              /* LIST */
    const char* type_name; /* OTHER: what it is ("clipboard", "filetime", ...) */
    uint64_t bytes;        /* OTHER: the size of the data it stands for, where has_bytes */
    int has_integer;
    int has_bytes;
} shw3_value;

typedef struct shw3_metadata_entry {
    const char* key; /* "dc:title", "dcterms:created", "custom:NAME", ... */
    shw3_value value;
} shw3_metadata_entry;

/* Both property sets of a compound file, under the keys of the "metadata"
 * object of shw3view's JSON, in its order (none for a plain file). */
SHW3_HOST_API size_t shw3_document_metadata_count(const shw3_document* document);
/* Fills *entry with the entry at index: SHW3_E_BAD_ARGUMENT for an index
 * out of range or a handle that is no document. */
SHW3_HOST_API shw3_status shw3_document_metadata(const shw3_document* document, size_t index,
                                                 shw3_metadata_entry* entry);

/* A property's value as a shw3_value: integers as 64 bits, dates as
 * seconds since 1970 and nanoseconds. SHW3_E_BAD_ARGUMENT for a handle that
 * is no property. */
SHW3_HOST_API shw3_status shw3_property_value(const shw3_property* property, shw3_value* value);
/* An integer's value in 64 bits; 0 for the other types. */
SHW3_HOST_API int64_t shw3_property_integer64(const shw3_property* property);
/* A date as seconds since 1970-01-01 00:00 UTC and nanoseconds (either
 * pointer may be NULL), to the millisecond: nonzero for a date, 0 (nothing
 * stored) otherwise. */
SHW3_HOST_API int shw3_property_timestamp(const shw3_property* property, int64_t* seconds, int32_t* nanoseconds);

/* ---- sections on demand */

/* Opens the document at path for random access: one walk keeps where each
 * section starts (16 bytes a section) and nothing of the sections, which
 * are read one at a time when asked for with shw3_document_load_section.
 * shw3_document_section_count is their count; shw3_document_section gives
 * NULL; the properties, metadata, warnings and shw3_document_json (which
 * reads every section in turn) are as for a document read whole.
 * positions (positions_size bytes, or NULL and 0) are those an earlier open
 * of the same file gave with shw3_document_positions: taken instead of the
 * walk when the file's size and hash are those they were saved with, else
 * the document is walked again. */
SHW3_HOST_API shw3_status shw3_document_open_lazy(const shw3_filter* filter, const char* path, int type,
                                                  const void* positions, size_t positions_size,
                                                  shw3_document** document);
/* Reads section index of a document opened for random access into
 * *section, valid until the next load on the same document or its close
 * (a document read whole gives its own section). SHW3_E_BAD_ARGUMENT past
 * the last section, SHW3_E_DAMAGED when it cannot be read. Not on two
 * threads at once for one document. */
SHW3_HOST_API shw3_status shw3_document_load_section(shw3_document* document, size_t index,
                                                     const shw3_section** section);
/* Where the sections of a document opened for random access start, with
 * the file's size and hash, to save and give to a later open; NULL for
 * other documents. With size not NULL, *size is its length in bytes. */
SHW3_HOST_API const void* shw3_document_positions(const shw3_document* document, size_t* size);

/* ---- the call trace */

/* How a trace is made, as shw3view's trace options say it. Make one with
 * SHW3_TRACE_OPTIONS_INIT, which also sets size, then set what differs. */
typedef struct shw3_trace_options {
    size_t size; /* sizeof(shw3_trace_options) */
    /* SHW3_TYPE_DETECT (1555 for a compound file, any other file 1550: the
     * trace hands the filter any file), SHW3_TYPE_PLAIN or _COMPOUND, as
     * shw3view --type */
    int type;
    int io;             /* nonzero: also the Read, Seek and Tell lines (--trace-io) */
    int answer_section; /* the answer at the end of each section, 0 or 1 (--answer-section) */
    int answer_object;  /* the answer at the end of each object, 0 or 1 (--answer-object) */
    /* Rounds (a section start and a read) before the trace stops, so that
     * a document that never ends still gives one (--max-rounds); 0: the
     * default, 1000000. */
    uint64_t max_rounds;
    /* Nonzero: what the filter's property-set readers do with a compound
     * file's two property sets instead of the read sequence
     * (--properties). */
    int properties;
} shw3_trace_options;

#define SHW3_TRACE_OPTIONS_INIT {sizeof(shw3_trace_options), SHW3_TYPE_DETECT, 0, 1, 0, 0, 0}

/* Hands write the call trace of the file, exactly as `shw3view --trace`
 * prints it for one file: a line for every call between host and filter
 * while the document is read the usual way (docs/trace-format.md), in
 * pieces as it is made (a trace can be far larger than memory). Gives
 * SHW3_OK; or SHW3_E_NOT_A_PRESENTATION, _NO_PRESENTATION_STREAM or
 * _REFUSED when the filter refused the file, its trace written all the
 * same (it shows what the filter did); SHW3_E_NOT_COMPOUND for property
 * sets of a file that is no compound file, and the open calls' errors for
 * a file that cannot be read, with nothing written; SHW3_E_WRITE_FAILED
 * when write stopped it (no more is made); SHW3_E_UNREADABLE when a read of
 * io failed; SHW3_E_BAD_ARGUMENT for options that are NULL, of a smaller
 * size, of another type or with answers other than 0 and 1. */
SHW3_HOST_API shw3_status shw3_trace_path(const shw3_filter* filter, const char* path,
                                          const shw3_trace_options* options, shw3_write_fn write, void* context);
SHW3_HOST_API shw3_status shw3_trace_memory(const shw3_filter* filter, const void* data, size_t size,
                                            const shw3_trace_options* options, shw3_write_fn write, void* context);
SHW3_HOST_API shw3_status shw3_trace_io(const shw3_filter* filter, const shw3_io* io,
                                        const shw3_trace_options* options, shw3_write_fn write, void* context);

#ifdef __cplusplus
}
#endif

#endif
