// Folders and files of the application's storage on the local file system.
#include "storage/StorageFolder.h"

#include "foundation/Errors.h"
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace winrt::Windows::Storage {

namespace {

using Foundation::IAsyncAction;
using Foundation::IAsyncOperation;

// The storage calls turn names and paths into native form, make the system calls and hand back the
// outcome as an operation. The shared path is the same for each: run executes the work at once, a
// failed system call goes through fail, which turns its errno into an hresult_error, and run
// stores that error in the operation instead of letting it escape. StorageFolder and StorageFile
// hold a path and no descriptor, so a file that CreateFileAsync made is opened again by
// WriteTextAsync, and the disk may have changed in between.
constexpr hresult fromWin32(std::uint32_t code) {
    // The low 16 bits carry the Win32 code and the upper half is fixed: 183 (0xB7) becomes
    // 0x800700B7.
    return static_cast<hresult>((code & 0xFFFF) | 0x80070000u);
}

// The HRESULT Windows reports for what a file call failed with.
hresult hresultFromErrno(int error) {
    // An errno outside this table becomes E_FAIL, among them the ELOOP that O_NOFOLLOW gives for a
    // symbolic link.
    switch (error) {
    case ENOENT:
        return fromWin32(2); // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
        return fromWin32(3); // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
        return fromWin32(5); // ERROR_ACCESS_DENIED
    case EEXIST:
        return fromWin32(183); // ERROR_ALREADY_EXISTS
    case ENOSPC:
    case EDQUOT:
        return fromWin32(112); // ERROR_DISK_FULL
    case ENAMETOOLONG:
        return fromWin32(206); // ERROR_FILENAME_EXCED_RANGE
    default:
        return E_FAIL;
    }
}

[[noreturn]] void fail(int error, const std::string& what, const std::string& path) {
    throw hresult_error(hresultFromErrno(error), what + " '" + path + "': " + std::strerror(error));
}

std::string posix(const hstring& path) {
    return ::PosixPathFromUtf8(to_string(path));
}

// The levels of a relative name; a bad level is refused before anything is made.
std::vector<std::string> levels(const hstring& desiredName) {
    // Empty parts are dropped, so "\defaultUser\Video" gives "", "defaultUser", "Video" and keeps
    // the last two.
    std::vector<std::string> parts;
    std::string name = posix(desiredName);
    size_t start = 0;
    // The test is <= so that an empty name, or one ending in a separator, still gets a last pass,
    // which finds no slash and breaks.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // ".." would climb out of the folder, and a NUL would cut the path short at c_str(),
        // making something other than what was named.
        if (part == "." || part == ".." || part.find('\0') != std::string::npos) {
            throw hresult_invalid_argument("the name '" + to_string(desiredName) + "' is not a valid name");
        }
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    // Reached by "" and by names made of separators alone.
    if (parts.empty()) {
        throw hresult_invalid_argument("the name '" + to_string(desiredName) + "' is empty");
    }
    return parts;
}

bool isFolder(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as one; a failed stat reads as "no
    // folder".
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The work has finished when this returns, which is why callers may capture their parameters and
// this by reference. An exception reaches the caller through the operation, not from the call
// itself.
template <typename T, typename F> IAsyncOperation<T> run(F work) {
    auto [operation, completer] = IAsyncOperation<T>::create();
    try {
        completer.set_value(work());
    } catch (...) {
        completer.set_exception(std::current_exception());
    }
    return operation;
}

hstring lastName(const hstring& path) {
    // Trailing separators go first, so "/a/b/" gives "b"; one character is kept, so "/" gives an
    // empty name.
    std::string text = posix(path);
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    size_t slash = text.rfind('/');
    return to_hstring(slash == std::string::npos ? text : text.substr(slash + 1));
}

} // namespace

hstring StorageFile::Name() const {
    return lastName(path_);
}

hstring StorageFolder::Name() const {
    return lastName(path_);
}

IAsyncOperation<StorageFolder> StorageFolder::CreateFolderAsync(const hstring& desiredName,
                                                                CreationCollisionOption options) const {
    return run<StorageFolder>([&] {
        std::vector<std::string> parts = levels(desiredName);
        std::string path = posix(path_);
        // The base folder is never made here; a missing one is reported as ERROR_PATH_NOT_FOUND,
        // like a file in its place.
        if (!isFolder(path)) {
            fail(ENOTDIR, "Could not open the folder", path);
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            path += "/" + parts[i];
            bool last = i + 1 == parts.size();
            // Making first and looking afterwards lets a level that another process makes at the
            // same moment count as an existing one.
            if (::mkdir(path.c_str(), 0700) == 0) {
                continue;
            }
            // Saved before isFolder, whose stat may overwrite errno.
            int error = errno;
            // An existing folder is acceptable at this point, but a file of that name fails
            // whatever the option.
            if (error != EEXIST || !isFolder(path)) {
                fail(error == EEXIST ? EEXIST : error, "Could not create the folder", path);
            }
            // The collision option concerns the last level only; existing folders on the way to it
            // are reused.
            if (last && options == CreationCollisionOption::FailIfExists) {
                fail(EEXIST, "Could not create the folder", path);
            }
            if (last && options == CreationCollisionOption::GenerateUniqueName) {
                std::string base = path;
                // With "Video" taken, "Video (2)" is tried, then "Video (3)"; mkdir itself decides
                // whether a name is free.
                for (int n = 2;; ++n) {
                    path = base + " (" + std::to_string(n) + ")";
                    if (::mkdir(path.c_str(), 0700) == 0) {
                        break;
                    }
                    if (errno != EEXIST) {
                        fail(errno, "Could not create the folder", path);
                    }
                }
            }
        }
        return StorageFolder(to_hstring(path));
    });
}

IAsyncOperation<StorageFile> StorageFolder::CreateFileAsync(const hstring& desiredName,
                                                            CreationCollisionOption options) const {
    return run<StorageFile>([&] {
        std::vector<std::string> parts = levels(desiredName);
        // Leading and trailing separators are already gone, so "\a.json" passes and "a\b.json" is
        // refused.
        if (parts.size() != 1) {
            throw hresult_invalid_argument("the file name '" + to_string(desiredName) +
                                           "' holds a separator");
        }
        std::string path = posix(path_) + "/" + parts[0];
        // O_NOFOLLOW refuses a symbolic link at the file's own name rather than writing through
        // it.
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
        switch (options) {
        case CreationCollisionOption::ReplaceExisting:
            flags |= O_TRUNC;
            break;
        case CreationCollisionOption::FailIfExists:
        case CreationCollisionOption::GenerateUniqueName:
            // O_EXCL makes the existence test and the creation a single step.
            flags |= O_EXCL;
            break;
        case CreationCollisionOption::OpenIfExists:
            break;
        }
        std::string base = path;
        for (int n = 2;; ++n) {
            tervalo::UniqueFd fd(::open(path.c_str(), flags, 0600));
            if (fd) {
                return StorageFile(to_hstring(path));
            }
            // Only GenerateUniqueName goes round again, and only for a taken name.
            if (errno != EEXIST || options != CreationCollisionOption::GenerateUniqueName) {
                fail(errno, "Could not create the file", path);
            }
            // Built from base, not from the last try, so the third name ends in "(3)" and not "(2)
            // (3)". "/d/list.json" becomes "/d/list (2).json"; a dot in a folder's name or at the
            // start of the file name marks no extension, so "/d/.conf" becomes "/d/.conf (2)".
            size_t dot = base.rfind('.');
            size_t slash = base.rfind('/');
            bool hasExtension = dot != std::string::npos && dot > slash + 1;
            path = hasExtension ? base.substr(0, dot) + " (" + std::to_string(n) + ")" + base.substr(dot)
                                : base + " (" + std::to_string(n) + ")";
        }
    });
}

IAsyncOperation<StorageFolder> StorageFolder::GetFolderFromPathAsync(const hstring& path) {
    return run<StorageFolder>([&] {
        std::string native = posix(path);
        struct stat st {};
        // stat is called directly, as isFolder would lose the errno that tells a missing path
        // (ERROR_FILE_NOT_FOUND) from a file (ERROR_PATH_NOT_FOUND).
        if (::stat(native.c_str(), &st) != 0) {
            fail(errno, "Could not open the folder", native);
        }
        if (!S_ISDIR(st.st_mode)) {
            fail(ENOTDIR, "Could not open the folder", native);
        }
        // The path is kept as the caller spelled it; the methods convert it when they use it.
        return StorageFolder(path);
    });
}

IAsyncAction FileIO::WriteTextAsync(const StorageFile& file, const hstring& contents) {
    return run<Foundation::Unit>([&] {
        std::string path = posix(file.Path());
        std::string text = to_string(contents);
        // Without O_CREAT the file has to exist already; O_TRUNC keeps a shorter text from leaving
        // the old tail.
        tervalo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            fail(errno, "Could not open the file", path);
        }
        if (auto written = tervalo::WriteAll(fd.get(), text.data(), text.size()); !written) {
            fail(written.error, "Could not write the file", path);
        }
        // Closed by hand because some file systems report a failed write only at close.
        if (int error = fd.close(); error != 0) {
            fail(error, "Could not write the file", path);
        }
        return Foundation::Unit{};
    });
}

} // namespace winrt::Windows::Storage
