// Range rules: bounds, count and overlap, checked before the library frames any reply.
#include "http/RangeCheck.h"

#include <algorithm>

namespace tervalo::service {

namespace {

std::optional<ByteRange> bound(const httplib::Range& range, std::uint64_t length) {
    auto [first, last] = range;
    if (length == 0 || first < -1 || last < -1 || (first == -1 && last == -1)) {
        return std::nullopt;
    }
    if (first == -1) {
        auto suffix = static_cast<std::uint64_t>(last);
        if (suffix == 0) {
            return std::nullopt;
        }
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
