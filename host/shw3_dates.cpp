// shw3_dates.cpp: the civil calendar (proleptic Gregorian) from a count of
// days, and the three ways the host's inputs count time.
#include "shw3_dates.h"

#include <cmath>
#include <cstdio>

namespace shw3host {

namespace {

constexpr int64_t kDaysTo1970 = 134774;       // from 1601-01-01
constexpr uint64_t kDaysTo10000 = 3067671;    // from 1601-01-01 to 10000-01-01

}  // namespace

std::string isoFromSecondsSince1601(uint64_t seconds) {
    const int64_t day = static_cast<int64_t>(seconds / 86400) - kDaysTo1970;  // since 1970-01-01
    const uint64_t secondOfDay = seconds % 86400;
    // Years of 400 from 0000-03-01, so that the leap day ends a year.
    const int64_t z = day + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    if (y >= 0 && y <= 9999) {
        // The dates the inputs hold: written digit by digit, a formatted
        // print being most of the time of a property set's date.
        const auto two = [](char* at, uint64_t v) {
            at[0] = static_cast<char>('0' + v / 10);
            at[1] = static_cast<char>('0' + v % 10);
        };
        std::string out = "0000-00-00T00:00:00Z";
        two(out.data(), static_cast<uint64_t>(y / 100));
        two(out.data() + 2, static_cast<uint64_t>(y % 100));
        two(out.data() + 5, static_cast<uint64_t>(m));
        two(out.data() + 8, static_cast<uint64_t>(d));
        two(out.data() + 11, secondOfDay / 3600);
        two(out.data() + 14, secondOfDay / 60 % 60);
        two(out.data() + 17, secondOfDay % 60);
        return out;
    }
    char out[96];
    std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02llu:%02llu:%02lluZ", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<unsigned long long>(secondOfDay / 3600),
                  static_cast<unsigned long long>(secondOfDay / 60 % 60),
                  static_cast<unsigned long long>(secondOfDay % 60));
    return out;
}

std::optional<std::string> isoDateFromDays(double days) {
    if (!std::isfinite(days) || days < 0 || days >= static_cast<double>(kDaysTo10000)) return std::nullopt;
    const long long seconds = std::llround(days * 86400.0);
    // Rounding to the second can reach the next day, and past the last.
    if (static_cast<uint64_t>(seconds) / 86400 >= kDaysTo10000) return std::nullopt;
    return isoFromSecondsSince1601(static_cast<uint64_t>(seconds));
}

std::optional<std::string> isoFromFiletime(uint64_t units) {
    const uint64_t seconds = units / 10000000u;
    if (units == 0 || seconds / 86400 >= kDaysTo10000) return std::nullopt;
    return isoFromSecondsSince1601(seconds);
}

}  // namespace shw3host
