// An open file with the runtime's open modes and Windows share modes. Share modes hold across this process
// and every other process that takes them the same way (open file description locks taken at open); other
// programs are not held back by them. Failures raise the file failures of FileFailure.h.
#pragma once

#include "foundation/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace winrt::Windows::Storage {

enum class FileMode {
    CreateNew,    // fails when the file exists
    Create,       // created, or cut to nothing
    Open,         // must exist
    OpenOrCreate, // created when missing, kept as it is otherwise
    Truncate,     // must exist, cut to nothing
    Append,       // created when missing, positioned at the end
};

enum class FileAccess { Read, Write, ReadWrite };

// Who else may open the file while this one holds it. Only the two forms Windows code uses here: readers
// that let others read (None for writers), since a lock can't let writers in and readers out.
enum class FileShare { None, Read };

class FileStream {
public:
    // path as the caller gave it ("\" and "/" both separate); it names the file in failure messages.
    FileStream(const std::string& path, FileMode mode, FileAccess access, FileShare share);

    const std::string& Name() const noexcept { return path_; }
    std::int64_t Length() const;
    std::int64_t Position() const noexcept { return position_; }
    // Past the end is allowed: a later write leaves zero bytes in the gap.
    void Seek(std::int64_t position);
    // Reads up to count bytes at the position; fewer only at the end of the file. Answers the bytes read.
    size_t Read(void* buffer, size_t count);
    // Writes all bytes at the position (at the end for Append).
    void Write(const void* buffer, size_t count);
    void SetLength(std::int64_t length);
    int Handle() const noexcept { return fd_.get(); }

private:
    [[noreturn]] void fail(int error) const;

    std::string path_;
    tervalo::UniqueFd fd_;
    std::int64_t position_ = 0;
};

} // namespace winrt::Windows::Storage
