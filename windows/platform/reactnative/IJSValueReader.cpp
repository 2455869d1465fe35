// Argument reading with the host's conversions.
#include "reactnative/IJSValueReader.h"

#include <cmath>
#include <limits>

namespace winrt::Microsoft::ReactNative {
namespace {

// Takes a script call's arguments one at a time and turns them into C++ values, throwing a
// JSArgumentError that gives the argument's number when one doesn't fit. The reads share the
// cursor next_, which next() moves on, so they must be made in the order of the method's
// parameters. A typed read first maps null to its empty value, then hands a wrong kind to
// refuse(), and only then unpacks the value. ReadEnd() belongs after the last read, because it
// takes next_ as the number of arguments the method wants.
std::string plural(size_t count) {
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

} // namespace

// Int64 and Double share one wording because the script knows a single number type. The texts are
// literals, so the returned pointer stays valid.
const char* DescribeKind(const JSValue& value) noexcept {
    switch (value.Type()) {
    case JSValueType::Null:
        return "null";
    case JSValueType::Object:
        return "an object";
    case JSValueType::Array:
        return "an array";
    case JSValueType::String:
        return "a text";
    case JSValueType::Boolean:
        return "a boolean";
    case JSValueType::Int64:
    case JSValueType::Double:
        return "a number";
    }
    return "a value";
}

// With no arguments left, a first ReadString gives "argument 1 (a text) is missing: expects at
// least 1 argument, got 0". The reference points into arguments_, so it holds only as long as the
// reader does.
const JSValue& IJSValueReader::next(const char* expected) {
    if (next_ >= arguments_.size()) {
        throw JSArgumentError("argument " + std::to_string(next_ + 1) + " (" + expected +
                              ") is missing: expects at least " + plural(next_ + 1) + ", got " +
                              std::to_string(arguments_.size()));
    }
    // The cursor moves before the caller looks at the value, so from here on next_ is the 1-based
    // number of the argument just taken, which the error messages rely on.
    return arguments_[next_++];
}

// Call it only after next(), as it names the argument by next_. It never returns, so callers go on
// to dereference the TryGet results without another check.
void IJSValueReader::refuse(const JSValue& value, const char* expected) const {
    throw JSArgumentError("argument " + std::to_string(next_) + ": expected " + expected + ", got " +
                          DescribeKind(value));
}

std::int32_t IJSValueReader::ReadInt32() {
    const char* expected = "a 32-bit integer";
    const JSValue& value = next(expected);
    if (value.IsNull()) {
        return 0;
    }
    if (!value.IsNumber()) {
        refuse(value, expected);
    }
    // Going through double loses nothing that matters: integers in the 32-bit range are exact, and
    // larger ones stay out of range after rounding. Truncating first lets 2147483647.9 through as
    // 2147483647.
    double number = value.Type() == JSValueType::Int64 ? static_cast<double>(*value.TryGetInt64())
                                                       : std::trunc(*value.TryGetDouble());
    // The test is written as a negated "in range" so that NaN, which fails both comparisons, is
    // refused too and never reaches the cast.
    if (!(number >= std::numeric_limits<std::int32_t>::min() &&
          number <= std::numeric_limits<std::int32_t>::max())) {
        throw JSArgumentError("argument " + std::to_string(next_) + ": " + value.AsString() +
                              " is not a 32-bit integer");
    }
    return static_cast<std::int32_t>(number);
}

std::int64_t IJSValueReader::ReadInt64() {
    const char* expected = "an integer";
    const JSValue& value = next(expected);
    if (value.IsNull()) {
        return 0;
    }
    // Returned without passing through double, which would round integers beyond 2^53.
    if (value.Type() == JSValueType::Int64) {
        return *value.TryGetInt64();
    }
    if (!value.IsNumber()) {
        refuse(value, expected);
    }
    double number = std::trunc(*value.TryGetDouble());
    constexpr double limit = 9223372036854775808.0;
    // The upper bound is exclusive: the largest 64-bit integer, 2^63 - 1, has no double of its
    // own, while -2^63 has one and is accepted. NaN fails the test as well.
    if (!(number >= -limit && number < limit)) {
        throw JSArgumentError("argument " + std::to_string(next_) + ": " + value.AsString() +
                              " is not a 64-bit integer");
    }
    return static_cast<std::int64_t>(number);
}

double IJSValueReader::ReadDouble() {
    const char* expected = "a number";
    const JSValue& value = next(expected);
    if (value.IsNull()) {
        return 0.0;
    }
    if (!value.IsNumber()) {
        refuse(value, expected);
    }
    // Only numbers get here, so AsDouble never parses text; NaN and the infinities pass through
    // unchanged.
    return value.AsDouble();
}

bool IJSValueReader::ReadBoolean() {
    const char* expected = "a boolean";
    const JSValue& value = next(expected);
    if (value.IsNull()) {
        return false;
    }
    // There is no truthiness here: 0, 1 and "true" are refused, unlike in JSValue::AsBoolean.
    if (value.Type() != JSValueType::Boolean) {
        refuse(value, expected);
    }
    return *value.TryGetBoolean();
}

std::string IJSValueReader::ReadString() {
    const char* expected = "a text";
    const JSValue& value = next(expected);
    if (value.IsNull()) {
        return "";
    }
    if (value.Type() != JSValueType::String) {
        refuse(value, expected);
    }
    return *value.TryGetString();
}

JSValue IJSValueReader::ReadValue() {
    // No kind is checked and null stays null, but a missing argument still throws.
    return next("a value");
}

JSValueObject IJSValueReader::ReadObject() {
    const char* expected = "an object";
    const JSValue& value = next(expected);
    if (value.IsNull()) {
        return {};
    }
    if (value.Type() != JSValueType::Object) {
        refuse(value, expected);
    }
    // Returns a copy; the reader keeps its own arguments intact.
    return *value.TryGetObject();
}

JSValueArray IJSValueReader::ReadArray() {
    const char* expected = "an array";
    const JSValue& value = next(expected);
    if (value.IsNull()) {
        return {};
    }
    if (value.Type() != JSValueType::Array) {
        refuse(value, expected);
    }
    return *value.TryGetArray();
}

std::vector<std::string> IJSValueReader::ReadStringArray() {
    const char* expected = "an array of texts";
    const JSValue& value = next(expected);
    std::vector<std::string> texts;
    if (value.IsNull()) {
        return texts;
    }
    if (value.Type() != JSValueType::Array) {
        refuse(value, expected);
    }
    const JSValueArray& items = *value.TryGetArray();
    texts.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].IsNull()) {
            texts.emplace_back();
            continue;
        }
        // Items are held to a stricter rule than members in ReadStringMap: a number isn't
        // converted. Items count from 0 though arguments count from 1, so [5] as the first
        // argument gives "argument 1, item 0: expected a text, got a number".
        if (items[i].Type() != JSValueType::String) {
            throw JSArgumentError("argument " + std::to_string(next_) + ", item " + std::to_string(i) +
                                  ": expected a text, got " + DescribeKind(items[i]));
        }
        texts.push_back(*items[i].TryGetString());
    }
    return texts;
}

