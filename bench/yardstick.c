/* yardstick.c: the CPU-bound yardstick for batch speed-ups: UNITS units of
 * work of about a small document's cost each (hashing a buffer that stays
 * in the core's own cache), taken one at a time by THREADS threads. No
 * locks, no system calls, no shared writes but the counter that hands the
 * units out: what the cores give when nothing holds them back.
 *
 *     yardstick THREADS UNITS
 */
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kBufferSize = 16 * 1024, kPasses = 5 };

static atomic_long next_unit;
static long units;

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

static void* worker(void* out) {
    uint8_t* buffer = calloc(kBufferSize, 1);
    uint64_t sum = 0;
    for (long unit = atomic_fetch_add(&next_unit, 1); unit < units; unit = atomic_fetch_add(&next_unit, 1)) {
        sum += unit_of_work(buffer, unit);
    }
    free(buffer);
    *(uint64_t*)out = sum;
    return NULL;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: yardstick THREADS UNITS\n");
        return 2;
    }
    int threads = atoi(argv[1]);
    units = atol(argv[2]);
    if (threads < 1 || threads > 1024 || units < 0) return 2;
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
    return 0;
}
