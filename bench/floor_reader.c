/* floor_reader.c: the floor of reading one document, for the benchmark's
 * floor ratios: the work no host can avoid. It reads the document's bytes
 * from disk once, then hands the filter's worth of bytes over again in
 * the filter's read sizes (copies from memory, as the host's refills are)
 * and makes as many indirect calls as cross between host and filter
 * (section and read calls, output routines, file operations), all through
 * a table the compiler cannot see through. The counts come from the
 * document's call trace.
 *
 *     floor_reader FILE CALLS READS BYTES
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef struct {
    const uint8_t* data;
    uint64_t size;
    uint64_t position;
    uint8_t buffer[64 * 1024];
    uint64_t sum;
} Reader;

static void take_bytes(Reader* r, uint32_t length) {
    if (length > sizeof r->buffer) length = sizeof r->buffer;
    if (r->position + length > r->size) r->position = 0;
    uint32_t n = r->size < length ? (uint32_t)r->size : length;
    memcpy(r->buffer, r->data + r->position, n);
    r->position += n;
    r->sum += r->buffer[n / 2];
}

static void take_call(Reader* r, uint32_t value) { r->sum += value; }

typedef void (*Routine)(Reader*, uint32_t);
/* volatile: every call is an indirect one, as through the filter's tables. */
static Routine volatile routines[2] = {take_call, take_bytes};

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: floor_reader FILE CALLS READS BYTES\n");
        return 2;
    }
    uint64_t calls = strtoull(argv[2], NULL, 10);
    uint64_t reads = strtoull(argv[3], NULL, 10);
    uint64_t bytes = strtoull(argv[4], NULL, 10);
    int fd = open(argv[1], O_RDONLY);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        perror(argv[1]);
        return 1;
    }
    static Reader reader;
    reader.size = (uint64_t)info.st_size;
    uint8_t* data = malloc(reader.size + 1);
    uint64_t done = 0;
    while (done < reader.size) {
        ssize_t n = read(fd, data + done, reader.size - done);
        if (n <= 0) break;
        done += (uint64_t)n;
    }
    close(fd);
    reader.data = data;
    /* The reads spread evenly among the other calls, at the filter's mean size. */
    uint32_t length = reads > 0 ? (uint32_t)(bytes / reads) : 0;
    uint64_t every = reads > 0 ? calls / reads : 0;
    uint64_t done_reads = 0;
    for (uint64_t i = 0; i < calls; ++i) {
        if (every > 0 && i % every == 0 && done_reads < reads) {
            routines[1](&reader, length);
            ++done_reads;
        } else {
            routines[0](&reader, (uint32_t)i);
        }
    }
    printf("%llu\n", (unsigned long long)reader.sum);
    free(data);
    return 0;
}
