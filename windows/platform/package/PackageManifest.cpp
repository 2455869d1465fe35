// Reading and checking the package manifest.
#include "package/PackageManifest.h"

#include "foundation/Errors.h"
#include "win32/Win32.h"

#include <json/json.h>

#include <fstream>
#include <sstream>

namespace tervalo::package {
namespace {

// Loading turns the JSON manifest of a package folder into a PackageManifest and stops at the
// first fault it finds. load walks the members, text demands a non-empty string for a required
// one, and isPlainFileName refuses program and library names that contain a path. Faults in the
// content go through malformed, whose error names the file and the reason, so no half-filled
// manifest is returned.
[[noreturn]] void malformed(const std::string& path, const std::string& why) {
    throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER),
                               "Malformed package manifest " + path + ": " + why);
}

std::string text(const Json::Value& object, const char* key, const std::string& path) {
    // A missing member reads as null and so fails the same check as one of the wrong type.
    const Json::Value& value = object[key];
    if (!value.isString() || value.asString().empty()) {
        malformed(path, std::string("\"") + key + "\" must be a non-empty string");
    }
    return value.asString();
}

// Callers join these names to the package folder with a slash, so a name must not lead elsewhere:
// "../evil" is refused for its slash, "app-probe" passes.
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

} // namespace

PackageManifest PackageManifest::load(const std::string& folder) {
    std::string path = folder + "/" + kManifestFileName;
    std::ifstream in(path);
    if (!in) {
        throw winrt::hresult_error(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                                   "No package manifest at " + path);
    }
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
        // errors is empty when the text parsed but its top level is not an object, hence the
        // fallback reason.
        malformed(path, errors.empty() ? "not a JSON object" : errors);
    }
    PackageManifest manifest;
    const Json::Value& identity = root["identity"];
    if (!identity.isObject()) {
        malformed(path, "\"identity\" must be an object");
    }
    manifest.name = text(identity, "name", path);
    manifest.publisherId = text(identity, "publisherId", path);
    // An absent list reads as null and iterates zero times, so applications, services and
    // activatable classes are optional.
    for (const auto& application : root["applications"]) {
        manifest.applicationExecutables.push_back(text(application, "executable", path));
    }
    for (const auto& service : root["appServices"]) {
        manifest.appServices.push_back(text(service, "name", path));
    }
    // When the member is absent the executable stays empty, which the launcher takes as none
    // declared.
    if (root.isMember("fullTrustProcess")) {
        manifest.fullTrustExecutable = text(root["fullTrustProcess"], "executable", path);
    }
    for (const auto& server : root["activatableClasses"]) {
        std::string library = text(server, "path", path);
        if (!isPlainFileName(library)) {
            malformed(path,
                      "activatable class library \"" + library + "\" must be a file of the package folder");
        }
        for (const auto& id : server["classes"]) {
            if (!id.isString() || id.asString().empty()) {
                malformed(path, "activatable class ids must be non-empty strings");
            }
            // One pair is stored per class id, so a library listing two classes appears twice, in
            // manifest order.
            manifest.activatableClasses.emplace_back(id.asString(), library);
        }
    }
    for (const auto& executable : manifest.applicationExecutables) {
        if (!isPlainFileName(executable)) {
            malformed(path, "executable \"" + executable + "\" must be a file of the package folder");
        }
    }
    // Empty means none declared, and isPlainFileName would refuse it, so that case is let through
    // first.
    if (!manifest.fullTrustExecutable.empty() && !isPlainFileName(manifest.fullTrustExecutable)) {
        malformed(path, "the full-trust executable must be a file of the package folder");
    }
    return manifest;
}

} // namespace tervalo::package
