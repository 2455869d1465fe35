// The script bridge's messages: one JSON object per line. This decodes what the script sends (calls) and
// encodes what the host sends (hello, settlements, events, errors, synchronous answers).
#pragma once

#include "reactnative/JSValue.h"
#include "reactnative/ReactContext.h"
#include "reactnative/ReactError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace winrt::Microsoft::ReactNative {

// The longest line either side accepts; the prelude refuses longer calls before sending them.
inline constexpr size_t kMaxBridgeLineBytes = 64 * 1024 * 1024;

struct ScriptCall {
    bool Synchronous = false; // "callSync": the script waits for the answer on its synchronous channel
    std::int64_t Id = 0;
    std::string Module;
    std::string Method;
    JSValueArray Arguments;
};

struct ScriptMessageDecodeResult {
    std::optional<ScriptCall> Call;
    // When Call is empty: why, and what could be read of the message (its id and whether it is synchronous).
    ReactError Error;
    std::optional<std::int64_t> Id;
    bool Synchronous = false;
};

// One line without its newline. Never throws.
ScriptMessageDecodeResult DecodeScriptMessage(std::string_view line);

struct BridgeModuleDescription {
    struct Method {
        std::string Name;
        std::string Kind; // "promise", "void" or "sync"
    };
    std::string Name;
    JSValueObject Constants;
    std::vector<Method> Methods;
};

// Each returns one line, newline included.
std::string EncodeHello(const std::vector<BridgeModuleDescription>& modules);
std::string EncodeResolve(std::int64_t id, const JSValue& value);
std::string EncodeReject(std::int64_t id, const ReactError& error);
std::string EncodeEvent(const JSEvent& event);
std::string EncodeError(std::optional<std::int64_t> id, const ReactError& error);
std::string EncodeSyncResult(std::int64_t id, const JSValue& value);

} // namespace winrt::Microsoft::ReactNative
