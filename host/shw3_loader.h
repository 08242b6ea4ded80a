// shw3_loader.h: loading the filter library and calling it through its
// routine table, as a real host does. Exported names are looked up only for
// VwGetRtns and for the property-set readers that stand in no table entry.
#pragma once

#include <iterator>
#include <memory>
#include <string>

#include "shw3.h"

namespace shw3host {

class Filter {
public:
    // Loads the library at path; nullptr with *error set when it cannot be
    // loaded, lacks VwGetRtns, or answers info item 12 with another value.
    static std::unique_ptr<Filter> load(const std::string& path, std::string* error);
    // The library beside the running program (../filters/shw3 in the build
    // tree, ../lib after install), or $SHW3_FILTER when set.
    static std::string defaultPath();

    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // The routine table as filled for interface version 29.
    const VwRoutine* table() const { return table_; }

    int32_t streamOpen(HostFile file, int32_t type, Shw3FilterInfo* info, Shw3Proc* proc) const;
    int32_t streamSection(HostFile file, Shw3Proc* proc) const;
    int32_t streamRead(HostFile file, Shw3Proc* proc) const;
    void streamClose(HostFile file, Shw3Proc* proc) const;
    void getData(void* buffer, Shw3Proc* proc) const;
    void setData(const void* buffer, Shw3Proc* proc) const;
    uint16_t getInfo(void* buffer, uint32_t item) const;
    Shw3Proc* allocProc() const;
    void freeProc(Shw3Proc* proc) const;
    void localUp(Shw3Proc* proc) const;
    void setUser(void* user1, void* user2, Shw3Proc* proc) const;
    void setSoRtn(int32_t id, SORoutine routine, Shw3Proc* proc) const;

    // An exported routine by name (the property-set readers); null if absent.
    void* symbol(const char* name) const;

    // The routines hosts call by name for every document, looked up once at
    // load: each lookup takes the dynamic loader's lock, which every thread
    // shares with the libraries loaded while others read (iconv's modules).
    static constexpr const char* kNamedRoutines[] = {"SUMHandleSummaryInformation",
                                                     "SUMHandleDocumentSummaryInformation"};

private:
    Filter() = default;
    void* handle_ = nullptr;
    VwRoutine table_[VW_RTN_COUNT] = {};
    void* named_[std::size(kNamedRoutines)] = {};
};

// Owns a Shw3Proc of a loaded filter.
class ProcHandle {
public:
    explicit ProcHandle(const Filter& filter) : filter_(&filter), proc_(filter.allocProc()) {}
    ~ProcHandle() {
        if (proc_ != nullptr) filter_->freeProc(proc_);
    }
    ProcHandle(const ProcHandle&) = delete;
    ProcHandle& operator=(const ProcHandle&) = delete;
    Shw3Proc* get() const { return proc_; }

private:
    const Filter* filter_;
    Shw3Proc* proc_;
};

}  // namespace shw3host
