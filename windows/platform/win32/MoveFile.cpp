// MoveFileExW over rename(2), which replaces the target atomically: readers see the old file or the new.
#include "win32/MoveFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

// Both paths are converted first, a folder as the target is refused, and one renameat2 call then
// does the move, with each failure turned into a last-error value.
BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
    std::string from = PosixPathFromWide(existingFileName);
    std::string to = PosixPathFromWide(newFileName);
    if (from.empty() || to.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat target {};
    // lstat does not follow links, so a link to a folder does not count as a folder here.
    if (::lstat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The kernel checks for an existing target within the rename itself, leaving no gap between
    // check and move.
    unsigned int how = (flags & MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), how) != 0) {
        SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
