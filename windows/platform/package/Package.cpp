// Package identity from the manifest beside the program or from the launcher.
#include "package/Package.h"

#include "foundation/Errors.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace winrt::Windows::ApplicationModel {
namespace {

// Identity is worked out afresh on each call from the path of the running executable. Its folder
// must hold a manifest that loads, and its file name must be a declared application, or the
// declared full-trust program when the launcher's variable names the same folder. The resulting
// Package owns its copy of the folder and manifest.
std::string ownProgram() {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

[[noreturn]] void noPackage() {
    throw hresult_error(APPMODEL_E_NO_PACKAGE, "The process has no package identity.");
}

} // namespace

Package Package::Current() {
    std::string program = ownProgram();
    auto slash = program.find_last_of('/');
    if (slash == std::string::npos) {
        noPackage();
    }
    std::string folder = program.substr(0, slash);
    std::string file = program.substr(slash + 1);
    const char* launchedRoot = std::getenv(tervalo::package::kPackageRootVariable);
    // A root that can't be resolved becomes an empty string, which would equal the folder of a
    // program directly under "/"; the emptiness check rules out that match.
    bool launched =
        launchedRoot != nullptr && !canonical(launchedRoot).empty() && canonical(launchedRoot) == folder;

    tervalo::package::PackageManifest manifest;
    try {
        manifest = tervalo::package::PackageManifest::load(folder);
    } catch (const hresult_error&) {
        // The reason for the failed load is dropped: callers see just the missing identity.
        noPackage();
    }
    const auto& apps = manifest.applicationExecutables;
    bool application = std::find(apps.begin(), apps.end(), file) != apps.end();
    bool fullTrust = launched && file == manifest.fullTrustExecutable;
    if (!application && !fullTrust) {
        noPackage();
    }
    return Package(folder, std::move(manifest));
}

PackageId Package::Id() const {
    return PackageId(to_hstring(manifest_.familyName()), to_hstring(manifest_.name));
}

StorageFolder Package::InstalledLocation() const {
    return StorageFolder(to_hstring(folder_));
}

} // namespace winrt::Windows::ApplicationModel
