// shw3_file_faults.cpp: whether a file's fault makes this call fail.
#include "shw3_file_object.h"

namespace shw3host {

bool FileObject::failsNow(FileOp op) {
    int call = ++calls_[static_cast<size_t>(op)];
    for (const Fault& fault : faults_) {
        if (fault.op == op && (fault.nth == 0 || fault.nth == call)) return true;
    }
    return false;
}

}  // namespace shw3host
