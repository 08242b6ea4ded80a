// shw3_test_support.h: the loaded filter shared by the tests of one
// executable, and small helpers for comparing traces.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "shw3_loader.h"

namespace shw3test {

// The library built beside the tests, loaded once per test executable.
inline const shw3host::Filter& filter() {
    static std::unique_ptr<shw3host::Filter> loaded = [] {
        std::string error;
        auto f = shw3host::Filter::load(SHW3_FILTER_PATH, &error);
        if (!f) {
            ADD_FAILURE() << "cannot load " << SHW3_FILTER_PATH << ": " << error;
            std::abort();
        }
        return f;
    }();
    return *loaded;
}

}  // namespace shw3test
