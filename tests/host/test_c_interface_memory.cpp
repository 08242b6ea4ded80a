// test_c_interface_memory.cpp: the C interface when memory runs out. This
// executable replaces operator new so that the nth allocation of the calling
// thread fails; every call is made to fail at each of its allocations in
// turn, and must then answer SHW3_E_NO_MEMORY, leave nothing behind (the
// sanitizer build checks for leaks) and work again at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "shw3_host.h"

namespace {

// Allocations of this thread left before one fails; negative: none fails.
thread_local long allocationsLeft = -1;

void* allocate(std::size_t size) {
    if (allocationsLeft == 0) {
        allocationsLeft = -1;  // one failure per armed call
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0) --allocationsLeft;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every form, so that each allocation and its release meet the same pair.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs call with its nth allocation failing, for n = 0, 1, ... until it
// succeeds; every failed run must have said SHW3_E_NO_MEMORY. The number of
// runs that failed.
template <typename Call>
long failEachAllocation(Call call) {
    for (long n = 0;; ++n) {
        allocationsLeft = n;
        shw3_status status = call();
        const bool failed = allocationsLeft == -1 && status != SHW3_OK;
        allocationsLeft = -1;
        if (status == SHW3_OK) return n;
        EXPECT_TRUE(failed) << "allocation " << n << ": " << shw3_status_name(status) << ": " << shw3_error_message();
        EXPECT_EQ(status, SHW3_E_NO_MEMORY) << "allocation " << n << ": " << shw3_error_message();
        EXPECT_STREQ(shw3_error_message(), "out of memory");
        if (status != SHW3_E_NO_MEMORY) return n;
    }
}

TEST(CInterfaceMemory, EveryAllocationOfLoadingAndReadingMayFail) {
    shw3_filter* filter = nullptr;
    EXPECT_GT(failEachAllocation([&] { return shw3_filter_load(SHW3_FILTER_PATH, &filter); }), 0);
    ASSERT_NE(filter, nullptr);

    for (const char* name : {"deck.shw", "plain.shw"}) {
        const std::string path = std::string(SHW3_BINARY_DIR "/samples/") + name;
        const std::vector<uint8_t> bytes = fileBytes(path);
        shw3_document* doc = nullptr;
        EXPECT_GT(failEachAllocation([&] {
                      return shw3_document_open_memory(filter, bytes.data(), bytes.size(), SHW3_TYPE_DETECT, &doc);
                  }),
                  0)
            << name;
        ASSERT_NE(doc, nullptr);
        shw3_document_close(doc);
        EXPECT_GT(failEachAllocation([&] {
                      return shw3_document_open_path(filter, path.c_str(), SHW3_TYPE_DETECT, &doc);
                  }),
                  0)
            << name;
        ASSERT_NE(doc, nullptr);
        // The data of the first object, copied while memory runs out.
        for (size_t i = 0; i < shw3_document_section_count(doc); ++i) {
            const shw3_section* s = shw3_document_section(doc, i);
            if (shw3_section_object_count(s) == 0) continue;
            const shw3_object* o = shw3_section_object(s, 0);
            std::vector<uint8_t> data(shw3_object_length(o));
            failEachAllocation([&] { return shw3_object_read(o, data.data(), data.size()); });
            const char* extension = nullptr;
            failEachAllocation([&] { return shw3_object_format(o, &extension, nullptr); });
            EXPECT_STREQ(extension, "bin");
            break;
        }
        // The JSON and the text are not made while memory runs out, and are
        // made whole once it no longer does (a failed make is tried again,
        // never waited on).
        auto madeWhileMemoryRunsOut = [&](const char* (*get)(const shw3_document*, size_t*)) {
            for (long n = 0;; ++n) {
                allocationsLeft = n;
                size_t length = 0;
                const char* made = get(doc, &length);
                allocationsLeft = -1;
                if (made != nullptr) return std::string(made, length);
                EXPECT_EQ(length, 0u);
            }
        };
        const std::string text = madeWhileMemoryRunsOut(shw3_document_text);
        EXPECT_EQ(text.rfind(shw3_section_text(shw3_document_section(doc, 0), nullptr), 0), 0u) << name << ": " << text;
        const std::string json = madeWhileMemoryRunsOut(shw3_document_json);
        EXPECT_EQ(json.rfind("{\"fileType\":", 0), 0u) << name << ": " << json;
        shw3_document_close(doc);
    }
    const std::string deck = SHW3_BINARY_DIR "/samples/deck.shw";
    shw3_document* sets = nullptr;
    EXPECT_GT(failEachAllocation([&] { return shw3_property_sets_open_path(filter, deck.c_str(), &sets); }), 0);
    EXPECT_GT(shw3_document_property_count(sets), 0u);
    shw3_document_close(sets);
    shw3_filter_free(filter);
}

}  // namespace
