// Route patterns and handler installation.
#include "http/RouteTable.h"

#include "http/ContentRoutes.h"
#include "http/HttpHooks.h"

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
    server.set_pre_routing_handler(RequestPathCheck(routes));
    server.set_exception_handler(onHttpException);
    server.set_error_handler(httplib::Server::Handler(onHttpError));
    server.set_post_routing_handler(onHttpReplyReady);
    server.set_logger([](const httplib::Request&, const httplib::Response&) {});

    const std::map<int, Handler> handlers = {
        {ListRoute, handleList},         {PostRoute, handlePost},
        {VideoRoute, handleVideo},       {SubtitleListRoute, handleSubtitleList},
        {SubtitleRoute, handleSubtitle},
    };
    for (const auto& [id, pattern] : routes) {
        Handler handler = handlers.at(id);
        server.Get(pattern, [store, handler](const httplib::Request& request, httplib::Response& response) {
            handler(*store, request, response);
        });
    }
}

} // namespace tervalo::service
