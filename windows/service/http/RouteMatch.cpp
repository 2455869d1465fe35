// Each content pattern is "<prefix>\d+.[\s\S]+", the subtitle one followed by "/[\s\S]*": one digit, one
// character that "." takes (any but a line end), then the rest. More digits never change the outcome,
// since a digit is also what "." takes.
#include "http/RouteMatch.h"

#include <array>

namespace tervalo::service {

namespace {

struct Prefix {
    RouteId route;
    std::string_view text;
};
constexpr std::array<Prefix, 4> contentPrefixes = {{
    {PostRoute, "/post/"},
    {VideoRoute, "/video/"},
    {SubtitleListRoute, "/subtitle_list/"},
    {SubtitleRoute, "/subtitle/"},
}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// ECMAScript's "." takes any character but a line terminator.
bool isAnyButLineEnd(char c) {
    return c != '\n' && c != '\r';
}

// Whether the text after a route's prefix starts a match: "\d+." and at least one more character, and
// for the subtitle route a "/" after those.
bool nameMatches(RouteId route, std::string_view rest) {
    if (rest.size() < 3 || !isDigit(rest[0]) || !isAnyButLineEnd(rest[1])) {
        return false;
    }
    if (route != SubtitleRoute) {
        return true;
    }
    return rest.find('/', 3) != std::string_view::npos;
}

} // namespace

std::optional<RouteId> routeOf(std::string_view path) {
    if (path == "/list") {
        return ListRoute;
    }
    for (const auto& prefix : contentPrefixes) {
        if (path.substr(0, prefix.text.size()) == prefix.text) {
            // Anchored at both ends, [\s\S]+ and [\s\S]* take whatever is left.
            return nameMatches(prefix.route, path.substr(prefix.text.size())) ? std::optional(prefix.route)
                                                                              : std::nullopt;
        }
    }
    return std::nullopt;
}

bool holdsRoutePattern(std::string_view path) {
    if (path.find("/list") != std::string_view::npos) {
        return true;
    }
    for (const auto& prefix : contentPrefixes) {
        for (auto at = path.find(prefix.text); at != std::string_view::npos;
             at = path.find(prefix.text, at + 1)) {
            if (nameMatches(prefix.route, path.substr(at + prefix.text.size()))) {
                return true;
            }
        }
    }
    return false;
}

} // namespace tervalo::service
