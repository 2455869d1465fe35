// The process-wide table of registered enumeration conversions.
#include "reactnative/JSValueConverter.h"

namespace winrt::Microsoft::ReactNative {

std::mutex& JSValueEnumSerializers::mutex() {
    static std::mutex instance;
    return instance;
}

std::unordered_set<std::type_index>& JSValueEnumSerializers::registered() {
    static std::unordered_set<std::type_index> instance;
    return instance;
}

} // namespace winrt::Microsoft::ReactNative
