// Script values as JSON text, the form in which they cross to the script: strict RFC 8259 reading with a
// nesting limit, and compact writing that keeps object key order and always yields valid UTF-8.
#pragma once

#include "reactnative/JSValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace winrt::Microsoft::ReactNative {

inline constexpr size_t kMaxJsonDepth = 256;

struct JSValueParseResult {
    std::optional<JSValue> value;
    // Why the text was refused, with the byte offset ("at offset 12: expected ':'"); empty on success.
    std::string error;
};

// Integers without fraction or exponent that fit 64 bits read as Int64, other numbers as Double. Raw text
// must be valid UTF-8; an escaped lone surrogate reads as U+FFFD. A repeated key keeps its first place and
// its last value, as the script's JSON.parse does.
JSValueParseResult ParseJSValue(std::string_view text, size_t maxDepth = kMaxJsonDepth);

// Non-finite doubles are written as null (as JSON.stringify does); invalid UTF-8 in texts becomes U+FFFD.
std::string ToJsonText(const JSValue& value);
void AppendJsonText(std::string& out, const JSValue& value);
void AppendJsonString(std::string& out, std::string_view text);

} // namespace winrt::Microsoft::ReactNative
