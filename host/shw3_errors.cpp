// shw3_errors.cpp: the codes of the host's errors as its outward face spells them.
#include "shw3_errors.h"

namespace shw3host {

// Turns an error code into its fixed outward spelling through one switch, returning string
// literals, so the pointer stays valid for the whole run and is not the caller's to free.
const char* errorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::Missing: return "missing";
        case ErrorCode::Unreadable: return "unreadable";
        case ErrorCode::NotRegular: return "not-regular";
        case ErrorCode::NotAPresentation: return "not-a-presentation";
        case ErrorCode::NoPresentationStream: return "no-presentation-stream";
        case ErrorCode::NotCompound: return "not-compound";
        case ErrorCode::Damaged: return "damaged";
        case ErrorCode::TooLarge: return "too-large";
        case ErrorCode::Refused: return "refused";
        case ErrorCode::WriteFailed: return "write-failed";
        case ErrorCode::Usage: return "usage";
        case ErrorCode::Changed: return "changed";
        case ErrorCode::Resources: return "resources";
        case ErrorCode::NoMemory: return "no-memory";
        case ErrorCode::Crashed: return "crashed";
        case ErrorCode::TimedOut: return "timed-out";
        // Also kLastErrorCode: a code added after this one needs its own case here and that
        // constant moved.
        case ErrorCode::TooMuchMemory: return "too-much-memory";
    }
    // Reached only by a value with no case, such as an integer cast past TooMuchMemory; the switch
    // has no default, so compilers can warn about an enumerator left out.
    return "unreadable";
}

}  // namespace shw3host
