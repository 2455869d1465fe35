// Conversions between UTF-8 and the platform string.
#include "foundation/hstring.h"

#include "win32/Unicode.h"

namespace winrt {

std::string to_string(std::u16string_view text) {
    return win32::Utf8FromUtf16(text);
}

hstring to_hstring(std::string_view utf8) {
    return hstring(win32::Utf16FromUtf8(utf8));
}

} // namespace winrt
