// Path check, exception and error handlers of the video server.
#include "http/HttpHooks.h"

#include "http/RangeCheck.h"
#include "http/RouteMatch.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace tervalo::service {

std::string errorPage(int status) {
    // The fixed text takes 53 characters and an int at most 11, so with the ending zero no more
    // than 65 of the 80 bytes are used and the page is never cut.
    char page[80];
    std::snprintf(page, sizeof page, "<p>Error Status: <span style='color:red;'>%d</span></p>", status);
    return page;
}

void checkRequestPath(const httplib::Request& request) {
    if (!holdsRoutePattern(request.path)) {
        throw std::runtime_error("Could not handle Request Path: " + request.path);
    }
}

bool parseRequestRanges(const httplib::Request& request) {
    // parseRangeHeader appends, so ranges that are already there must not be parsed again:
    // "bytes=0-9" would become two equal ranges, which checkRanges refuses as overlapping.
    if (!request.ranges.empty() || !request.has_header("Range")) {
        return true;
    }
    return parseRangeHeader(request.get_header_value("Range"), rangesToFrame(request));
}

void onHttpException(const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    // This text stays when the pointer is null or the thrown object is no std::exception.
    std::string message = "unknown error";
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    response.status = 501;
    response.headers.erase("Content-Type");
    response.set_content(message.substr(0, 511), "text/html");
}

void onHttpError(const httplib::Request& request, httplib::Response& response) {
    rangesToFrame(request).clear();
    response.headers.erase("Content-Type");
    // The handler's encoding field described the body that the error page now replaces.
    response.headers.erase("Content-Transfer-Encoding");
    response.set_content(errorPage(response.status), "text/html");
}

void onHttpReplyReady(const httplib::Request&, httplib::Response& response) {
    auto [first, last] = response.headers.equal_range("Connection");
    bool closing = std::any_of(first, last, [](const auto& header) { return header.second == "close"; });
    if (!closing) {
        return;
    }
    // The header map can hold several fields of one name. The erase drops them all, a "keep-alive"
    // too, and ends the iterators above, so the search has to be finished first.
    response.headers.erase("Connection");
    response.headers.emplace("Connection", "close");
}

httplib::Ranges& rangesToFrame(const httplib::Request& request) {
    return const_cast<httplib::Ranges&>(request.ranges);
}

} // namespace tervalo::service
