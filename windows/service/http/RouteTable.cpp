// Route patterns and handler installation.
#include "http/RouteTable.h"

#include "http/ContentRoutes.h"
#include "http/HttpHooks.h"
#include "http/RouteMatch.h"

#include <array>

namespace tervalo::service {

std::map<int, std::string> routeTable() {
    // A name runs to the end of the decoded path, blanks included: users' file names hold spaces, and
    // an item is only ever one the list names, whatever the name holds.
    return {
        {ListRoute, "/list"},
        {PostRoute, R"((/post/(\d+.[\s\S]+)))"},
        {VideoRoute, R"((/video/(\d+.[\s\S]+)))"},
        {SubtitleListRoute, R"((/subtitle_list/(\d+.[\s\S]+)))"},
        {SubtitleRoute, R"((/subtitle/(\d+.[\s\S]+)/([\s\S]*)))"},
    };
}

void installHandlers(httplib::Server& server, const std::map<int, std::string>& routes,
                     std::shared_ptr<const VideoListStore> store) {
    using Handler = void (*)(const VideoListStore&, const httplib::Request&, httplib::Response&);
    static constexpr std::array<Handler, 5> handlers = {handleList, handlePost, handleVideo,
                                                        handleSubtitleList, handleSubtitle};
    // The routes' patterns are fixed, so the route a GET or HEAD takes is found here without them and
    // served at once; the library's routing, by the same patterns, then only answers the rest (404).
    server.set_pre_routing_handler([store](const httplib::Request& request, httplib::Response& response) {
        if (!parseRequestRanges(request)) {
            response.status = 416;
            return httplib::Server::HandlerResponse::Handled;
        }
        checkRequestPath(request);
        if (request.method != "GET" && request.method != "HEAD") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        auto route = routeOf(request.path);
        if (!route) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        handlers[*route](*store, request, response);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_exception_handler(onHttpException);
    server.set_error_handler(httplib::Server::Handler(onHttpError));
    server.set_post_routing_handler(onHttpReplyReady);
    server.set_logger([](const httplib::Request&, const httplib::Response&) {});

    for (const auto& [id, pattern] : routes) {
        Handler handler = handlers.at(static_cast<std::size_t>(id));
        server.Get(pattern, [store, handler](const httplib::Request& request, httplib::Response& response) {
            handler(*store, request, response);
        });
    }
}

} // namespace tervalo::service
