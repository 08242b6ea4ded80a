// shw3_capi_test_support.h: owners of the C interface's handles, so that a
// failed expectation leaks nothing, and the filter the C interface tests
// load once for the whole program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "shw3_host.h"

namespace shw3test {

struct FilterFree {
    void operator()(shw3_filter* f) const { shw3_filter_free(f); }
};
struct DocumentClose {
    void operator()(shw3_document* d) const { shw3_document_close(d); }
};
using FilterPtr = std::unique_ptr<shw3_filter, FilterFree>;
using DocumentPtr = std::unique_ptr<shw3_document, DocumentClose>;

// The filter of the build, through the C interface; a program that cannot
// load it cannot test anything, so it stops there.
inline const shw3_filter* capiFilter() {
    static FilterPtr loaded = [] {
        shw3_filter* f = nullptr;
        if (shw3_filter_load(SHW3_FILTER_PATH, &f) != SHW3_OK) {
            ADD_FAILURE() << shw3_error_message();
            std::abort();
        }
        return FilterPtr(f);
    }();
    return loaded.get();
}

}  // namespace shw3test
