// UTF-8 and UTF-16 codecs as Windows applies them with no flags: malformed input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

std::string Utf8FromUtf16(std::u16string_view text);
std::u16string Utf16FromUtf8(std::string_view text);

// The one UTF-8 codec of the project, for the code that reads and writes UTF-8 itself.
void AppendUtf8(std::string& out, char32_t code);
// Length of the well-formed UTF-8 sequence at text[at], or 0 when it is not one (overlong forms, encoded
// surrogates, code points above U+10FFFF and cut sequences are not); code receives its code point.
size_t Utf8SequenceLength(std::string_view text, size_t at, char32_t* code = nullptr);

} // namespace win32
