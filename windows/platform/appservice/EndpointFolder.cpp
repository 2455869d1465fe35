// Endpoint folders: private to the user, checked before use.
#include "appservice/EndpointFolder.h"

#include "foundation/Errors.h"
#include "foundation/UniqueFd.h"
#include "win32/Win32.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervalo::appservice {
namespace {

// Picks, creates and checks the folder that holds a package's endpoint socket. The path is always
// base, then family name, then socket name; the family name is checked first so it can't lead out
// of the base. Creating goes top down: make the base if absent, open it, check the opened folder,
// then make and check the endpoint folder relative to that descriptor. The query functions apply
// the same privacy test without creating anything.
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
    // With no slash allowed and "." and ".." refused, the name stays a single folder directly
    // under the base.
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

namespace {

bool isPrivate(const struct stat& st) {
    // Mode 0700 passes; 0750 fails, since 0750 & 077 leaves 050.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string parentOf(const std::string& folder) {
    auto slash = folder.find_last_of('/');
    return slash == std::string::npos ? std::string(".")
           : slash == 0               ? std::string("/")
                                      : folder.substr(0, slash);
}

[[noreturn]] void notPrivate(const std::string& folder) {
    throw winrt::hresult_error(winrt::E_ACCESSDENIED,
                               "The App Service folder " + folder + " is not private to this user");
}

[[noreturn]] void cannotMake(const std::string& folder, int error) {
    throw winrt::hresult_error(HRESULT_FROM_WIN32(Win32ErrorFromErrno(error)),
                               "Can't make the App Service folder " + folder);
}

// Makes a missing base and the parents it lacks. Only the last part of each is created; an existing
// entry, link or not, is left as it is for the check that follows.
void makeBaseIfMissing(const std::string& base) {
    struct stat st {};
    // lstat also counts a dangling link as present, so nothing is created through it. Errors other
    // than a missing entry are left for the open that follows.
    if (::lstat(base.c_str(), &st) == 0 || errno != ENOENT) {
        return;
    }
    // Starts after the leading slash: for "/a/b/c" this makes "/a" and "/a/b", and the mkdir below
    // makes the last part. Failures here are ignored because they show up there.
    for (size_t slash = base.find('/', 1); slash != std::string::npos; slash = base.find('/', slash + 1)) {
        (void)::mkdir(base.substr(0, slash).c_str(), 0700);
    }
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        cannotMake(base, errno);
    }
}

} // namespace

bool isPrivateFolder(const std::string& folder) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && isPrivate(st);
}

bool isPrivateEndpointFolder(const std::string& folder) {
    // The base counts too: whoever can write to it could replace the endpoint folder.
    return isPrivateFolder(parentOf(folder)) && isPrivateFolder(folder);
}

void ensurePrivateFolder(const std::string& folder) {
    const std::string base = parentOf(folder);
    // Without a slash, npos + 1 wraps to 0 and the whole string is the name.
    const std::string name = folder.substr(folder.find_last_of('/') + 1);
    makeBaseIfMissing(base);
    // Held open from here, the checked base can't be swapped for a link before the folder is made in it.
    UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!baseFd) {
        // These errors mean the base is a link or not a folder, so it is reported as not private
        // rather than as impossible to make.
        if (errno == ELOOP || errno == ENOTDIR) {
            notPrivate(base);
        }
        cannotMake(base, errno);
    }
    if (::fstat(baseFd.get(), &st) != 0 || !isPrivate(st)) {
        notPrivate(base);
    }
    // An existing folder is normal on later starts; the check below decides whether it may be
    // used.
    if (::mkdirat(baseFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        cannotMake(folder, errno);
    }
    if (::fstatat(baseFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isPrivate(st)) {
        notPrivate(folder);
    }
}

} // namespace tervalo::appservice
