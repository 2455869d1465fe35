// The crossings between the service's UTF-8 text and the platform's UTF-16 text.
#pragma once

#include "foundation/hstring.h"

#include <string>

namespace tervalo::service {

// Platform string to UTF-8, cut at the first NUL.
std::string platformStringToUtf8(const winrt::hstring& text);
// UTF-16 to UTF-8, cut at the first NUL; text that can't be converted gives an empty string. Never throws.
std::string wstringToUtf8(const std::u16string& text);
// UTF-8 to UTF-16, cut at the first NUL; malformed UTF-8 is replaced, not an error. Throws
// std::runtime_error("Can't convert string to Unicode") when the conversion fails.
std::u16string utf8ToWstring(const std::string& text);
// Each byte becomes one UTF-16 unit, sign-extended (0x80..0xFF give U+FF80..U+FFFF); cut at the first NUL.
winrt::hstring widenToPlatformString(const std::string& text);
// Replaces every occurrence of from by to, never searching inserted text again. from must not be empty.
void replaceAll(std::string& text, std::string from, std::string to);

} // namespace tervalo::service
