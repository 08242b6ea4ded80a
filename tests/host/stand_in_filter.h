/* stand_in_filter.h: what every stand-in filter of the tests answers alike:
 * the filter information item the host checks at load. */
#ifndef SHW3_TESTS_STAND_IN_FILTER_H
#define SHW3_TESTS_STAND_IN_FILTER_H

#include <stdint.h>
#include <string.h>

#include "shw3_vw.h"

/* VwGetInfo: the signature, nothing else. */
static uint16_t standInGetInfo(void* buffer, uint32_t item, void* unused) {
    (void)unused;
    if (item == VW_INFO_SIGNATURE) {
        uint32_t signature = VW_FILTER_SIGNATURE;
        memcpy(buffer, &signature, sizeof signature);
        return 1;
    }
    return 0;
}

#endif
