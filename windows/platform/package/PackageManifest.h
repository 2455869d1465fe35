// The package manifest laid out with the programs (AppxManifest.json): identity, applications,
// declared App Services and the full-trust process.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tervalo::package {

struct PackageManifest {
    std::string name;
    std::string publisherId;
    std::vector<std::string> applicationExecutables;
    std::vector<std::string> appServices;
    std::string fullTrustExecutable;
    // In-process servers: an activatable class id to the library of the package folder that makes it.
    std::vector<std::pair<std::string, std::string>> activatableClasses;

    std::string familyName() const { return name + "_" + publisherId; }

    // Reads <folder>/AppxManifest.json; throws hresult_error when it is missing or malformed.
    static PackageManifest load(const std::string& folder);
};

inline constexpr const char* kManifestFileName = "AppxManifest.json";

} // namespace tervalo::package
