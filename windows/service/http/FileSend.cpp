// The thread-local offer between a file reply's content provider and the connection's stream.
#include "http/FileSend.h"

namespace tervalo::service {

namespace {
thread_local int activeScopes = 0;
thread_local const FileStretch* offered = nullptr;
} // namespace

FileSendScope::FileSendScope() {
    ++activeScopes;
}
FileSendScope::~FileSendScope() {
    --activeScopes;
}
bool FileSendScope::active() {
    return activeScopes > 0;
}

OfferedStretch::OfferedStretch(const FileStretch& stretch) {
    offered = &stretch;
}
OfferedStretch::~OfferedStretch() {
    offered = nullptr;
}

const FileStretch* OfferedStretch::covering(const char* data, std::size_t size) {
    if (offered == nullptr || data < offered->buffer || data + size > offered->buffer + offered->size) {
        return nullptr;
    }
    return offered;
}

} // namespace tervalo::service
