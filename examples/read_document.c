/* read_document.c: a document's contents through the host library's C
 * interface: its type, its properties, its metadata, its notes (UTF-8), its
 * slides with their objects, and what of it could not be read. Reads type
 * 1550 and 1555 alike; each object with the format its data is in. With
 * --json it prints each document's JSON object instead, one a line, as
 * shw3view --json does less the "file" member; with --text the notes' text
 * alone, as shw3view --text prints it for one file; with --trace the call
 * trace between host and filter, as shw3view --trace prints it for one
 * file. A failure is one line
 * on standard error; the exit code is shw3view's: 0 when every document was
 * read, 1 when one failed, 3 when all were read but some only in part.
 *
 *     read_document [--filter LIBRARY] [--json | --text | --trace] DOCUMENT...
 *
 * Build it with nothing but the installed package:
 *     cc read_document.c $(pkg-config --cflags --libs shw3) */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "shw3_host.h"

/* A text on one line: tabs, line ends and backslashes escaped. */
static void printEscaped(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\t') {
            fputs("\\t", stdout);
        } else if (c == '\n') {
            fputs("\\n", stdout);
        } else if (c == '\\') {
            fputs("\\\\", stdout);
        } else if ((unsigned char)c < 0x20) {
            printf("\\x%02x", (unsigned)(unsigned char)c);
        } else {
            putchar(c);
        }
    }
}

/* A date as ISO 8601 in UTC, to the second. */
static void printDate(int64_t seconds) {
    time_t t = (time_t)seconds;
    const struct tm* utc = gmtime(&t);
    char text[64];
    if (utc == NULL || strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc) == 0) {
        printf("(a date out of range)");
    } else {
        printf("%s", text);
    }
}

/* Any typed value: of a property or of the metadata. */
static void printValue(const shw3_value* v) {
    switch (v->type) {
        case SHW3_VALUE_STRING: printEscaped(v->string, v->length); break;
        case SHW3_VALUE_INTEGER: printf("%lld", (long long)v->integer); break;
        case SHW3_VALUE_UNSIGNED: printf("%llu", (unsigned long long)v->unsigned_integer); break;
        case SHW3_VALUE_REAL: printf("%.15g", v->real); break;
        case SHW3_VALUE_BOOLEAN: printf("%s", v->boolean ? "true" : "false"); break;
        case SHW3_VALUE_DATE: printDate(v->seconds); break;
        case SHW3_VALUE_LIST:
            putchar('[');
            for (size_t i = 0; i < v->element_count; ++i) {
                if (i > 0) printf(", ");
                printValue(&v->elements[i]);
            }
            putchar(']');
            break;
        case SHW3_VALUE_OTHER:
            printf("(%s", v->type_name);
            if (v->length != 0) {
                putchar(' ');
                printEscaped(v->string, v->length);
            }
            if (v->has_bytes) printf(", %llu bytes", (unsigned long long)v->bytes);
            if (v->has_integer) printf(" %lld", (long long)v->integer);
            putchar(')');
            break;
        default: printf("(no value)"); break;
    }
}

static void printProperty(const shw3_property* p) {
    const char* key = shw3_property_key(p);
    shw3_value value;
    if (key != NULL) {
        printf("property %s: ", key);
    } else {
        printf("user-defined ");
        printEscaped(shw3_property_name(p), strlen(shw3_property_name(p)));
        printf(": ");
    }
    if (shw3_property_value(p, &value) == SHW3_OK) printValue(&value);
    putchar('\n');
}

static void printMetadata(const shw3_document* doc) {
    for (size_t i = 0; i < shw3_document_metadata_count(doc); ++i) {
        shw3_metadata_entry entry;
        if (shw3_document_metadata(doc, i, &entry) != SHW3_OK) continue;
        printf("metadata %s: ", entry.key);
        printValue(&entry.value);
        putchar('\n');
    }
}

static void printSection(const shw3_section* s, int* notes) {
    if (shw3_section_kind_of(s) == SHW3_SECTION_NOTE) {
        size_t length = 0;
        const char* text = shw3_section_text(s, &length);
        printf("note %d: ", ++*notes);
        printEscaped(text, length);
        putchar('\n');
        return;
    }
    size_t count = shw3_section_object_count(s);
    printf("%s: %zu %s\n", shw3_section_name(s), count, count == 1 ? "object" : "objects");
    for (size_t j = 0; j < count; ++j) {
        const shw3_object* o = shw3_section_object(s, j);
        const char* stream = shw3_object_stream(o);
        const char* extension = NULL;
        const char* format = shw3_object_format(o, &extension, NULL) == SHW3_OK ? extension : shw3_error_message();
        printf("  object %zu: %s (%s), %lu bytes at %lu in %s%s%s\n", j + 1, shw3_object_kind(o), format,
               (unsigned long)shw3_object_length(o), (unsigned long)shw3_object_offset(o),
               *stream != '\0' ? "stream \"" : "the file itself", stream, *stream != '\0' ? "\"" : "");
    }
}

