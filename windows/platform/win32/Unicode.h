// UTF-8 and UTF-16 codecs as Windows applies them with no flags: malformed input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

std::string Utf8FromUtf16(std::u16string_view text);
std::u16string Utf16FromUtf8(std::string_view text);

} // namespace win32
