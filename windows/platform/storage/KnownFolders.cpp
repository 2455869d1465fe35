// Known folders from the XDG user folders and the removable-media mount folder.
#include "storage/KnownFolders.h"

#include "foundation/Errors.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winrt::Windows::Storage {

namespace {

// Raises an hresult_error, not one of the FileFailure types, so a handler for those doesn't catch
// folder failures. The error arrives by value, so building the message can't disturb it.
[[noreturn]] void fail(int error, const std::string& what, const std::string& path) {
    throw hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)),
                        what + " '" + path + "': " + std::strerror(error));
}

// Unset and empty variables look alike to callers, which test only for an empty string.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// HOME wins over the account database, and "/" is the last resort, so the result is never empty.
std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) {
        return home;
    }
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// The reverse order of homeFolder: the account database first, the environment only when it has no
// entry.
std::string userName() {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    return environment("USER");
}

// XDG_PICTURES_DIR="$HOME/Pictures" as xdg-user-dirs writes it: a quoted value, $HOME at its start only.
std::string picturesFromUserDirs(const std::string& home) {
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = home + "/.config";
    }
    // A file that can't be opened makes the first getline fail, so the answer is empty and
    // PicturesLibrary uses its default.
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_PICTURES_DIR=";
    while (std::getline(file, line)) {
        // Matches at position 0 only, so a line commented out with "#" is skipped.
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // With home "/home/u", the value "$HOME/Pictures" becomes "/home/u/Pictures"; 5 is the
        // length of "$HOME".
        if (value.rfind("$HOME", 0) == 0) {
            value = home + value.substr(5);
        }
        // A relative or empty value is passed over and the search goes on, so the first absolute
        // path wins.
        if (!value.empty() && value.front() == '/') {
            return value;
        }
    }
    return {};
}

// Opening a folder is what Windows refuses without access; a missing folder reports not found.
void requireReadableFolder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        fail(errno, "the folder can't be read", path);
    }
    if (!S_ISDIR(st.st_mode)) {
        fail(ENOTDIR, "the folder can't be read", path);
    }
    // Listing the folder needs read permission, reaching the entries in it needs search
    // permission.
    if (::access(path.c_str(), R_OK | X_OK) != 0) {
        fail(errno, "the folder can't be read", path);
    }
}

// The override comes first, then "/run/media/<user>" if it exists, then "/media/<user>" without a
// check, so the result may name a missing folder.
std::string removableRoot() {
    std::string root = environment("TERVALO_REMOVABLE_MEDIA_ROOT");
    if (!root.empty()) {
        return root;
    }
    std::string user = userName();
    std::string runMedia = "/run/media/" + user;
    struct stat st {};
    if (::stat(runMedia.c_str(), &st) == 0) {
        return runMedia;
    }
    return "/media/" + user;
}

} // namespace

StorageFolder KnownFolders::PicturesLibrary() {
    std::string home = homeFolder();
    std::string pictures = picturesFromUserDirs(home);
    if (pictures.empty()) {
        pictures = home + "/Pictures";
    }
    requireReadableFolder(pictures);
    return StorageFolder(to_hstring(pictures));
}

StorageFolder KnownFolders::RemovableDevices() {
    std::string root = removableRoot();
    struct stat st {};
    // A missing root is not a failure: the folder is still handed out, and GetItemsAsync answers
    // an empty list for it.
    if (::stat(root.c_str(), &st) == 0) {
        requireReadableFolder(root);
    } else if (errno != ENOENT) {
        fail(errno, "the folder can't be read", root);
    }
    return StorageFolder(to_hstring(root));
}

// The listing is done before the call returns and the operation is already complete. Failures are
// therefore thrown by the call itself, not delivered through the operation. Items come in
// readdir's order, unsorted.
Foundation::IAsyncOperation<std::vector<StorageItem>> GetItemsAsync(const StorageFolder& folder) {
    std::string path = PosixPathFromUtf8(to_string(folder.Path()));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    std::vector<StorageItem> items;
    if (!dir) {
        if (errno == ENOENT && path == removableRoot()) {
            return Foundation::IAsyncOperation<std::vector<StorageItem>>::from_value(std::move(items));
        }
        fail(errno, "the folder can't be listed", path);
    }
    // Avoids a doubled slash: "/" and "usb" give "/usb", "/media/u" and "usb" give "/media/u/usb".
    const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared before each call, since the loop body may change it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            items.emplace_back(to_hstring(prefix + name));
        }
        errno = 0;
    }
    if (errno != 0) {
        fail(errno, "the folder can't be listed", path);
    }
    return Foundation::IAsyncOperation<std::vector<StorageItem>>::from_value(std::move(items));
}

} // namespace winrt::Windows::Storage
