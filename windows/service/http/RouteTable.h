// The route table of the video server (ids, patterns and order are fixed) and the installation of its
// hooks and route handlers on an HTTP server.
#pragma once

#include "http/VideoListStore.h"

#include <httplib.h>

#include <map>
#include <memory>
#include <string>

namespace tervalo::service {

enum RouteId : int {
    ListRoute = 0,
    PostRoute = 1,
    VideoRoute = 2,
    SubtitleListRoute = 3,
    SubtitleRoute = 4,
};

// Route id to ECMAScript pattern over the whole percent-decoded request path.
[[nodiscard]] std::map<int, std::string> routeTable();

// Installs the path check, the exception and error handlers, the last look at each reply's headers,
// an empty logger, then the GET routes in id order. The handlers share the store; they hold it as long as the
// server holds them.
void installHandlers(httplib::Server& server, const std::map<int, std::string>& routes,
                     std::shared_ptr<const VideoListStore> store);

} // namespace tervalo::service
