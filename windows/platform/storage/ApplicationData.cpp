// The application's data folders below the user's XDG folders, one set per package family.
#include "storage/ApplicationData.h"

#include "foundation/Errors.h"
#include "package/Package.h"
#include "win32/Win32.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace winrt::Windows::Storage {

namespace {

std::string homeFolder() {
    char buffer[4096];
    DWORD length = GetEnvironmentVariableA("USERPROFILE", buffer, sizeof buffer);
    if (length > 0 && length < sizeof buffer && buffer[0] == '/') {
        return std::string(buffer, length);
    }
    throw hresult_error(E_FAIL, std::string("the user's home folder is unknown"));
}

// An XDG base folder: the variable when it holds an absolute path, else the default below home.
std::string xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value == '/') {
        return value;
    }
    return homeFolder() + "/" + fallback;
}

// Makes each missing level (0700) and checks that the last one is a folder of this user that nobody else
// can open, so another user can't plant or read the app's data.
std::string privateFolder(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string level = path.substr(0, slash);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            throw hresult_error(errno == EACCES ? E_ACCESSDENIED : E_FAIL,
                                "could not create the folder '" + level + "': " + std::strerror(errno));
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        throw hresult_error(E_ACCESSDENIED, "the folder '" + path + "' is not private to this user");
    }
    return path;
}

} // namespace

ApplicationData ApplicationData::Current() {
    const char* root = std::getenv("TERVALO_APPDATA_ROOT");
    if (root != nullptr && *root == '/') {
        return ApplicationData(std::string(root) + "/data", std::string(root) + "/cache");
    }
    std::string family = to_string(ApplicationModel::Package::Current().Id().FamilyName());
    return ApplicationData(xdgFolder("XDG_DATA_HOME", ".local/share") + "/Packages/" + family,
                           xdgFolder("XDG_CACHE_HOME", ".cache") + "/Packages/" + family);
}

StorageFolder ApplicationData::LocalFolder() const {
    return StorageFolder(to_hstring(privateFolder(dataRoot_ + "/LocalState")));
}

StorageFolder ApplicationData::LocalCacheFolder() const {
    return StorageFolder(to_hstring(privateFolder(cacheRoot_ + "/LocalCache")));
}

StorageFolder ApplicationData::RoamingFolder() const {
    return StorageFolder(to_hstring(privateFolder(dataRoot_ + "/RoamingState")));
}

StorageFolder ApplicationData::TemporaryFolder() const {
    return StorageFolder(to_hstring(privateFolder(cacheRoot_ + "/TempState")));
}

} // namespace winrt::Windows::Storage
