/* libgsf_props.c: the peer of `shw3view --properties`: libgsf's own reader
 * of property sets over the same files. For each compound file in FOLDER
 * (in name order), it opens the file as libgsf's documentation shows,
 * through a stdio input, opens the SummaryInformation and
 * DocumentSummaryInformation streams, and reads each into a metadata
 * object with gsf_doc_meta_data_read_from_msole. It prints the number of
 * files and properties read.
 *
 *     libgsf_props FOLDER
 */
#include <dirent.h>
#include <gsf/gsf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int is_file(const struct dirent* entry) { return entry->d_name[0] != '.'; }

static void quiet(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    (void)domain, (void)level, (void)message, (void)data;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: libgsf_props FOLDER\n");
        return 2;
    }
    gsf_init();
    g_log_set_default_handler(quiet, NULL);
    struct dirent** names = NULL;
    int n = scandir(argv[1], &names, is_file, alphasort);
    if (n < 0) {
        perror(argv[1]);
        return 1;
    }
    static const char* const streams[] = {"\005SummaryInformation", "\005DocumentSummaryInformation"};
    size_t files = 0, properties = 0;
    for (int i = 0; i < n; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", argv[1], names[i]->d_name);
        free(names[i]);
        GsfInput* input = gsf_input_stdio_new(path, NULL);
        if (input == NULL) continue;
        GsfInfile* infile = gsf_infile_msole_new(input, NULL);
        g_object_unref(input);
        if (infile == NULL) continue;
        ++files;
        for (size_t s = 0; s < 2; ++s) {
            GsfInput* stream = gsf_infile_child_by_name(infile, streams[s]);
            if (stream == NULL) continue;
            GsfDocMetaData* meta = gsf_doc_meta_data_new();
            GError* error = gsf_doc_meta_data_read_from_msole(meta, stream);
            if (error != NULL) g_error_free(error);
            properties += gsf_doc_meta_data_size(meta);
            g_object_unref(meta);
            g_object_unref(stream);
        }
        g_object_unref(infile);
    }
    free(names);
    printf("%zu files, %zu properties\n", files, properties);
    return 0;
}
