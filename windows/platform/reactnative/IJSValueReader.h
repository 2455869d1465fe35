// The argument reader handed to module delegates: reads the script's arguments in order, with the host's
// forgiving conversions (null reads as 0, false, "", {} or []) and a JSArgumentError for anything else.
#pragma once

#include "reactnative/JSValue.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace winrt::Microsoft::ReactNative {

// A bad call: an argument of the wrong kind, one missing, or one too many. The host answers it with a
// rejection (or a thrown error for a synchronous call) whose message names the method.
class JSArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class IJSValueReader {
public:
    IJSValueReader() = default;
    explicit IJSValueReader(JSValueArray arguments) : arguments_(std::move(arguments)) {}

    size_t ArgumentCount() const noexcept { return arguments_.size(); }
    // Number of arguments read so far.
    size_t Position() const noexcept { return next_; }

    // A number that is, once truncated toward zero, within the 32-bit range.
    std::int32_t ReadInt32();
    std::int64_t ReadInt64();
    double ReadDouble();
    bool ReadBoolean();
    std::string ReadString();
    // Any value, as the script passed it.
    JSValue ReadValue();
    JSValueObject ReadObject();
    JSValueArray ReadArray();
    // An array of texts (a null item reads as "").
    std::vector<std::string> ReadStringArray();
    // An object read as a map of texts: texts as they are, numbers and booleans as the script prints them,
    // null as ""; an object or array member is refused.
    std::map<std::string, std::string> ReadStringMap();

    // Fails when the script passed more arguments than were read.
    void ReadEnd() const;

private:
    const JSValue& next(const char* expected);
    [[noreturn]] void refuse(const JSValue& value, const char* expected) const;

    JSValueArray arguments_;
    size_t next_ = 0;
};

// How a value's kind is named in error messages ("a text", "a number", ...).
const char* DescribeKind(const JSValue& value) noexcept;

} // namespace winrt::Microsoft::ReactNative
