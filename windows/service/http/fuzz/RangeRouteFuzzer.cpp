// Fuzz target for the server's own readings of a request that stand in for the library's regular
// expressions: any bytes as a Range field value must parse as the library parses it, and as a decoded
// path must get the route and the path check that the route table's patterns give.
#include "http/RangeCheck.h"
#include "http/RouteMatch.h"
#include "http/RouteTable.h"

#include <httplib.h>

#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace tervalo::service;

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

const std::vector<std::pair<RouteId, std::regex>>& patterns() {
    static const auto compiled = [] {
        std::vector<std::pair<RouteId, std::regex>> all;
        for (const auto& [id, pattern] : routeTable()) {
            all.emplace_back(static_cast<RouteId>(id), std::regex(pattern, std::regex::ECMAScript));
        }
        return all;
    }();
    return compiled;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The library's expressions recurse per character: longer inputs would only test its stack.
    if (size > 512) {
        return 0;
    }
    std::string input(reinterpret_cast<const char*>(data), size);

    httplib::Ranges ours;
    httplib::Ranges library;
    bool parsed = parseRangeHeader(input, ours);
    check(parsed == httplib::detail::parse_range_header(input, library));
    check(!parsed || ours == library);

    std::optional<RouteId> matched;
    bool found = false;
    for (const auto& [id, pattern] : patterns()) {
        if (!matched && std::regex_match(input, pattern)) {
            matched = id;
        }
        found = found || std::regex_search(input, pattern);
    }
    check(routeOf(input) == matched);
    check(holdsRoutePattern(input) == found);
    return 0;
}
