// Endpoint folders: private to the user, checked before use.
#include "appservice/EndpointFolder.h"

#include "foundation/Errors.h"
#include "win32/Win32.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tervalo::appservice {
namespace {

std::string runtimeBase() {
    if (const char* configured = std::getenv("TERVALO_RUNTIME_DIR");
        configured != nullptr && *configured != '\0') {
        return configured;
    }
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/tervalo";
    }
    return "/tmp/tervalo-" + std::to_string(::geteuid());
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name.size() <= 100 && name != "." && name != ".." &&
           std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

} // namespace

std::string endpointFolder(const std::string& packageFamilyName) {
    if (!isPlainName(packageFamilyName)) {
        throw winrt::hresult_invalid_argument("Not a package family name: \"" + packageFamilyName + "\"");
    }
    return runtimeBase() + "/" + packageFamilyName;
}

std::string endpointSocketPath(const std::string& packageFamilyName) {
    return endpointFolder(packageFamilyName) + "/endpoint.sock";
}

bool isPrivateFolder(const std::string& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

void ensurePrivateFolder(const std::string& folder) {
    std::string base = folder.substr(0, folder.find_last_of('/'));
    for (const std::string& path : {base, folder}) {
        if (path.empty()) {
            continue;
        }
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            int error = errno;
            if (error == ENOENT && path == base) {
                // A base below folders that don't exist yet: make them, private too.
                size_t slash = 0;
                while ((slash = path.find('/', slash + 1)) != std::string::npos) {
                    ::mkdir(path.substr(0, slash).c_str(), 0700);
                }
                if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
                    continue;
                }
            }
            throw winrt::hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)),
                                       "Can't make the App Service folder " + path);
        }
    }
    if (!isPrivateFolder(base) || !isPrivateFolder(folder)) {
        throw winrt::hresult_error(winrt::E_ACCESSDENIED,
                                   "The App Service folder " + folder + " is not private to this user");
    }
}

} // namespace tervalo::appservice
