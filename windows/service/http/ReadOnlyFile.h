// A regular file opened for reading by offset, owning its descriptor. The service's only way to read a
// file it serves, so that what is read is always a regular file (never a folder, device or pipe).
#pragma once

#include "foundation/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace tervalo::service {

// What tells one state of a file from another: a file replaced, grown, cut, rewritten or changed in its
// rights gets another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of a file as stat or fstat reports it.
[[nodiscard]] FileIdentity identityOf(const struct stat& status);

class ReadOnlyFile {
public:
    // Opens a UTF-16 path ("\" and "/" alike). Null when it can't be opened or is no regular file.
    [[nodiscard]] static std::unique_ptr<ReadOnlyFile> open(const std::u16string& path);

    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // The length when opened, in bytes.
    [[nodiscard]] std::uint64_t length() const { return identity_.size; }
    // The file's identity when opened.
    [[nodiscard]] const FileIdentity& identity() const { return identity_; }
    // Reads count bytes from offset into buffer. Bytes that can't be read (past the end of a file that
    // shrank, or a read error) are zero, so count bytes are always filled. Safe from several threads.
    void readAt(std::uint64_t offset, char* buffer, std::size_t count) const;
    // The descriptor, for sending straight from the file; owned by this object.
    [[nodiscard]] int descriptor() const { return descriptor_.get(); }
    // The whole file as it stands now, up to its end or the first read error.
    [[nodiscard]] std::string readAll() const;

private:
    ReadOnlyFile(tervalo::UniqueFd descriptor, const FileIdentity& identity)
        : descriptor_(std::move(descriptor)), identity_(identity) {}

    tervalo::UniqueFd descriptor_;
    FileIdentity identity_;
};

} // namespace tervalo::service
