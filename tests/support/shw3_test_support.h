// shw3_test_support.h: the loaded filter shared by the tests of one
// executable.
#pragma once

#include <gtest/gtest.h>

#include "shw3_loaded_filter.h"

namespace shw3test {

// The library built beside the tests, loaded once per test executable.
inline const shw3host::Filter& filter() { return loadedFilter(SHW3_FILTER_PATH); }

}  // namespace shw3test
