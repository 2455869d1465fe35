// A kept file is reused only while the path's stat shows the identity it had when it was opened: a file
// replaced (another inode), grown or cut (another size), or written or changed in its rights (another
// change time) since is opened again, as is any file once the connection ends.
#include "http/RecentFile.h"

#include "win32/Win32.h"

#include <sys/stat.h>

namespace tervalo::service {

namespace {
thread_local RecentFile* currentRecent = nullptr;
} // namespace

std::shared_ptr<const ReadOnlyFile> RecentFile::open(const std::u16string& path) {
    std::string posixPath = PosixPathFromWide(path.c_str());
    struct stat status {};
    bool found = !posixPath.empty() && ::stat(posixPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    if (found && file_ && posixPath == path_ && file_->identity() == identityOf(status)) {
        return file_;
    }
    // A file that has gone or changed is let go at once, not held open until the connection ends.
    clear();
    if (!found) {
        return nullptr;
    }
    std::shared_ptr<const ReadOnlyFile> opened = ReadOnlyFile::open(path);
    if (!opened) {
        return nullptr;
    }
    path_ = std::move(posixPath);
    file_ = opened;
    return opened;
}

void RecentFile::clear() {
    file_.reset();
    path_.clear();
}

RecentFileScope::RecentFileScope(RecentFile& recent) : previous_(currentRecent) {
    currentRecent = &recent;
}

RecentFileScope::~RecentFileScope() {
    currentRecent = previous_;
}

RecentFile* RecentFileScope::current() {
    return currentRecent;
}

} // namespace tervalo::service
