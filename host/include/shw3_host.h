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
 * closed. A document no longer needs its filter once opened.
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
#define SHW3_VERSION_MINOR 1
#define SHW3_VERSION_PATCH 0
#define SHW3_VERSION "0.1.0"
#define SHW3_VERSION_NUMBER (SHW3_VERSION_MAJOR * 10000 + SHW3_VERSION_MINOR * 100 + SHW3_VERSION_PATCH)

/* The library's own version, as SHW3_VERSION and SHW3_VERSION_NUMBER. */
SHW3_HOST_API const char* shw3_version(void);
SHW3_HOST_API int shw3_version_number(void);
/* Nonzero when the library serves a program built with the header of
 * version `built`: the same major version (and, while it is 0, the same
 * minor one), and no older than it. */
SHW3_HOST_API int shw3_version_compatible(int built);
/* Nonzero when the library serves this program; check it first. */
#define SHW3_VERSION_CHECK() shw3_version_compatible(SHW3_VERSION_NUMBER)

/* ---- errors */

/* The codes from 1 to 11 and 16 to 20 are the host's own and keep their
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
    SHW3_E_CHANGED = 16,                /* the file shrank or changed while it was read */
    SHW3_E_RESOURCES = 17,              /* a passing shortage (descriptors, ...): a later try may succeed */
    SHW3_E_CRASHED = 18,                /* the process that read it died (the inspector's --isolate) */
    SHW3_E_TIMED_OUT = 19,              /* its reading took longer than allowed */
    SHW3_E_TOO_MUCH_MEMORY = 20         /* its reading took more memory than allowed */
} shw3_status;

/* Why the last call of this thread that returned a status failed ("" after
 * a call that succeeded). Valid until the thread's next such call. */
SHW3_HOST_API const char* shw3_error_message(void);
/* "ok", "missing", "not-a-presentation", ..., "bad-argument", "no-memory",
 * "cannot-load-filter", "internal", "changed", "resources", "crashed",
 * "timed-out", "too-much-memory"; "unknown" for any other number. */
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
 * it as). On success *document is the document; on failure it is NULL. */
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

#ifdef __cplusplus
}
#endif

#endif
