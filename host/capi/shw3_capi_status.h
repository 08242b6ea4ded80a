// shw3_capi_status.h: how the C interface answers: the status a host error
// gives, the message of this thread's last call, and entry points run so
// that no C++ exception crosses into a C caller.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "shw3_errors.h"
#include "shw3_host.h"

namespace shw3capi {

// The host's first codes are the C codes 1 to 11, in the same order; the
// later ones have numbers of their own.
constexpr shw3_status statusOf(shw3host::ErrorCode code) {
    using shw3host::ErrorCode;
    switch (code) {
        case ErrorCode::Changed: return SHW3_E_CHANGED;
        case ErrorCode::Resources: return SHW3_E_RESOURCES;
        case ErrorCode::Crashed: return SHW3_E_CRASHED;
        case ErrorCode::TimedOut: return SHW3_E_TIMED_OUT;
        case ErrorCode::TooMuchMemory: return SHW3_E_TOO_MUCH_MEMORY;
        case ErrorCode::NoMemory: return SHW3_E_NO_MEMORY;
        default: return static_cast<shw3_status>(static_cast<int>(code) + 1);
    }
}
static_assert(statusOf(shw3host::ErrorCode::Missing) == SHW3_E_MISSING);
static_assert(statusOf(shw3host::ErrorCode::Unreadable) == SHW3_E_UNREADABLE);
static_assert(statusOf(shw3host::ErrorCode::NotRegular) == SHW3_E_NOT_REGULAR);
static_assert(statusOf(shw3host::ErrorCode::NotAPresentation) == SHW3_E_NOT_A_PRESENTATION);
static_assert(statusOf(shw3host::ErrorCode::NoPresentationStream) == SHW3_E_NO_PRESENTATION_STREAM);
static_assert(statusOf(shw3host::ErrorCode::NotCompound) == SHW3_E_NOT_COMPOUND);
static_assert(statusOf(shw3host::ErrorCode::Damaged) == SHW3_E_DAMAGED);
static_assert(statusOf(shw3host::ErrorCode::TooLarge) == SHW3_E_TOO_LARGE);
static_assert(statusOf(shw3host::ErrorCode::Refused) == SHW3_E_REFUSED);
static_assert(statusOf(shw3host::ErrorCode::WriteFailed) == SHW3_E_WRITE_FAILED);
static_assert(statusOf(shw3host::ErrorCode::Usage) == SHW3_E_USAGE);
static_assert(statusOf(shw3host::ErrorCode::Changed) == SHW3_E_CHANGED);

// Keeps message as this thread's last (shw3_error_message) and answers
// status. Never allocates: recording may be what a shortage of memory
// leaves to do.
shw3_status record(shw3_status status, const char* message) noexcept;
shw3_status record(shw3_status status, const std::string& message) noexcept;
__attribute__((format(printf, 2, 3))) shw3_status recordf(shw3_status status, const char* format, ...) noexcept;
shw3_status succeeded() noexcept;
const char* lastMessage() noexcept;

// SHW3_OK for SHW3_TYPE_DETECT, _PLAIN and _COMPOUND; SHW3_E_BAD_ARGUMENT,
// recorded, for any other type.
shw3_status checkType(int type) noexcept;

// Runs body, turning any exception into a status.
template <typename Body>
shw3_status guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const shw3host::HostFailure& failure) {
        return record(statusOf(failure.error().code), failure.error().message);
    } catch (const std::bad_alloc&) {
        return record(SHW3_E_NO_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        std::string message = std::string("internal error: ") + e.what();
        return record(SHW3_E_INTERNAL, message.c_str());
    } catch (...) {
        return record(SHW3_E_INTERNAL, "internal error");
    }
}

}  // namespace shw3capi
