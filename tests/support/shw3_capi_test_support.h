// shw3_capi_test_support.h: owners of the C interface's handles, so that a
// failed expectation leaks nothing, the filter the C interface tests load
// once for the whole program, and a caller's source of bytes (shw3_io).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

// A source over bytes that counts what it gives and can be made to fail.
struct Source {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
    uint64_t given = 0;
    bool sizeKnown = true;
    int64_t failReadAfter = -1;  // bytes; -1: never
    bool failSeek = false;

    shw3_io io() {
        shw3_io io{};
        io.user = this;
        io.read = [](void* user, void* buffer, size_t size) -> int64_t {
            auto* s = static_cast<Source*>(user);
            if (s->failReadAfter >= 0 && s->given >= static_cast<uint64_t>(s->failReadAfter)) return -1;
            if (s->at >= s->bytes.size()) return 0;
            // Short reads, as pipes and sockets give them.
            const size_t n = std::min<size_t>({size, s->bytes.size() - s->at, 100});
            std::memcpy(buffer, s->bytes.data() + s->at, n);
            s->at += n;
            s->given += n;
            return static_cast<int64_t>(n);
        };
        io.seek = [](void* user, uint64_t offset) {
            auto* s = static_cast<Source*>(user);
            if (s->failSeek) return -1;
            s->at = offset;
            return 0;
        };
        io.size = [](void* user) -> int64_t {
            auto* s = static_cast<Source*>(user);
            return s->sizeKnown ? static_cast<int64_t>(s->bytes.size()) : -1;
        };
        return io;
    }
};

}  // namespace shw3test
