/* abi_rule_breaker.c: a library that breaks each rule the filter's outward
 * face keeps, for the check of that face: it lacks the routines, exports
 * its data object as a routine, exports a helper of its own, imports from
 * the runtime beyond what the filter may use, and holds writable data. */
#include <string.h>

static unsigned long calls;

__attribute__((visibility("default"))) void Shw3Id(void) {}

__attribute__((visibility("default"))) unsigned long breakerLength(const char* text) {
    ++calls;
    return strlen(text) + calls;
}