/* A JSON string: quotes, backslashes and control characters escaped. */
static void printJsonString(const char* text) {
    putchar('"');
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            printf("\\%c", c);
        } else if (c == '\n') {
            fputs("\\n", stdout);
        } else if (c == '\t') {
            fputs("\\t", stdout);
        } else if (c < 0x20) {
            printf("\\u%04x", c);
        } else {
            putchar(c);
        }
    }
    putchar('"');
}

enum mode { REPORT, JSON, TEXT, TRACE };

/* Hands a piece of the trace to standard output: 0 to go on. */
static int writeOut(void* context, const void* data, size_t size) {
    (void)context;
    return fwrite(data, 1, size, stdout) == size ? 0 : 1;
}

/* Prints one document; 0 when read whole, 3 in part, 1 when it failed. */
static int readOne(const shw3_filter* filter, const char* path, enum mode mode) {
    if (mode == TRACE) {
        /* Written as it is made; a file the filter refuses is traced too. */
        const shw3_trace_options options = SHW3_TRACE_OPTIONS_INIT;
        if (shw3_trace_path(filter, path, &options, writeOut, NULL) != SHW3_OK) {
            fprintf(stderr, "read_document: %s: %s\n", path, shw3_error_message());
            return 1;
        }
        return 0;
    }
    shw3_document* doc = NULL;
    shw3_status status = shw3_document_open_path(filter, path, SHW3_TYPE_DETECT, &doc);
    if (!SHW3_SUCCEEDED(status)) {
        fprintf(stderr, "read_document: %s: %s\n", path, shw3_error_message());
        if (mode == JSON) {
            printf("{\"error\":{\"code\":\"%s\",\"message\":", shw3_status_name(status));
            printJsonString(shw3_error_message());
            printf("}}\n");
        }
        return 1;
    }
    if (mode == JSON) {
        printf("%s\n", shw3_document_json(doc, NULL));
    } else if (mode == TEXT) {
        size_t length = 0;
        const char* text = shw3_document_text(doc, &length);
        fwrite(text, 1, length, stdout);
    } else {
        printf("%s: file type %d (%s)\n", path, shw3_document_type(doc), shw3_document_format(doc));
        for (size_t i = 0; i < shw3_document_property_count(doc); ++i) printProperty(shw3_document_property(doc, i));
        printMetadata(doc);
        int notes = 0;
        for (size_t i = 0; i < shw3_document_section_count(doc); ++i) printSection(shw3_document_section(doc, i), &notes);
    }
    /* Read, but only in part: each warning says what is missing. */
    for (size_t i = 0; i < shw3_document_warning_count(doc); ++i) {
        fprintf(stderr, "read_document: %s: warning: %s\n", path, shw3_document_warning(doc, i));
    }
    shw3_document_close(doc);
    return status == SHW3_PARTIAL ? 3 : 0;
}

int main(int argc, char** argv) {
    const char* library = NULL;
    enum mode mode = REPORT;
    int first = 1;
    if (first + 1 < argc && strcmp(argv[first], "--filter") == 0) {
        library = argv[first + 1];
        first += 2;
    }
    if (first < argc && strcmp(argv[first], "--json") == 0) {
        mode = JSON;
        ++first;
    } else if (first < argc && strcmp(argv[first], "--text") == 0) {
        mode = TEXT;
        ++first;
    } else if (first < argc && strcmp(argv[first], "--trace") == 0) {
        mode = TRACE;
        ++first;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: read_document [--filter LIBRARY] [--json | --text | --trace] DOCUMENT...\n");
        return 2;
    }
    if (!SHW3_VERSION_CHECK()) {
        fprintf(stderr, "read_document: libshw3 %s cannot serve a program built for %s\n", shw3_version(),
                SHW3_VERSION);
        return 1;
    }

    shw3_filter* filter = NULL;
    if (shw3_filter_load(library, &filter) != SHW3_OK) {
        fprintf(stderr, "read_document: %s\n", shw3_error_message());
        return 1;
    }
    int failed = 0, partly = 0;
    for (int i = first; i < argc; ++i) {
        int result = readOne(filter, argv[i], mode);
        failed |= result == 1;
        partly |= result == 3;
    }
    shw3_filter_free(filter);
    return failed ? 1 : partly ? 3 : 0;
}
