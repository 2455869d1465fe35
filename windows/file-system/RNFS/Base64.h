// Strict base64 (RFC 4648 alphabet, "=" padding, no line breaks) through OpenSSL. Text that is not
// valid base64 fails with the runtime's FormatException.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace winrt::RNFS {

std::string EncodeBase64(const unsigned char* bytes, size_t count);
std::vector<unsigned char> DecodeBase64(std::string_view text);

} // namespace winrt::RNFS
