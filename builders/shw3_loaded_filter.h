// shw3_loaded_filter.h: filter libraries loaded once per path for the whole
// of a test, fuzz or benchmark program, which cannot run without them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "shw3_loader.h"

namespace shw3test {

// The library at path, loaded on first use and kept until the program
// ends; each path is its own library. A library that cannot be loaded is an
// exception (a failed test), tried again on the next call.
inline const shw3host::Filter& loadedFilter(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<shw3host::Filter>, std::less<>> loaded;
    std::lock_guard lock(mutex);
    auto it = loaded.find(path);
    if (it == loaded.end()) {
        std::string error;
        std::unique_ptr<shw3host::Filter> filter = shw3host::Filter::load(path, &error);
        if (!filter) throw std::runtime_error("cannot load " + path + ": " + error);
        it = loaded.emplace(path, std::move(filter)).first;
    }
    return *it->second;
}

}  // namespace shw3test
