// The result writer handed to module delegates: a method's result, a synchronous method's value, the
// constants object or an event's argument is written into it. Copies share the value being written.
#pragma once

#include "reactnative/JSValue.h"

#include <memory>
#include <string_view>

namespace winrt::Microsoft::ReactNative {

class IJSValueWriter {
public:
    IJSValueWriter() : value_(std::make_shared<JSValue>()) {}

    // Replaces what was written.
    void WriteValue(JSValue value) const { *value_ = std::move(value); }
    // Adds a named value to the object being written (what was written turns into an object if it was none).
    void WriteProperty(std::string_view name, JSValue value) const;
    // Hands out what was written and leaves null behind.
    JSValue TakeValue() const { return std::exchange(*value_, JSValue()); }

private:
    std::shared_ptr<JSValue> value_;
};

} // namespace winrt::Microsoft::ReactNative
