// The route patterns' matches without a regular expression: the patterns are fixed, so whether one
// matches a path comes down to a prefix and a few character tests, which spares every request the
// regular-expression passes of the path check and of the library's routing.
#pragma once

#include "http/RouteTable.h"

#include <optional>
#include <string_view>

namespace tervalo::service {

// The route whose pattern of routeTable() matches the whole path, as the library's routing finds it.
[[nodiscard]] std::optional<RouteId> routeOf(std::string_view path);

// Whether any pattern of routeTable() is found anywhere in the path, as a regular-expression search finds it.
[[nodiscard]] bool holdsRoutePattern(std::string_view path);

} // namespace tervalo::service
