/* read_document.c: a document's contents through the host library's C
 * interface: its type, its properties, its notes (UTF-8) and its slides
 * with their objects. Reads type 1550 and 1555 alike; a failure is one line
 * on standard error and exit code 1.
 *
 *     read_document [--filter LIBRARY] DOCUMENT
 *
 * Build it with nothing but the installed package:
 *     cc read_document.c $(pkg-config --cflags --libs shw3) */
#include <stdio.h>
#include <string.h>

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

static void printProperty(const shw3_property* p) {
    const char* key = shw3_property_key(p);
    size_t length = 0;
    const char* text;
    if (key != NULL) {
        printf("property %s: ", key);
    } else {
        printf("user-defined ");
        printEscaped(shw3_property_name(p), strlen(shw3_property_name(p)));
        printf(": ");
    }
    switch (shw3_property_type(p)) {
        case SHW3_VALUE_STRING:
            text = shw3_property_string(p, &length);
            printEscaped(text, length);
            break;
        case SHW3_VALUE_INTEGER: printf("%ld", (long)shw3_property_integer(p)); break;
        case SHW3_VALUE_REAL: printf("%.15g", shw3_property_real(p)); break;
        case SHW3_VALUE_BOOLEAN: printf("%s", shw3_property_boolean(p) ? "true" : "false"); break;
        case SHW3_VALUE_DATE:
            text = shw3_property_date(p);
            printf("%s", text != NULL ? text : "(a date out of range)");
            break;
        case SHW3_VALUE_NONE: printf("(no value)"); break;
    }
    putchar('\n');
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
        printf("  object %zu: %s, %lu bytes at %lu in %s%s%s\n", j + 1, shw3_object_kind(o),
               (unsigned long)shw3_object_length(o), (unsigned long)shw3_object_offset(o),
               *stream != '\0' ? "stream \"" : "the file itself", stream, *stream != '\0' ? "\"" : "");
    }
}

int main(int argc, char** argv) {
    const char* library = NULL;
    const char* path = NULL;
    if (argc == 4 && strcmp(argv[1], "--filter") == 0) {
        library = argv[2];
        path = argv[3];
    } else if (argc == 2) {
        path = argv[1];
    } else {
        fprintf(stderr, "usage: read_document [--filter LIBRARY] DOCUMENT\n");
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
    shw3_document* doc = NULL;
    if (shw3_document_open_path(filter, path, SHW3_TYPE_DETECT, &doc) != SHW3_OK) {
        fprintf(stderr, "read_document: %s: %s\n", path, shw3_error_message());
        shw3_filter_free(filter);
        return 1;
    }
    printf("%s: file type %d (%s)\n", path, shw3_document_type(doc), shw3_document_format(doc));
    for (size_t i = 0; i < shw3_document_property_count(doc); ++i) printProperty(shw3_document_property(doc, i));
    int notes = 0;
    for (size_t i = 0; i < shw3_document_section_count(doc); ++i) printSection(shw3_document_section(doc, i), &notes);
    shw3_document_close(doc);
    shw3_filter_free(filter);
    return 0;
}
