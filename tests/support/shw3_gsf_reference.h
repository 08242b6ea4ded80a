// shw3_gsf_reference.h: the root streams of a compound file as libgsf reads
// them and as the host's own reader does, for the tests and checks that
// hold one against the other. libgsf is linked here, as a reference only:
// the host never loads it for compound files.
#pragma once

#include <gsf/gsf.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shw3_compound.h"

namespace shw3test {

// The streams at the root by name, and the names of the storages there.
struct RootListing {
    std::map<std::string, std::vector<uint8_t>> streams;
    std::vector<std::string> storages;
    // Streams whose bytes libgsf lists but cannot read (a damaged chain):
    // empty in streams.
    std::vector<std::string> unreadable;
    bool operator==(const RootListing&) const = default;
};

// What libgsf reads at the root of bytes; nothing when it refuses them.
inline std::optional<RootListing> gsfRoot(const std::vector<uint8_t>& bytes) {
    static const bool started = [] {
        gsf_init();
        return true;
    }();
    (void)started;
    GsfInput* input = gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE);
    if (input == nullptr) return std::nullopt;
    GError* error = nullptr;
    GsfInfile* infile = gsf_infile_msole_new(input, &error);
    g_object_unref(input);
    if (infile == nullptr) {
        if (error != nullptr) g_error_free(error);
        return std::nullopt;
    }
    RootListing listing;
    const int n = gsf_infile_num_children(infile);
    for (int i = 0; i < n; ++i) {
        const char* name = gsf_infile_name_by_index(infile, i);
        GsfInput* child = gsf_infile_child_by_index(infile, i);
        if (name == nullptr || child == nullptr) {
            if (child != nullptr) g_object_unref(child);
            continue;
        }
        if (gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
            listing.storages.emplace_back(name);
        } else {
            std::vector<uint8_t> data(static_cast<size_t>(gsf_input_size(child)));
            if (!data.empty() && gsf_input_read(child, data.size(), data.data()) == nullptr) {
                data.clear();
                listing.unreadable.emplace_back(name);
            }
            listing.streams.emplace(name, std::move(data));
        }
        g_object_unref(child);
    }
    g_object_unref(infile);
    std::sort(listing.storages.begin(), listing.storages.end());
    return listing;
}

// What the host's reader reads at the root of bytes; nothing when it
// refuses them. Storages are the root's entries that open as no stream.
inline std::optional<RootListing> ourRoot(const std::vector<uint8_t>& bytes) {
    std::string error;
    auto file = shw3host::CompoundFile::open(std::make_shared<const std::vector<uint8_t>>(bytes), &error);
    if (!file) return std::nullopt;
    RootListing listing;
    for (const std::string& name : file->rootNames()) {
        std::unique_ptr<shw3host::FileObject> stream = file->openStream(name);
        if (!stream) {
            listing.storages.push_back(name);
            continue;
        }
        std::vector<uint8_t> data(static_cast<size_t>(stream->size()));
        uint32_t count = 0;
        size_t done = 0;
        while (done < data.size() &&
               stream->read(data.data() + done, static_cast<uint32_t>(std::min<size_t>(data.size() - done, 1 << 20)),
                            &count) == 0 &&
               count > 0) {
            done += count;
        }
        data.resize(done);
        listing.streams.emplace(name, std::move(data));
    }
    std::sort(listing.storages.begin(), listing.storages.end());
    return listing;
}

}  // namespace shw3test
