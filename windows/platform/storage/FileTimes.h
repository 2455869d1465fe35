// A file's creation and last-write times with Windows' meaning. Linux can't set a creation time, so it is
// kept in an extended attribute of the file, as Samba keeps it; reading falls back to the file system's
// birth time, then to the last-write time. Failures raise the file failures of FileFailure.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace winrt::Windows::Storage {

// Windows' resolution and range: 100 ns ticks, from 1601 to beyond 30000.
using FileTime = std::chrono::time_point<std::chrono::system_clock,
                                         std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>;

// The attribute that holds the creation time: 8 bytes, little-endian, 100 ns ticks since 1601-01-01 UTC.
inline constexpr const char* kCreationTimeAttribute = "user.tervalo.creationtime";

FileTime GetCreationTime(const std::string& path);
FileTime GetLastWriteTime(const std::string& path);
// A time as the file system hands it out (seconds and nanoseconds since 1970).
FileTime FileTimeFromTimespec(std::int64_t seconds, std::int64_t nanoseconds);
// A file system without user attributes can't keep a creation time, nor one that clamps a last-write time
// keep that: each is an IOException, never a silent success.
void SetCreationTime(const std::string& path, FileTime time);
void SetLastWriteTime(const std::string& path, FileTime time);

} // namespace winrt::Windows::Storage
