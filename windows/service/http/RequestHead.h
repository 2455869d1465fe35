// The transport's reading of one request off a connection: finds where its head ends, holds it to the
// size limits, refuses framing that could be misread, and skips the body, so that what the HTTP library
// parses is always one whole, plain request head and the next request starts where this one ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tervalo::service {

struct RequestLimits {
    std::size_t requestLine = 8 * 1024; // beyond: 414
    std::size_t fieldLine = 8 * 1024;   // one header field line; beyond: 431
    std::size_t headerSection = 64 * 1024;
    std::size_t fieldCount = 100;
    std::size_t discardedBody = 64 * 1024; // a longer body is not read: the connection closes after the reply
};

struct RequestHead {
    enum class State {
        Incomplete, // more bytes are needed
        Complete,   // a request is ready
        Refused,    // answer `status` and close the connection
    };
    State state = State::Incomplete;
    int status = 0;
    // Complete: bytes of the input taken by this request (head and skipped body).
    std::size_t consumed = 0;
    // Complete: the request line and header fields with CR LF line ends, without the body's framing
    // fields (Content-Length, Transfer-Encoding, Expect) and without its Range fields, ending with an
    // empty line.
    std::string head;
    // Complete: the values of the Range fields, in order. The library would parse them with regular
    // expressions before routing; the server parses them itself.
    std::vector<std::string> rangeFields;
    // Complete: the body is too long to skip, so the rest of the connection can't be read as requests.
    bool closeAfterReply = false;
    // Incomplete: the head is whole and the client waits for "100 Continue" before sending the body.
    bool waitsForContinue = false;
    // Some bytes of a head have arrived (Incomplete only): the head deadline runs.
    bool started = false;
};

// Reads the request at the start of input (which may hold more after it). Never throws.
[[nodiscard]] RequestHead readRequestHead(std::string_view input, const RequestLimits& limits = {});

// More input than this is never Incomplete: it is a request or a refusal.
[[nodiscard]] std::size_t longestIncomplete(const RequestLimits& limits);

// The complete reply the transport gives a refused request: the error page, and the close announced.
[[nodiscard]] std::string refusalReply(int status);

} // namespace tervalo::service
