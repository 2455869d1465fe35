// Base64 through OpenSSL's block coder, with the checks the block coder leaves out.
#include "RNFS/Base64.h"

#include "storage/FileFailure.h"

#include <openssl/evp.h>

namespace winrt::RNFS {

namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

[[noreturn]] void invalid() {
    throw Windows::Storage::FormatException(Windows::Storage::kBadBase64Message);
}

} // namespace

std::string EncodeBase64(const unsigned char* bytes, size_t count) {
    std::string text(4 * ((count + 2) / 3), '\0');
    // The block coder takes an int count: code big inputs in pieces of whole groups.
    constexpr size_t kPiece = 3 * (1 << 28);
    size_t written = 0;
    for (size_t offset = 0; offset < count; offset += kPiece) {
        size_t piece = std::min(kPiece, count - offset);
        written +=
            static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()) + written,
                                                bytes + offset, static_cast<int>(piece)));
    }
    text.resize(written);
    return text;
}

std::vector<unsigned char> DecodeBase64(std::string_view text) {
    // The block coder skips blanks and ignores padding: check the whole form first.
    if (text.size() % 4 != 0) {
        invalid();
    }
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    for (size_t i = 0; i < text.size() - padding; ++i) {
        if (!inAlphabet(text[i])) {
            invalid();
        }
    }
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    constexpr size_t kPiece = 4 * (1 << 28);
    size_t written = 0;
    for (size_t offset = 0; offset < text.size(); offset += kPiece) {
        size_t piece = std::min(kPiece, text.size() - offset);
        int n = EVP_DecodeBlock(bytes.data() + written,
                                reinterpret_cast<const unsigned char*>(text.data()) + offset,
                                static_cast<int>(piece));
        if (n < 0) {
            invalid();
        }
        written += static_cast<size_t>(n);
    }
    bytes.resize(written - padding);
    return bytes;
}

} // namespace winrt::RNFS
