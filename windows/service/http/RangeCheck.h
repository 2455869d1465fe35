// The byte-range rules of the server: which Range requests are served and how they are bounded.
// The HTTP library parses the Range header; these rules decide what it may then send.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tervalo::service {

static_assert(sizeof(std::size_t) >= 8 && sizeof(ssize_t) >= 8,
              "the HTTP library carries lengths and range bounds in size_t and ssize_t: videos over 4 GiB "
              "need them 64 bits wide");

// An inclusive range of byte positions: first <= last.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;

    [[nodiscard]] std::uint64_t size() const { return last - first + 1; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// More ranges than any player asks for in one request; beyond it a request is refused.
inline constexpr std::size_t kMaxRangeCount = 16;

// Parses a Range field value into ranges as the HTTP library does ("bytes=", then parts "a-b", "a-" or
// "-n" joined by commas, blanks allowed after a comma; a missing bound is -1), without its regular
// expressions. False for a value the library refuses: another form, a bound beyond 64 bits, a first
// position after the last. Appends to ranges, which may hold a part of the value after a false.
[[nodiscard]] bool parseRangeHeader(std::string_view value, httplib::Ranges& ranges);

// The ranges the library parsed from a Range header ("a-b" as {a, b}, "a-" as {a, -1}, "-n" as {-1, n}),
// checked against a body of `length` bytes and bounded to it, in the order asked. No value when the
// request can't be satisfied: no ranges at all, more than kMaxRangeCount, a range that starts at or
// beyond the end, a suffix of zero bytes, a range without any bound, or two ranges that overlap.
// A last position beyond the end is cut to the end, a suffix longer than the body gives the whole body.
[[nodiscard]] std::optional<std::vector<ByteRange>> checkRanges(const httplib::Ranges& requested,
                                                                std::uint64_t length);

} // namespace tervalo::service
