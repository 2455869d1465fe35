// Base64 through OpenSSL's block coder, with the checks the block coder leaves out.
#include "RNFS/Base64.h"

#include "storage/FileFailure.h"

#include <array>
#include <openssl/evp.h>

namespace winrt::RNFS {

namespace {

// One table lookup a character: the check costs less than the decoding it guards.
constexpr std::array<bool, 256> kAlphabet = [] {
    std::array<bool, 256> table{};
    for (unsigned char c = 'A'; c <= 'Z'; ++c) {
        table[c] = true;
        table[c + ('a' - 'A')] = true;
    }
    for (unsigned char c = '0'; c <= '9'; ++c) {
        table[c] = true;
    }
    table['+'] = true;
    table['/'] = true;
    return table;
}();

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
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    bool valid = true;
    for (size_t i = 0, end = text.size() - padding; i < end; ++i) {
        valid &= kAlphabet[data[i]];
    }
    if (!valid) {
        invalid();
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
