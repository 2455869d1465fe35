// Boxed values and object references: IInspectable holds any shared object and knows its type.
#pragma once

#include "foundation/Errors.h"
#include "foundation/hstring.h"

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace winrt {

// A boxed array of strings, as IReferenceArray<hstring> holds it.
using com_array_hstring = std::vector<hstring>;

namespace Windows::Foundation {

class IInspectable {
public:
    IInspectable() = default;
    IInspectable(std::nullptr_t) {}

    template <typename T> static IInspectable from(std::shared_ptr<T> object) {
        IInspectable value;
        value.type_ = std::type_index(typeid(T));
        value.object_ = std::move(object);
        return value;
    }

    explicit operator bool() const noexcept { return object_ != nullptr; }
    bool is(const std::type_info& type) const noexcept { return object_ && type_ == std::type_index(type); }

    // The held object when it is a T, else null.
    template <typename T> std::shared_ptr<T> try_as() const {
        if (!is(typeid(T))) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(std::const_pointer_cast<void>(object_));
    }
    template <typename T> std::shared_ptr<T> as() const {
        auto object = try_as<T>();
        if (!object) {
            throw hresult_no_interface();
        }
        return object;
    }

    // Identity: two references to one object are equal.
    friend bool operator==(const IInspectable& a, const IInspectable& b) noexcept {
        return a.object_ == b.object_;
    }

private:
    std::type_index type_ = std::type_index(typeid(void));
    std::shared_ptr<const void> object_;
};

} // namespace Windows::Foundation

template <typename T> Windows::Foundation::IInspectable box_value(T value) {
    return Windows::Foundation::IInspectable::from(std::make_shared<T>(std::move(value)));
}
inline Windows::Foundation::IInspectable box_value(const char16_t* value) {
    return box_value(hstring(value));
}

// Reads a boxed value back as exactly the kind it was boxed as; anything else fails.
template <typename T> T unbox_value(const Windows::Foundation::IInspectable& value) {
    if (!value) {
        throw hresult_no_interface("The value is null");
    }
    return *value.as<T>();
}

} // namespace winrt
