// The app's key configuration: the settings file "keys.json" that ships in the package folder, read with
// jsoncpp and handed over as script values.
#pragma once

#include "reactnative/JSValue.h"

#include <json/value.h>

#include <string>
#include <string_view>

namespace winrt::RNOrvelKeyService {

// "keys.json" in TERVALO_SETTINGS_DIR when set, else in the "settings" folder beside the running program.
std::string KeyConfigurationPath();

// Parses the configuration text strictly (one JSON object, no comments, no repeated keys). Throws
// std::runtime_error saying what is wrong.
Json::Value ParseKeyConfiguration(std::string_view text);

// Reads and parses the file. Throws std::runtime_error naming the file and what is wrong.
Json::Value LoadKeyConfiguration(const std::string& path);

// The value as the script receives it; integers stay integers where they fit 64 bits.
Microsoft::ReactNative::JSValue ToJSValue(const Json::Value& value);

} // namespace winrt::RNOrvelKeyService
