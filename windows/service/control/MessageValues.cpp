// Reading request values by kind.
#include "control/MessageValues.h"

#include <stdexcept>

namespace tervalo::service {

using winrt::Windows::Foundation::Collections::ValueSet;

// The readers look the key up and unbox it as one fixed type without converting, and leave
// exceptions to the caller. readPathText builds on readText and adds a check of the content.
std::int32_t readInt(const ValueSet& message, const char16_t* key) {
    return winrt::unbox_value<std::int32_t>(message.Lookup(key));
}

bool readBool(const ValueSet& message, const char16_t* key) {
    return winrt::unbox_value<bool>(message.Lookup(key));
}

winrt::hstring readText(const ValueSet& message, const char16_t* key) {
    return winrt::unbox_value<winrt::hstring>(message.Lookup(key));
}

winrt::hstring readPathText(const ValueSet& message, const char16_t* key) {
    winrt::hstring text = readText(message, key);
    // Searches the full stored length, so "a", NUL, "b" is refused instead of later being taken as
    // "a".
    if (text.str().find(u'\0') != std::u16string::npos) {
        throw std::invalid_argument("a path holds a NUL");
    }
    return text;
}

std::vector<winrt::hstring> readTextArray(const ValueSet& message, const char16_t* key) {
    return winrt::unbox_value<winrt::com_array_hstring>(message.Lookup(key));
}

} // namespace tervalo::service
