// shw3_capi_handles.cpp: the list of live filters and documents.
#include "shw3_capi_handles.h"

namespace shw3capi {

// Never destroyed: a program may close handles while it exits.
LiveHandles& liveHandles() {
    static LiveHandles* live = new LiveHandles;
    return *live;
}

bool isFilter(const shw3_filter* f) {
    return f != nullptr && liveHandles().contains(f, kFilterMark) && f->mark == kFilterMark;
}
bool isDocument(const shw3_document* d) {
    return d != nullptr && liveHandles().contains(d, kDocumentMark) && d->mark == kDocumentMark;
}

}  // namespace shw3capi
