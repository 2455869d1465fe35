// The platform string: immutable UTF-16 text, as Windows Runtime strings are.
#pragma once

#include <compare>
#include <functional>
#include <string>
#include <string_view>

namespace winrt {

class hstring {
public:
    hstring() = default;
    // A null pointer becomes the empty string, because building a std::u16string from null is
    // undefined.
    hstring(const char16_t* text) : text_(text == nullptr ? u"" : text) {}
    hstring(std::u16string_view text) : text_(text) {}
    hstring(std::u16string text) : text_(std::move(text)) {}

    const char16_t* c_str() const noexcept { return text_.c_str(); }
    const char16_t* data() const noexcept { return text_.data(); }
    size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    const std::u16string& str() const noexcept { return text_; }
    // The view borrows this object's text, so it must not be kept beyond the hstring, least of all
    // one taken from a temporary.
    operator std::u16string_view() const noexcept { return text_; }

    friend bool operator==(const hstring&, const hstring&) = default;
    // Compares UTF-16 code units in order, with no regard to locale or case.
    friend auto operator<=>(const hstring&, const hstring&) = default;

private:
    std::u16string text_;
};

// UTF-8 <-> platform string, replacing malformed input as the platform does.
std::string to_string(std::u16string_view text);
hstring to_hstring(std::string_view utf8);

} // namespace winrt

// Hashes the same text that operator== compares, so equal strings hash alike, as unordered
// containers require.
template <> struct std::hash<winrt::hstring> {
    size_t operator()(const winrt::hstring& s) const noexcept { return std::hash<std::u16string>{}(s.str()); }
};
