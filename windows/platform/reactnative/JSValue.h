// Script values as native modules see them: null, object, array, text, boolean, integer, double,
// with the forgiving conversions a React Native host applies (null reads as "", 0, 0.0 or {}).
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace winrt::Microsoft::ReactNative {

enum class JSValueType { Null, Object, Array, String, Boolean, Int64, Double };

class JSValue;

// A script array.
using JSValueArray = std::vector<JSValue>;

// A script object: keys in insertion order, as the script sees them; assigning an existing key keeps its
// place.
class JSValueObject {
public:
    using value_type = std::pair<std::string, JSValue>;
    using const_iterator = std::vector<value_type>::const_iterator;

    JSValueObject() = default;
    JSValueObject(std::initializer_list<value_type> entries);
    JSValueObject(const JSValueObject& other);
    JSValueObject(JSValueObject&& other) noexcept;
    JSValueObject& operator=(const JSValueObject& other);
    JSValueObject& operator=(JSValueObject&& other) noexcept;
    ~JSValueObject();

    size_t size() const noexcept;
    bool empty() const noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;

    bool contains(std::string_view key) const;
    const_iterator find(std::string_view key) const;
    // The value under key, inserted as null when absent.
    JSValue& operator[](std::string_view key);
    // Replaces the value of an existing key in place, or appends the key.
    void insert_or_assign(std::string_view key, JSValue value);
    bool erase(std::string_view key);

    friend bool operator==(const JSValueObject& a, const JSValueObject& b);

private:
    // Small objects are scanned; larger ones keep a key index so that building one stays linear.
    static constexpr size_t kIndexThreshold = 8;
    size_t indexOf(std::string_view key) const;
    void rebuildIndex();

    std::vector<value_type> entries_;
    std::unique_ptr<std::unordered_map<std::string, size_t>> index_;
};

class JSValue {
public:
    JSValue() noexcept = default;
    JSValue(std::nullptr_t) noexcept {}
    JSValue(JSValueObject value) : value_(std::move(value)) {}
    JSValue(JSValueArray value) : value_(std::move(value)) {}
    JSValue(std::string value) : value_(std::move(value)) {}
    JSValue(std::string_view value) : value_(std::string(value)) {}
    JSValue(const char* value) : value_(std::string(value == nullptr ? "" : value)) {}
    template <typename T>
    requires std::same_as<T, bool> JSValue(T value)
    noexcept : value_(value) {}
    template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>) JSValue(T value)
    noexcept {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            // Above the signed range the value is only representable as a double, as in the script.
            if (value > static_cast<T>(INT64_MAX)) {
                value_ = static_cast<double>(value);
                return;
            }
        }
        value_ = static_cast<std::int64_t>(value);
    }
    template <typename T>
    requires std::floating_point<T> JSValue(T value)
    noexcept : value_(static_cast<double>(value)) {}

    JSValueType Type() const noexcept { return static_cast<JSValueType>(value_.index()); }
    bool IsNull() const noexcept { return Type() == JSValueType::Null; }

    // Exact access: the held value when it is of that kind, else null.
    const JSValueObject* TryGetObject() const noexcept { return std::get_if<JSValueObject>(&value_); }
    const JSValueArray* TryGetArray() const noexcept { return std::get_if<JSValueArray>(&value_); }
    const std::string* TryGetString() const noexcept { return std::get_if<std::string>(&value_); }
    const bool* TryGetBoolean() const noexcept { return std::get_if<bool>(&value_); }
    const std::int64_t* TryGetInt64() const noexcept { return std::get_if<std::int64_t>(&value_); }
    const double* TryGetDouble() const noexcept { return std::get_if<double>(&value_); }
    JSValueObject* TryGetObject() noexcept { return std::get_if<JSValueObject>(&value_); }
    JSValueArray* TryGetArray() noexcept { return std::get_if<JSValueArray>(&value_); }
    bool IsNumber() const noexcept { return Type() == JSValueType::Int64 || Type() == JSValueType::Double; }

    // Forgiving conversions. Objects and arrays: the held one, else an empty one. Text: numbers and booleans
    // as the script prints them, "" for anything else. Numbers: booleans as 0/1, numeric text parsed, a
    // double truncated toward zero (clamped to the range; NaN reads 0), anything else 0. Booleans: the
    // script's truthiness.
    const JSValueObject& AsObject() const noexcept;
    const JSValueArray& AsArray() const noexcept;
    std::string AsString() const;
    bool AsBoolean() const noexcept;
    std::int64_t AsInt64() const noexcept;
    // The low 32 bits of AsInt64, as a script's `| 0` would give.
    std::int32_t AsInt32() const noexcept { return static_cast<std::int32_t>(AsInt64()); }
    double AsDouble() const noexcept;

    // Member of an object (null when absent or not an object); item of an array (null when out of range).
    const JSValue& operator[](std::string_view key) const noexcept;
    const JSValue& operator[](size_t index) const noexcept;

    // Deep equality; integers and doubles compare by numeric value, as in the script.
    friend bool operator==(const JSValue& a, const JSValue& b);

    static const JSValue Null;

private:
    std::variant<std::nullptr_t, JSValueObject, JSValueArray, std::string, bool, std::int64_t, double> value_;
};

inline size_t JSValueObject::size() const noexcept {
    return entries_.size();
}
inline bool JSValueObject::empty() const noexcept {
    return entries_.empty();
}
inline JSValueObject::const_iterator JSValueObject::begin() const noexcept {
    return entries_.begin();
}
inline JSValueObject::const_iterator JSValueObject::end() const noexcept {
    return entries_.end();
}
inline bool JSValueObject::contains(std::string_view key) const {
    return find(key) != end();
}

// A double as the script prints it: integers without a fraction, "NaN", "Infinity", else the shortest
// text that reads back as the same double.
std::string NumberToString(double value);

// For a decimal number too far from 1 for a double: true when it is too close to zero (it reads as 0), false
// when too large (it reads as infinity). Judged by the leading digit's power of ten, not by the exponent's
// sign alone, so "0.000...01" and "1000...0e-5" are read as the script reads them.
bool DecimalVanishes(std::string_view number) noexcept;

} // namespace winrt::Microsoft::ReactNative
