// Range rules: bounds, count and overlap, checked before the library frames any reply.
#include "http/RangeCheck.h"

#include <algorithm>
#include <limits>

namespace tervalo::service {

namespace {

// What "\s" takes in the library's expressions.
bool isPatternSpace(char c) {
    // Written out rather than left to isspace, which depends on the locale and is undefined for
    // negative char values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal number at the start of text, taken off it: -1 when there is no digit, no value when it
// does not fit in 63 bits.
std::optional<ssize_t> takeBound(std::string_view& text) {
    std::size_t digits = 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        auto digit = static_cast<std::uint64_t>(text[digits] - '0');
        // Tested before the multiplication, so value can't overflow. At 922337203685477580 a
        // further digit 7 gives exactly the largest value and passes, while an 8 is refused.
        if (value > (most - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    text.remove_prefix(digits);
    return digits == 0 ? -1 : static_cast<ssize_t>(value);
}

std::optional<ByteRange> bound(const httplib::Range& range, std::uint64_t length) {
    auto [first, last] = range;
    // An empty body is refused first, since length - 1 below would wrap around.
    if (length == 0 || first < -1 || last < -1 || (first == -1 && last == -1)) {
        return std::nullopt;
    }
    if (first == -1) {
        auto suffix = static_cast<std::uint64_t>(last);
        if (suffix == 0) {
            return std::nullopt;
        }
        // In a body of 1000 bytes a suffix of 200 gives 800 to 999. A suffix of 5000 gives 0 to
        // 999, without the subtraction going below zero.
        return ByteRange{suffix >= length ? 0 : length - suffix, length - 1};
    }
    auto start = static_cast<std::uint64_t>(first);
    if (start >= length || (last != -1 && last < first)) {
        return std::nullopt;
    }
    std::uint64_t end = last == -1 ? length - 1 : std::min(static_cast<std::uint64_t>(last), length - 1);
    return ByteRange{start, end};
}

} // namespace

bool parseRangeHeader(std::string_view value, httplib::Ranges& ranges) {
    constexpr std::string_view unit = "bytes=";
    // substr cuts to what is there, so a value shorter than the unit just compares unequal.
    if (value.substr(0, unit.size()) != unit) {
        return false;
    }
    std::string_view rest = value.substr(unit.size());
    for (bool firstPart = true;; firstPart = false) {
        // Blanks count only after a comma: in "bytes= 0-1" the blank stands where a digit or "-"
        // must be, and the value is refused.
        while (!firstPart && !rest.empty() && isPatternSpace(rest.front())) {
            rest.remove_prefix(1);
        }
        auto first = takeBound(rest);
        // A missing first bound is no error here: "-500" gives {-1, 500}. A lone "-" gives {-1,
        // -1}, which parses too and is refused later by bound.
        if (!first || rest.empty() || rest.front() != '-') {
            return false;
        }
        rest.remove_prefix(1);
        auto last = takeBound(rest);
        if (!last || (*first != -1 && *last != -1 && *first > *last)) {
            return false;
        }
        ranges.emplace_back(*first, *last);
        if (rest.empty()) {
            return true;
        }
        if (rest.front() != ',') {
            return false;
        }
        // After a trailing comma the next round finds rest empty and returns false.
        rest.remove_prefix(1);
    }
}

std::optional<std::vector<ByteRange>> checkRanges(const httplib::Ranges& requested, std::uint64_t length) {
    if (requested.empty() || requested.size() > kMaxRangeCount) {
        return std::nullopt;
    }
    std::vector<ByteRange> ranges;
    ranges.reserve(requested.size());
    for (const auto& range : requested) {
        auto bounded = bound(range, length);
        if (!bounded) {
            return std::nullopt;
        }
        ranges.push_back(*bounded);
    }
    // A copy is sorted because the answer keeps the order asked. Once sorted by first position,
    // comparing neighbours is enough: if each range starts after the one before it ends, no two
    // can meet. Ranges 0-99 and 99-150 share byte 99 and are refused; 0-99 and 100-150 pass.
    std::vector<ByteRange> sorted = ranges;
    std::sort(sorted.begin(), sorted.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].first <= sorted[i - 1].last) {
            return std::nullopt;
        }
    }
    return ranges;
}

} // namespace tervalo::service
