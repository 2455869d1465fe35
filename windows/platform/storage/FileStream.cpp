// Opening files with open modes and share modes; the share modes are open file description locks.
#include "storage/FileStream.h"

#include "foundation/FdIo.h"
#include "storage/FileFailure.h"
#include "win32/Win32.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winrt::Windows::Storage {

namespace {

using tervalo::IoResult;
using tervalo::ReadAllAt;
using tervalo::WriteAllAt;

int openFlags(FileMode mode, FileAccess access) {
    int flags = O_CLOEXEC;
    switch (access) {
    case FileAccess::Read:
        flags |= O_RDONLY;
        break;
    case FileAccess::Write:
        flags |= O_WRONLY;
        break;
    case FileAccess::ReadWrite:
        flags |= O_RDWR;
        break;
    }
    switch (mode) {
    case FileMode::CreateNew:
        return flags | O_CREAT | O_EXCL;
    case FileMode::Create:
    case FileMode::OpenOrCreate:
    case FileMode::Append:
        // Create cuts only once the lock is held, so a refused opener never empties a held file.
        return flags | O_CREAT;
    case FileMode::Open:
    case FileMode::Truncate:
        return flags;
    }
    return flags;
}

} // namespace

FileStream::FileStream(const std::string& path, FileMode mode, FileAccess access, FileShare) : path_(path) {
    if (path.empty()) {
        throw ArgumentException(kEmptyPathMessage);
    }
    if ((mode == FileMode::Append || mode == FileMode::Truncate) && access == FileAccess::Read) {
        throw ArgumentException("The parameter is incorrect. : '" + path + "'");
    }
    std::string posix = PosixPathFromUtf8(path);
    fd_.reset(::open(posix.c_str(), openFlags(mode, access), 0666));
    if (!fd_) {
        fail(errno);
    }
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        fail(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        fail(EISDIR);
    }
    // A reader takes a shared lock, a writer an exclusive one, so two writers, or a reader and a writer,
    // never hold the file at once. (A reader that shares nothing still lets other readers in.)
    struct flock lock {};
    lock.l_type = access == FileAccess::Read ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd_.get(), F_OFD_SETLK, &lock) != 0) {
        fail(errno == EACCES ? EAGAIN : errno);
    }
    if (mode == FileMode::Create || mode == FileMode::Truncate) {
        if (::ftruncate(fd_.get(), 0) != 0) {
            fail(errno);
        }
    }
    if (mode == FileMode::Append) {
        position_ = static_cast<std::int64_t>(st.st_size);
    }
}

void FileStream::fail(int error) const {
    ThrowFileFailure(error, path_);
}

std::int64_t FileStream::Length() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        fail(errno);
    }
    return static_cast<std::int64_t>(st.st_size);
}

void FileStream::Seek(std::int64_t position) {
    if (position < 0) {
        throw IOException("An attempt was made to move the position before the beginning of the stream.");
    }
    position_ = position;
}

size_t FileStream::Read(void* buffer, size_t count) {
    IoResult read = ReadAllAt(fd_.get(), buffer, count, static_cast<std::uint64_t>(position_));
    position_ += static_cast<std::int64_t>(read.transferred);
    if (read.status == IoResult::Status::Failed) {
        fail(read.error);
    }
    return read.transferred;
}

void FileStream::Write(const void* buffer, size_t count) {
    IoResult written = WriteAllAt(fd_.get(), buffer, count, static_cast<std::uint64_t>(position_));
    position_ += static_cast<std::int64_t>(written.transferred);
    if (!written) {
        fail(written.error);
    }
}

void FileStream::SetLength(std::int64_t length) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) {
        fail(errno);
    }
}

} // namespace winrt::Windows::Storage
