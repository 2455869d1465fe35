// The errno table of the runtime's file failures.
#include "storage/FileFailure.h"

#include "win32/Win32.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace winrt::Windows::Storage {

namespace {

// A missing file and a missing folder on its path are both ENOENT here; Windows tells them apart.
bool parentFolderExists(const std::string& posixPath) {
    // Trailing slashes go first, so that "/a/b/" is checked against "/a" and not against "/a/b"
    // itself. The size test keeps a bare "/" whole.
    std::string trimmed = posixPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        return true; // relative to the current folder, which exists
    }
    // For "/x" the slash is at 0 and the substring would be empty, which stat refuses, so the root
    // is named outright.
    std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

FileFailureKind FileFailureKindFromErrno(int errnoValue) {
    // Through the Win32 table, so the file failures and the Win32 calls agree on each errno.
    switch (errnoValue) {
    // Taken before the Win32 table. FileStream turns an EACCES from its lock call into EAGAIN, so
    // a refused lock lands here and not among the access failures.
    case EAGAIN: // a conflicting open file description lock
        return FileFailureKind::SharingViolation;
    case EINVAL:
        return FileFailureKind::InvalidArgument;
    default:
        break;
    }
    // Win32 codes not listed here become IOError; ThrowFileFailure then chooses the wording from
    // the errno itself.
    switch (Win32ErrorFromErrno(errnoValue)) {
    case ERROR_FILE_NOT_FOUND:
        return FileFailureKind::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
        return FileFailureKind::DirectoryNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return FileFailureKind::AccessDenied;
    case ERROR_SHARING_VIOLATION:
        return FileFailureKind::SharingViolation;
    default:
        return FileFailureKind::IOError;
    }
}

void ThrowFileFailure(int errnoValue, const std::string& path) {
    const std::string quoted = "'" + path + "'";
    FileFailureKind kind = FileFailureKindFromErrno(errnoValue);
    // Only a FileNotFound costs this extra stat. With "/a/b" missing, a failed open of
    // "/a/b/c.txt" is reported as DirectoryNotFound; with "/a/b" present it stays FileNotFound.
    // The converted path serves the check alone, while the message keeps the caller's spelling.
    if (kind == FileFailureKind::FileNotFound && !parentFolderExists(PosixPathFromUtf8(path))) {
        kind = FileFailureKind::DirectoryNotFound;
    }
    switch (kind) {
    case FileFailureKind::FileNotFound:
        throw FileNotFoundException("Could not find file " + quoted + ".");
    case FileFailureKind::DirectoryNotFound:
        throw DirectoryNotFoundException("Could not find a part of the path " + quoted + ".");
    case FileFailureKind::AccessDenied:
        throw UnauthorizedAccessException("Access to the path " + quoted + " is denied.");
    case FileFailureKind::SharingViolation:
        throw SharingViolationException("The process cannot access the file " + quoted +
                                        " because it is being used by another process.");
    case FileFailureKind::InvalidArgument:
        throw ArgumentException("The parameter is incorrect. : " + quoted);
    case FileFailureKind::InvalidData:
        throw FormatException(kBadBase64Message);
    // Leaves the switch without throwing, because this kind covers several errno values and the
    // switch below gives each its own wording.
    case FileFailureKind::IOError:
        break;
    }
    switch (errnoValue) {
    case EEXIST:
        throw IOException("The file " + quoted + " already exists.");
    case ENOTEMPTY:
        throw IOException("The directory is not empty. : " + quoted);
    case ENOSPC:
    case EDQUOT:
        throw IOException("There is not enough space on the disk. : " + quoted);
    case ENAMETOOLONG:
        throw IOException("The filename, directory name, or volume label syntax is incorrect. : " + quoted);
    default:
        throw IOException(std::string(std::strerror(errnoValue)) + " : " + quoted);
    }
}

} // namespace winrt::Windows::Storage
