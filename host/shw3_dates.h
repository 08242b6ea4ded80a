// shw3_dates.h: dates of the property sets and of compound files written as
// ISO 8601 in UTC ("2000-01-01T00:00:00Z"), to the second, over the years
// 1601 to 9999 that both count from and reach. One calendar conversion for
// every output, so that a date reads the same wherever it appears.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace shw3host {

// Seconds since 1601-01-01 00:00:00 UTC, of a date before the year 10000.
std::string isoFromSecondsSince1601(uint64_t seconds);

// A count of days since 1601-01-01 (the fraction the time of day); nothing
// when it lies outside the years 1601 to 9999 or is not a number.
std::optional<std::string> isoDateFromDays(double days);

// A FILETIME (100 ns units since 1601-01-01); nothing for 0, which writers
// leave where no time was recorded, or a time past the year 9999.
std::optional<std::string> isoFromFiletime(uint64_t units);

}  // namespace shw3host
