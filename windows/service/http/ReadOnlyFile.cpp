// Reads go through pread so that sequential and random access cost the same and need no seek.
#include "http/ReadOnlyFile.h"

#include "foundation/FdIo.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervalo::service {

using tervalo::IoResult;
using tervalo::ReadAllAt;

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
    // The check is made on the open descriptor, not on the path, so it holds for the very file
    // that is read later, even if the path is given to another file meanwhile.
    if (::fstat(descriptor.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return nullptr;
    }
    ::posix_fadvise(descriptor.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // The constructor is private, which std::make_unique can't reach.
    return std::unique_ptr<ReadOnlyFile>(new ReadOnlyFile(std::move(descriptor), identityOf(status)));
}

FileIdentity identityOf(const struct stat& status) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    // The change time is kept beside the modification time because programs can set the latter
    // back, while a change of rights or a rewrite moves the former.
    identity.changedSeconds = status.st_ctim.tv_sec;
    identity.changedNanoseconds = status.st_ctim.tv_nsec;
    identity.modifiedSeconds = status.st_mtim.tv_sec;
    identity.modifiedNanoseconds = status.st_mtim.tv_nsec;
    return identity;
}

ReadOnlyFile::~ReadOnlyFile() = default;

void ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    IoResult read = ReadAllAt(descriptor_.get(), buffer, count, offset);
    // If 65536 bytes are asked for and 1000 are read, the other 64536 are zeroed, so no old buffer
    // content goes out.
    std::memset(buffer + read.transferred, 0, count - read.transferred);
}

std::string ReadOnlyFile::readAll() const {
    std::string content;
    char block[65536];
    for (;;) {
        // The size of the content so far is the next offset: a file of 150000 bytes comes as
        // 65536, 65536 and 18928. The length noted at opening isn't used, so bytes added since
        // then are read too.
        IoResult read = ReadAllAt(descriptor_.get(), block, sizeof block, content.size());
        // Appended before the result is tested, because a read that stops early can still have
        // brought bytes.
        content.append(block, read.transferred);
        if (!read) {
            return content;
        }
    }
}

} // namespace tervalo::service
