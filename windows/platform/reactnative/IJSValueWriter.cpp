// The result writer's property form, used by constant providers.
#include "reactnative/IJSValueWriter.h"

namespace winrt::Microsoft::ReactNative {

void IJSValueWriter::WriteProperty(std::string_view name, JSValue value) const {
    if (value_->Type() != JSValueType::Object) {
        *value_ = JSValue(JSValueObject());
    }
    (*value_->TryGetObject())[name] = std::move(value);
}

} // namespace winrt::Microsoft::ReactNative
