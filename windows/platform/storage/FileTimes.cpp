// Creation and last-write times: an extended attribute, statx birth time and utimensat.
#include "storage/FileTimes.h"

#include "storage/FileFailure.h"
#include "win32/Win32.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace winrt::Windows::Storage {

namespace {

using namespace std::chrono;

// 1601-01-01 to 1970-01-01 in 100 ns ticks.
constexpr std::int64_t kEpochDifferenceTicks = 116444736000000000LL;

// An empty path is refused before any system call, so the caller gets an ArgumentException and not
// the ENOENT the kernel would report.
std::string checkedPosix(const std::string& path) {
    if (path.empty()) {
        throw ArgumentException(kEmptyPathMessage);
    }
    return PosixPathFromUtf8(path);
}

// Follows symbolic links. statx succeeds even where the file system has no birth time and then
// leaves STATX_BTIME out of stx_mask, so test the mask before using stx_btime.
struct statx statOf(const std::string& path) {
    std::string posix = checkedPosix(path);
    struct statx sx {};
    if (::statx(AT_FDCWD, posix.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        ThrowFileFailure(errno, path);
    }
    return sx;
}

FileTime fromTimestamp(const struct statx_timestamp& t) {
    return FileTimeFromTimespec(t.tv_sec, t.tv_nsec);
}

// FileTime counts from 1970 and the attribute from 1601: FileTime 0 becomes 116444736000000000
// ticks. fromTicks is the exact inverse, and both must keep using the same constant.
std::int64_t ticksOf(FileTime time) {
    return time.time_since_epoch().count() + kEpochDifferenceTicks;
}

FileTime fromTicks(std::int64_t ticks) {
    return FileTime(FileTime::duration(ticks - kEpochDifferenceTicks));
}

struct timespec timespecOf(FileTime time) {
    // Rounds down, not toward zero, because tv_nsec can't be negative. Half a second before 1970
    // becomes -1 s and 500000000 ns; truncating would give 0 s and -500000000 ns, which utimensat
    // rejects.
    auto whole = floor<seconds>(time.time_since_epoch());
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(whole.count());
    ts.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(time.time_since_epoch() - whole).count());
    return ts;
}

} // namespace

FileTime GetCreationTime(const std::string& path) {
    // Runs first so that an empty path or a missing file fails here. After it, a failed attribute
    // read only means that the next source is tried.
    struct statx sx = statOf(path);
    std::array<unsigned char, 8> raw{};
    std::string posix = PosixPathFromUtf8(path);
    // Only a value of exactly 8 bytes counts. A shorter one fails the comparison, and a longer one
    // makes getxattr return -1.
    if (::getxattr(posix.c_str(), kCreationTimeAttribute, raw.data(), raw.size()) ==
        static_cast<ssize_t>(raw.size())) {
        std::uint64_t ticks = 0;
        for (size_t i = 0; i < raw.size(); ++i) {
            // Widened before the shift, since a byte would promote to int and could not be shifted
            // by 32 or more. Bytes 01 02 followed by zeros give 0x0201, or 513 ticks.
            ticks |= std::uint64_t{raw[i]} << (8 * i);
        }
        return fromTicks(static_cast<std::int64_t>(ticks));
    }
    if ((sx.stx_mask & STATX_BTIME) != 0) {
        return fromTimestamp(sx.stx_btime);
    }
    return fromTimestamp(sx.stx_mtime);
}

// Seconds and nanoseconds apart: in nanoseconds alone, times past 2262 would overflow.
FileTime FileTimeFromTimespec(std::int64_t whole, std::int64_t fraction) {
    // The cast drops what is below one tick: 199 ns becomes 1 tick.
    return FileTime(seconds(whole) + duration_cast<FileTime::duration>(nanoseconds(fraction)));
}

FileTime GetLastWriteTime(const std::string& path) {
    return fromTimestamp(statOf(path).stx_mtime);
}

void SetCreationTime(const std::string& path, FileTime time) {
    std::string posix = checkedPosix(path);
    auto ticks = static_cast<std::uint64_t>(ticksOf(time));
    std::array<unsigned char, 8> raw{};
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<unsigned char>(ticks >> (8 * i));
    }
    if (::setxattr(posix.c_str(), kCreationTimeAttribute, raw.data(), raw.size(), 0) == 0) {
        return;
    }
    int error = errno;
    if (error == ENOTSUP) {
        throw IOException("The file system of '" + path + "' cannot keep a creation time.");
    }
    ThrowFileFailure(error, path);
}

void SetLastWriteTime(const std::string& path, FileTime time) {
    std::string posix = checkedPosix(path);
    std::array<struct timespec, 2> times{};
    // Entry 0 is the access time, which must stay as it is; entry 1 is the last-write time.
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = timespecOf(time);
    if (::utimensat(AT_FDCWD, posix.c_str(), times.data(), 0) != 0) {
        ThrowFileFailure(errno, path);
    }
    // The kernel clamps a time the file system can't hold instead of failing.
    if (floor<seconds>(GetLastWriteTime(path)) != floor<seconds>(time)) {
        // Only whole seconds are compared, so a file system that stores coarser fractions still
        // passes. The file's time may already have changed when this is thrown.
        throw IOException("The file system of '" + path + "' cannot keep that last-write time.");
    }
}

} // namespace winrt::Windows::Storage
