// Reads the endpoint settings with jsoncpp, strictly: a settings file that is not exactly right is an
// error, never a silent default endpoint.
#include "crashlog/KestrinSettings.h"

#include <json/json.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tervalo::service {

namespace {

std::string endpoint(const Json::Value& endpoints, const char* region) {
    // On a const value, jsoncpp answers a missing key with a null value, so the string check below
    // catches both an absent endpoint and one of another type.
    const Json::Value& value = endpoints[region];
    if (!value.isString()) {
        throw std::runtime_error(std::string("no \"") + region + "\" endpoint");
    }
    std::string host = value.asString();
    if (host.rfind("https://", 0) != 0 || host.size() == 8) {
        throw std::runtime_error(std::string("the \"") + region + "\" endpoint is not an HTTPS address");
    }
    return host;
}

} // namespace

KestrinSettings parseKestrinSettings(std::string_view text) {
    Json::CharReaderBuilder builder;
    // Strict mode also refuses text after the closing brace, such as a stray "x".
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
        throw std::runtime_error("not JSON: " + errors);
    }
    // The root's type is tested first, because a key can't be looked up in an array such as "[]".
    if (!root.isObject() || !root["monitoringEndpoints"].isObject()) {
        throw std::runtime_error("no \"monitoringEndpoints\" object");
    }
    const Json::Value& endpoints = root["monitoringEndpoints"];
    return KestrinSettings{endpoint(endpoints, "overseas"), endpoint(endpoints, "mainland")};
}

KestrinSettings loadKestrinSettings(const std::string& programFolder) {
    const char* overridden = std::getenv("TERVALO_SETTINGS_DIR");
    // An empty variable counts as unset. An override names the folder that holds the file itself;
    // "/settings" is added only to the program's folder.
    std::string folder =
        overridden != nullptr && *overridden != '\0' ? overridden : programFolder + "/settings";
    std::string path = folder + "/kestrin.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("can't read the settings file " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return parseKestrinSettings(text.str());
    } catch (const std::runtime_error& error) {
        // Adds the file's path, which the parser doesn't know, to its message.
        throw std::runtime_error("settings file " + path + ": " + error.what());
    }
}

} // namespace tervalo::service
