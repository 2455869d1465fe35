// Reads the key configuration. The file is small and local; anything unexpected is reported, never guessed.
#include "RNOrvelKeyService/KeyConfiguration.h"

#include "win32/Unicode.h"
#include "win32/Win32.h"

#include <json/reader.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace winrt::RNOrvelKeyService {

namespace {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueArray;
using Microsoft::ReactNative::JSValueObject;

// Far above any real configuration; a bigger file is not one.
constexpr std::streamsize kMaxFileSize = 1 << 20;

std::string programFolder() {
    std::u16string path(4096, u'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        return ".";
    }
    path.resize(length);
    std::string utf8 = win32::Utf8FromUtf16(path);
    size_t slash = utf8.find_last_of('/');
    return slash == std::string::npos ? "." : utf8.substr(0, slash);
}

// jsoncpp reports over several lines; the debugger channel gets one line per problem.
std::string oneLine(const std::string& text) {
    std::string line;
    bool space = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            space = !line.empty();
            continue;
        }
        if (space) {
            line += ' ';
            space = false;
        }
        line += c;
    }
    return line;
}

} // namespace

std::string KeyConfigurationPath() {
    const char* overridden = std::getenv("TERVALO_SETTINGS_DIR");
    std::string folder =
        overridden != nullptr && *overridden != '\0' ? overridden : programFolder() + "/settings";
    return folder + "/keys.json";
}

Json::Value ParseKeyConfiguration(std::string_view text) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception& error) {
        // jsoncpp throws rather than answers for some input, such as nesting past its stack limit.
        errors = error.what();
    }
    if (!parsed) {
        throw std::runtime_error("not JSON: " + oneLine(errors));
    }
    if (!root.isObject()) {
        throw std::runtime_error("not a JSON object");
    }
    return root;
}

Json::Value LoadKeyConfiguration(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("can't read " + path + ": " + std::strerror(errno));
    }
    std::string text(static_cast<size_t>(kMaxFileSize) + 1, '\0');
    in.read(text.data(), kMaxFileSize + 1);
    if (in.bad()) {
        throw std::runtime_error("can't read " + path);
    }
    if (in.gcount() > kMaxFileSize) {
        throw std::runtime_error(path + ": larger than 1 MiB");
    }
    text.resize(static_cast<size_t>(in.gcount()));
    try {
        return ParseKeyConfiguration(text);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(path + ": " + error.what());
    }
}

JSValue ToJSValue(const Json::Value& value) {
    switch (value.type()) {
    case Json::nullValue:
        return JSValue();
    case Json::intValue:
        return JSValue(value.asInt64());
    case Json::uintValue:
        return JSValue(value.asUInt64());
    case Json::realValue:
        return JSValue(value.asDouble());
    case Json::stringValue:
        return JSValue(value.asString());
    case Json::booleanValue:
        return JSValue(value.asBool());
    case Json::arrayValue: {
        JSValueArray array;
        array.reserve(value.size());
        for (const auto& item : value) {
            array.push_back(ToJSValue(item));
        }
        return JSValue(std::move(array));
    }
    case Json::objectValue: {
        JSValueObject object;
        for (auto it = value.begin(); it != value.end(); ++it) {
            object.insert_or_assign(it.name(), ToJSValue(*it));
        }
        return JSValue(std::move(object));
    }
    }
    return JSValue();
}

} // namespace winrt::RNOrvelKeyService
