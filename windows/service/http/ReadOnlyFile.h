// A regular file opened for reading by offset, owning its descriptor. The service's only way to read a
// file it serves, so that what is read is always a regular file (never a folder, device or pipe).
#pragma once

#include "foundation/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tervalo::service {

class ReadOnlyFile {
public:
    // Opens a UTF-16 path ("\" and "/" alike). Null when it can't be opened or is no regular file.
    [[nodiscard]] static std::unique_ptr<ReadOnlyFile> open(const std::u16string& path);

    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The length when opened, in bytes.
    [[nodiscard]] std::uint64_t length() const { return length_; }
    // Reads count bytes from offset into buffer. Bytes that can't be read (past the end of a file that
    // shrank, or a read error) are zero, so count bytes are always filled. Safe from several threads.
    void readAt(std::uint64_t offset, char* buffer, std::size_t count) const;
    // The descriptor, for sending straight from the file; owned by this object.
    [[nodiscard]] int descriptor() const { return descriptor_.get(); }
    // The whole file as it stands now, up to its end or the first read error.
    [[nodiscard]] std::string readAll() const;

private:
    ReadOnlyFile(tervalo::UniqueFd descriptor, std::uint64_t length)
        : descriptor_(std::move(descriptor)), length_(length) {}

    tervalo::UniqueFd descriptor_;
    std::uint64_t length_;
};

} // namespace tervalo::service
