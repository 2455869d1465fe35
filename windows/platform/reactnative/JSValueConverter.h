// Conversions between native types and script values: ToJSValue for results, constants and event
// arguments, ReadArgument for method parameters, and the process-wide table of enumeration conversions.
// A module's own record gets a `JSValue ToJSValue(const Record&)` beside it (found by argument lookup).
#pragma once

#include "foundation/hstring.h"
#include "reactnative/IJSValueReader.h"
#include "reactnative/JSValue.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace winrt::Microsoft::ReactNative {

// Enumerations cross as their integer value, both ways, whatever the integer (no check against the members).
// A package registers each of its enumerations once (again is harmless); converting one that nobody
// registered is a programming error and fails with std::logic_error.
class JSValueEnumSerializers {
public:
    template <typename E>
    requires std::is_enum_v<E>
    static void Register() {
        std::scoped_lock lock(mutex());
        registered().insert(std::type_index(typeid(E)));
    }
    template <typename E>
    requires std::is_enum_v<E>
    static bool IsRegistered() {
        std::scoped_lock lock(mutex());
        return registered().contains(std::type_index(typeid(E)));
    }
    template <typename E>
    requires std::is_enum_v<E>
    static void RequireRegistered() {
        if (!IsRegistered<E>()) {
            throw std::logic_error(
                std::string("no script-value conversion is registered for the enumeration ") +
                typeid(E).name());
        }
    }

private:
    static std::mutex& mutex();
    static std::unordered_set<std::type_index>& registered();
};

inline JSValue ToJSValue(const JSValue& value) {
    return value;
}
inline JSValue ToJSValue(JSValue&& value) {
    return std::move(value);
}
inline JSValue ToJSValue(const JSValueObject& value) {
    return JSValue(value);
}
inline JSValue ToJSValue(const JSValueArray& value) {
    return JSValue(value);
}
inline JSValue ToJSValue(bool value) {
    return JSValue(value);
}
inline JSValue ToJSValue(const std::string& value) {
    return JSValue(value);
}
inline JSValue ToJSValue(std::string_view value) {
    return JSValue(value);
}
inline JSValue ToJSValue(const char* value) {
    return JSValue(value);
}
inline JSValue ToJSValue(const winrt::hstring& value) {
    return JSValue(winrt::to_string(value));
}
template <typename T>
requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) JSValue ToJSValue(T value) {
    return JSValue(value);
}
template <typename E>
requires std::is_enum_v<E> JSValue ToJSValue(E value) {
    JSValueEnumSerializers::RequireRegistered<E>();
    return JSValue(static_cast<std::underlying_type_t<E>>(value));
}
template <typename T> JSValue ToJSValue(const std::optional<T>& value);
template <typename T> JSValue ToJSValue(const std::vector<T>& values);
template <typename T> JSValue ToJSValue(const std::map<std::string, T>& values);

template <typename T> JSValue ToJSValue(const std::optional<T>& value) {
    return value ? ToJSValue(*value) : JSValue();
}
template <typename T> JSValue ToJSValue(const std::vector<T>& values) {
    JSValueArray array;
    array.reserve(values.size());
    for (const auto& value : values) {
        array.push_back(ToJSValue(value));
    }
    return JSValue(std::move(array));
}
template <typename T> JSValue ToJSValue(const std::map<std::string, T>& values) {
    JSValueObject object;
    for (const auto& [key, value] : values) {
        object[key] = ToJSValue(value);
    }
    return JSValue(std::move(object));
}

// Reads the next argument as a T: the parameter types a module method may take.
template <typename T> T ReadArgument(IJSValueReader& reader) {
    if constexpr (std::is_same_v<T, std::int32_t>) {
        return reader.ReadInt32();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return reader.ReadInt64();
    } else if constexpr (std::is_same_v<T, double>) {
        return reader.ReadDouble();
    } else if constexpr (std::is_same_v<T, bool>) {
        return reader.ReadBoolean();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return reader.ReadString();
    } else if constexpr (std::is_same_v<T, winrt::hstring>) {
        return winrt::to_hstring(reader.ReadString());
    } else if constexpr (std::is_same_v<T, JSValue>) {
        return reader.ReadValue();
    } else if constexpr (std::is_same_v<T, JSValueObject>) {
        return reader.ReadObject();
    } else if constexpr (std::is_same_v<T, JSValueArray>) {
        return reader.ReadArray();
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return reader.ReadStringArray();
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        return reader.ReadStringMap();
    } else if constexpr (std::is_enum_v<T>) {
        JSValueEnumSerializers::RequireRegistered<T>();
        using Underlying = std::underlying_type_t<T>;
        if constexpr (sizeof(Underlying) <= sizeof(std::int32_t) && std::is_signed_v<Underlying>) {
            return static_cast<T>(reader.ReadInt32());
        } else {
            return static_cast<T>(reader.ReadInt64());
        }
    } else {
        static_assert(sizeof(T) == 0, "a module method parameter must be one of the script-value types");
    }
}

} // namespace winrt::Microsoft::ReactNative