std::map<std::string, std::string> IJSValueReader::ReadStringMap() {
    const char* expected = "an object of texts";
    const JSValue& value = next(expected);
    std::map<std::string, std::string> texts;
    if (value.IsNull()) {
        return texts;
    }
    if (value.Type() != JSValueType::Object) {
        refuse(value, expected);
    }
    for (const auto& [key, member] : *value.TryGetObject()) {
        // Objects and arrays must be stopped here, because AsString would quietly turn them into
        // "". For null that same "" is the wanted result.
        if (member.Type() == JSValueType::Object || member.Type() == JSValueType::Array) {
            throw JSArgumentError("argument " + std::to_string(next_) + ", member \"" + key +
                                  "\": expected a text, got " + DescribeKind(member));
        }
        // The map sorts by key, so the order in which the script wrote the members is lost.
        texts.emplace(key, member.AsString());
    }
    return texts;
}

void IJSValueReader::ReadEnd() const {
    // After one read out of three arguments the message is "expects 1 argument, got 3". Too few
    // arguments never get this far, since next() has already thrown.
    if (next_ < arguments_.size()) {
        throw JSArgumentError("expects " + plural(next_) + ", got " + std::to_string(arguments_.size()));
    }
}

} // namespace winrt::Microsoft::ReactNative
