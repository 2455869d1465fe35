// The cross-cutting hooks of the video server: the request path check that runs before routing, and
// the exception and error handlers that give every reply of status 400 or more the same page.
#pragma once

#include <httplib.h>

#include <exception>
#include <string>

namespace tervalo::service {

// The page of every reply of status 400 or more. It shows the status only, never the request.
[[nodiscard]] std::string errorPage(int status);

// The path check before routing: returns when any route pattern is found anywhere in the decoded path,
// and throws std::runtime_error("Could not handle Request Path: " + path) otherwise (answered 501).
void checkRequestPath(const httplib::Request& request);

// Parses the request's Range field into its ranges, unless the library has done so. False when the
// field does not parse: the request is then answered 416, as the library answers it.
[[nodiscard]] bool parseRequestRanges(const httplib::Request& request);

// A throw in a handler or in the path check: status 501, the exception's message (at most 511 bytes)
// as a plain body, which the error handler then replaces.
void onHttpException(const httplib::Request& request, httplib::Response& response, std::exception_ptr error);

// Every reply of status 400 or more: the error page as "text/html". The library would otherwise cut
// the page down to the request's byte ranges, so the ranges are dropped here.
void onHttpError(const httplib::Request& request, httplib::Response& response);

// Every reply, just before its headers go out: when the library closes the connection after it (the
// request asked so, or it is the connection's last), "Connection: close" is the only Connection header.
void onHttpReplyReady(const httplib::Request& request, httplib::Response& response);

// The library hands handlers its request as const but frames the reply from the request's ranges
// afterwards; the object itself is the library's own, not const. Handlers set here what is framed.
[[nodiscard]] httplib::Ranges& rangesToFrame(const httplib::Request& request);

} // namespace tervalo::service
