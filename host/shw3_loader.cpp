// shw3_loader.cpp: dlopen of the filter library, its routine table, and the
// typed calls through the table.
#include "shw3_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace shw3host {

namespace {

// Table entries carry no type, so Fn must be the signature that belongs to index. Nothing is
// checked at the call.
template <typename Fn>
Fn entryAs(const VwRoutine* table, int index) {
    return reinterpret_cast<Fn>(table[index]);
}

}  // namespace

std::unique_ptr<Filter> Filter::load(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a document;
    // RTLD_LOCAL keeps the filter's names from libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "cannot load the library";
        return nullptr;
    }
    std::unique_ptr<Filter> filter(new Filter());
    // Set before the checks below, so that each early return closes the library through the
    // destructor.
    filter->handle_ = handle;
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(handle, "VwGetRtns"));
    if (getRtns == nullptr) {
        *error = "the library has no VwGetRtns";
        return nullptr;
    }
    // Has to come before getInfo, which already calls through the table.
    getRtns(filter->table_, VW_VERSION_CURRENT);
    // A missing name is no failure: its slot stays null and symbol() reports it as absent.
    for (size_t i = 0; i < std::size(kNamedRoutines); ++i) filter->named_[i] = dlsym(handle, kNamedRoutines[i]);
    uint8_t answer[4] = {};
    uint32_t signature = 0;
    // The answer is read only after the routine returned 1. It goes through memcpy because a byte
    // array need not be aligned for a uint32_t.
    if (filter->getInfo(answer, VW_INFO_SIGNATURE) != 1 ||
        (std::memcpy(&signature, answer, sizeof signature), signature != VW_FILTER_SIGNATURE)) {
        *error = "the library is not a filter this host can drive (info item 12)";
        return nullptr;
    }
    return filter;
}

// An empty SHW3_FILTER counts as unset. Then the first existing candidate wins: for a program in
// /opt/x/bin, /opt/x/lib/libvs_shw3.so comes second.
std::string Filter::defaultPath() {
    if (const char* env = std::getenv("SHW3_FILTER"); env != nullptr && *env != '\0') return env;
    std::error_code ec;
    // The link gives the program's real place whatever the working directory; if it can't be read,
    // the bare name is used.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::filesystem::path dir = self.parent_path();
        for (const auto& candidate : {dir / "../filters/shw3/libvs_shw3.so", dir / "../lib/libvs_shw3.so",
                                      dir / "../lib/x86_64-linux-gnu/libvs_shw3.so", dir / "libvs_shw3.so"}) {
            if (std::filesystem::exists(candidate, ec)) return std::filesystem::weakly_canonical(candidate, ec).string();
        }
    }
    return "libvs_shw3.so";  // left to the dynamic loader's search path
}

// Pointers from table() and symbol() end with the library, and each ProcHandle must be gone
// before, since it frees through this filter.
Filter::~Filter() {
    if (handle_ != nullptr) dlclose(handle_);
}

int32_t Filter::streamOpen(HostFile file, int32_t type, Shw3FilterInfo* info, Shw3Proc* proc) const {
    return entryAs<VwStreamOpenFn>(table_, VW_RTN_STREAMOPEN)(file, type, nullptr, info, proc);
}
int32_t Filter::streamSection(HostFile file, Shw3Proc* proc) const {
    return entryAs<VwStreamSectionFn>(table_, VW_RTN_STREAMSECTION)(file, proc);
}
int32_t Filter::streamRead(HostFile file, Shw3Proc* proc) const {
    return entryAs<VwStreamReadFn>(table_, VW_RTN_STREAMREAD)(file, proc);
}
void Filter::streamClose(HostFile file, Shw3Proc* proc) const {
    entryAs<VwStreamCloseFn>(table_, VW_RTN_STREAMCLOSE)(file, proc);
}
void Filter::getData(void* buffer, Shw3Proc* proc) const {
    entryAs<VwGetDataFn>(table_, VW_RTN_GETDATA)(buffer, proc);
}
void Filter::setData(const void* buffer, Shw3Proc* proc) const {
    entryAs<VwSetDataFn>(table_, VW_RTN_SETDATA)(buffer, proc);
}
uint16_t Filter::getInfo(void* buffer, uint32_t item) const {
    return entryAs<VwGetInfoFn>(table_, VW_RTN_GETINFO)(buffer, item, nullptr);
}
Shw3Proc* Filter::allocProc() const { return entryAs<VwAllocProcFn>(table_, VW_RTN_ALLOCPROC)(); }
void Filter::freeProc(Shw3Proc* proc) const { entryAs<VwFreeProcFn>(table_, VW_RTN_FREEPROC)(proc); }
void Filter::localUp(Shw3Proc* proc) const {
    // Only gives the routine a place to write to; what it stores is dropped on return.
    void* scratch = nullptr;
    entryAs<VwLocalUpFn>(table_, VW_RTN_LOCALUP)(nullptr, &scratch, proc);
}
void Filter::setUser(void* user1, void* user2, Shw3Proc* proc) const {
    entryAs<VwSetUserFn>(table_, VW_RTN_SETUSER)(user1, user2, proc);
}
void Filter::setSoRtn(int32_t id, SORoutine routine, Shw3Proc* proc) const {
    entryAs<VwSetSoRtnFn>(table_, VW_RTN_SETSORTN)(id, routine, proc);
}

// The names looked up at load are answered without the dynamic loader, even when the answer is
// null; other names cost a dlsym on each call.
void* Filter::symbol(const char* name) const {
    for (size_t i = 0; i < std::size(kNamedRoutines); ++i) {
        if (std::strcmp(name, kNamedRoutines[i]) == 0) return named_[i];
    }
    return dlsym(handle_, name);
}

}  // namespace shw3host
