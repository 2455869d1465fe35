// Sending stretches of a served file straight from the file to the connection (sendfile), which spares
// the copy through the service. A content provider offers the stretch behind the bytes it hands the
// library's sink; the connection's stream takes the offer when it is the stream writing on this thread.
#pragma once

#include "http/ReadOnlyFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tervalo::service {

struct FileStretch {
    std::shared_ptr<const ReadOnlyFile> file;
    std::uint64_t fileOffset = 0;
    char* buffer = nullptr; // what the provider passes the sink in place of the bytes, left unfilled
    std::size_t size = 0;
};

// Marks, for its lifetime, that writes on this thread go through a stream that takes stretches.
class FileSendScope {
public:
    FileSendScope();
    ~FileSendScope();
    FileSendScope(const FileSendScope&) = delete;
    FileSendScope& operator=(const FileSendScope&) = delete;
    [[nodiscard]] static bool active();
};

// The stretch offered on this thread for the duration of one sink write.
class OfferedStretch {
public:
    explicit OfferedStretch(const FileStretch& stretch);
    ~OfferedStretch();
    OfferedStretch(const OfferedStretch&) = delete;
    OfferedStretch& operator=(const OfferedStretch&) = delete;
    // The offer that data..data+size lies in, or null.
    [[nodiscard]] static const FileStretch* covering(const char* data, std::size_t size);
};

} // namespace tervalo::service
