/* yardstick.c: the CPU-bound yardstick for batch speed-ups: UNITS units of
 * work of about a small document's cost each (hashing a buffer that stays
 * in the core's own cache), taken one at a time by THREADS threads. No
 * locks, no system calls, no shared writes but the counter that hands the
 * units out: what the cores give when nothing holds them back.
 *
 * Given a FOLDER, each unit also opens one of its files (in name order,
 * round and round), reads it whole into a buffer of the thread's and closes
 * it before hashing: what the cores give work that opens, reads and closes
 * a file a unit, as a batch of documents does.
 *
 *     yardstick THREADS UNITS [FOLDER]
 */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBufferSize = 16 * 1024, kPasses = 5 };

static atomic_long next_unit;
static long units;
static char** paths;  /* the folder's files, when one is given */
static long path_count;

static uint64_t unit_of_work(uint8_t* buffer, long unit) {
    uint64_t hash = 1469598103934665603ull ^ (uint64_t)unit;
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int i = 0; i < kBufferSize; ++i) {
            hash = (hash ^ buffer[i]) * 1099511628211ull;
            buffer[i] = (uint8_t)(hash >> 29);
        }
    }
    return hash;
}

/* The unit's file read whole into *file (grown as needed); its size. */
static uint64_t read_file(long unit, uint8_t** file, size_t* capacity) {
    int fd = open(paths[unit % path_count], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info;
    uint64_t done = 0;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        size_t size = (size_t)info.st_size;
        if (size > *capacity) {
            free(*file);
            *file = malloc(size);
            *capacity = *file != NULL ? size : 0;
        }
        while (done < size && *capacity >= size) {
            ssize_t n = pread(fd, *file + done, size - done, (off_t)done);
            if (n <= 0) break;
            done += (uint64_t)n;
        }
    }
    close(fd);
    return done;
}

static void* worker(void* out) {
    uint8_t* buffer = calloc(kBufferSize, 1);
    uint8_t* file = NULL;
    size_t capacity = 0;
    uint64_t sum = 0;
    for (long unit = atomic_fetch_add(&next_unit, 1); unit < units; unit = atomic_fetch_add(&next_unit, 1)) {
        if (path_count > 0) sum += read_file(unit, &file, &capacity);
        sum += unit_of_work(buffer, unit);
    }
    free(file);
    free(buffer);
    *(uint64_t*)out = sum;
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: yardstick THREADS UNITS [FOLDER]\n");
        return 2;
    }
    int threads = atoi(argv[1]);
    units = atol(argv[2]);
    if (threads < 1 || threads > 1024 || units < 0) return 2;
    if (argc == 4) {
        struct dirent** names = NULL;
        int n = scandir(argv[3], &names, NULL, alphasort);
        if (n < 0) {
            perror(argv[3]);
            return 1;
        }
        paths = calloc((size_t)n + 1, sizeof *paths);
        for (int i = 0; i < n; ++i) {
            if (names[i]->d_name[0] != '.') {
                size_t length = strlen(argv[3]) + strlen(names[i]->d_name) + 2;
                paths[path_count] = malloc(length);
                snprintf(paths[path_count++], length, "%s/%s", argv[3], names[i]->d_name);
            }
            free(names[i]);
        }
        free(names);
        if (path_count == 0) {
            fprintf(stderr, "yardstick: %s: no files\n", argv[3]);
            return 1;
        }
    }
    pthread_t* ids = calloc((size_t)threads, sizeof *ids);
    uint64_t* sums = calloc((size_t)threads, sizeof *sums);
    for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, worker, &sums[t]);
    uint64_t total = 0;
    for (int t = 0; t < threads; ++t) {
        pthread_join(ids[t], NULL);
        total += sums[t];
    }
    printf("%llu\n", (unsigned long long)total);
    free(ids);
    free(sums);
    for (long i = 0; i < path_count; ++i) free(paths[i]);
    free(paths);
    return 0;
}
