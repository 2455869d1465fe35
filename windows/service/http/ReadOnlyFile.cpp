// Reads go through pread so that sequential and random access cost the same and need no seek.
#include "http/ReadOnlyFile.h"

#include "win32/Win32.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervalo::service {

static_assert(sizeof(off_t) >= 8, "video files and offsets beyond 4 GiB need a 64-bit off_t");

std::unique_ptr<ReadOnlyFile> ReadOnlyFile::open(const std::u16string& path) {
    std::string posixPath = PosixPathFromWide(path.c_str());
    if (posixPath.empty()) {
        return nullptr;
    }
    // O_NONBLOCK keeps a pipe named by mistake from blocking a worker; regular files ignore it.
    tervalo::UniqueFd descriptor(::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!descriptor) {
        return nullptr;
    }
    struct stat status {};
    if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    ::posix_fadvise(descriptor.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<ReadOnlyFile>(
        new ReadOnlyFile(std::move(descriptor), static_cast<std::uint64_t>(status.st_size)));
}

ReadOnlyFile::~ReadOnlyFile() = default;

void ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        ssize_t got =
            ::pread(descriptor_.get(), buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    std::memset(buffer + done, 0, count - done);
}

std::string ReadOnlyFile::readAll() const {
    std::string content;
    char block[65536];
    std::uint64_t offset = 0;
    for (;;) {
        ssize_t got = ::pread(descriptor_.get(), block, sizeof block, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return content;
        }
        content.append(block, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
}

} // namespace tervalo::service
