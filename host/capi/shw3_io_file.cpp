// shw3_io_file.cpp: the file object over a caller's read, seek and size
// callbacks, and the choice between reading through them and reading the
// source whole.
#include "shw3_io_file.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "shw3_compound.h"
#include "shw3_files.h"

namespace shw3capi {

namespace {

using shw3host::ErrorCode;
using shw3host::OpenedInput;

OpenedInput failure(ErrorCode code, std::string message) {
    OpenedInput input;
    input.error = {code, std::move(message)};
    return input;
}

// Reads into buffer until size bytes came or the source ended: the count,
// or -1 when a read failed.
int64_t readFully(const shw3_io& io, uint8_t* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const int64_t n = io.read(io.user, buffer + got, size - got);
        if (n < 0 || static_cast<uint64_t>(n) > size - got) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(got);
}

// The caller's source as the filter reads a file: the position is ours,
// and the source is moved only when a read starts elsewhere than the last
// one ended.
class IoFile final : public shw3host::FileObject {
public:
    IoFile(const shw3_io& io, uint64_t size, std::shared_ptr<std::atomic<bool>> failed)
        : io_(io), size_(size), failed_(std::move(failed)) {}

    int32_t read(void* buffer, uint32_t size, uint32_t* count) override {
        *count = 0;
        if (position_ >= size_ || size == 0) return 0;
        const auto want = static_cast<size_t>(std::min<uint64_t>(size, size_ - position_));
        if (position_ != sourcePosition_) {
            if (io_.seek(io_.user, position_) != 0) return fail();
            sourcePosition_ = position_;
        }
        const int64_t got = readFully(io_, static_cast<uint8_t*>(buffer), want);
        if (got < 0) return fail();
        position_ += static_cast<uint64_t>(got);
        sourcePosition_ = position_;
        *count = static_cast<uint32_t>(got);
        return 0;
    }

    int32_t seek(uint32_t origin, uint32_t offset) override {
        int64_t base = 0;
        if (origin == SHW3_SEEK_SET) {
            position_ = offset;
            return 0;
        }
        if (origin == SHW3_SEEK_CUR) base = static_cast<int64_t>(position_);
        else if (origin == SHW3_SEEK_END) base = static_cast<int64_t>(size_);
        else return -1;
        const int64_t to = base + static_cast<int32_t>(offset);
        if (to < 0) return -1;
        position_ = static_cast<uint64_t>(to);
        return 0;
    }

    int32_t tell(uint32_t* position) override {
        if (position_ > UINT32_MAX) return -1;
        *position = static_cast<uint32_t>(position_);
        return 0;
    }

    uint64_t size() override { return size_; }

private:
    int32_t fail() {
        sourcePosition_ = kUnknown;
        failed_->store(true);
        return -1;
    }

    static constexpr uint64_t kUnknown = std::numeric_limits<uint64_t>::max();
    shw3_io io_;
    uint64_t size_;
    std::shared_ptr<std::atomic<bool>> failed_;
    uint64_t position_ = 0;
    uint64_t sourcePosition_ = kUnknown;
};

OpenedInput readWhole(const shw3_io& io) {
    if (io.seek(io.user, 0) != 0) return failure(ErrorCode::Unreadable, "unreadable (the source cannot seek)");
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    uint8_t buffer[64 * 1024];
    for (;;) {
        const int64_t n = readFully(io, buffer, sizeof buffer);
        if (n < 0) return failure(ErrorCode::Unreadable, "unreadable (the source failed a read)");
        bytes->insert(bytes->end(), buffer, buffer + n);
        if (static_cast<size_t>(n) < sizeof buffer) break;
    }
    return shw3host::openDocumentBytes(std::move(bytes));
}

}  // namespace

IoInput openDocumentIo(const shw3_io& io) {
    auto failed = std::make_shared<std::atomic<bool>>(false);
    IoInput out{{}, failed};
    const int64_t size = io.size(io.user);
    if (size < 0) {
        out.input = readWhole(io);
        return out;
    }
    uint8_t head[sizeof shw3host::kCompoundSignature] = {};
    if (io.seek(io.user, 0) != 0) {
        out.input = failure(ErrorCode::Unreadable, "unreadable (the source cannot seek)");
        return out;
    }
    const int64_t got = readFully(io, head, sizeof head);
    if (got < 0) {
        out.input = failure(ErrorCode::Unreadable, "unreadable (the source failed a read)");
        return out;
    }
    // A compound file's directory may point anywhere: it is read from memory.
    if (got == static_cast<int64_t>(sizeof head) && std::memcmp(head, shw3host::kCompoundSignature, sizeof head) == 0) {
        out.input = readWhole(io);
        return out;
    }
    out.input.file = std::make_unique<IoFile>(io, static_cast<uint64_t>(size), std::move(failed));
    return out;
}

}  // namespace shw3capi
