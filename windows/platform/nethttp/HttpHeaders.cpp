// Header collections and the request headers' validation.
#include "nethttp/HttpHeaders.h"
#include "nethttp/Uri.h"

#include <array>
#include <strings.h>

namespace System::Net::Http {

namespace {

// Keeps headers in a plain list searched from the front, comparing names without case. A request
// header passes a check of its name and value before it joins the list, while the unchecked append
// takes text as it is. The sizes are compared first because a string_view need not end in NUL, so
// the comparison must stay within both.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The parameter is unsigned so that bytes above 127 stay out of the ranges; they are not in the
// symbol list either and are refused.
bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

bool HttpHeaders::Contains(std::string_view name) const {
    return TryGetValues(name) != nullptr;
}

// The pointer leads into the list, so adding a header may invalidate it.
const std::vector<std::string>* HttpHeaders::TryGetValues(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (sameName(entry.first, name)) {
            return &entry.second;
        }
    }
    return nullptr;
}

// The first spelling of a name is kept: "X-Multi: a" then "x-multi: b" gives one entry "X-Multi"
// with a and b, in order.
void HttpHeaders::TryAddWithoutValidation(std::string_view name, std::string_view value) {
    for (auto& entry : entries_) {
        if (sameName(entry.first, name)) {
            entry.second.emplace_back(value);
            return;
        }
    }
    entries_.push_back({std::string(name), {std::string(value)}});
}

void HttpRequestHeaders::Add(std::string_view name, std::string_view value) {
    if (name.empty()) {
        throw FormatException("The header name format is invalid.");
    }
    for (unsigned char c : name) {
        if (!isTokenChar(c)) {
            throw FormatException("The header name format is invalid.");
        }
    }
    // A line break or NUL would let the value end the header and start another.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        throw FormatException("The format of value '" + std::string(value) + "' is invalid.");
    }
    // Reached only after both checks, so a refused header leaves the collection unchanged.
    TryAddWithoutValidation(name, value);
}

// Matches whole names, so "content-type" qualifies but another name that merely starts with
// "Content-" does not.
bool IsContentHeader(std::string_view name) {
    static constexpr std::array<std::string_view, 11> names = {"Allow",
                                                               "Content-Disposition",
                                                               "Content-Encoding",
                                                               "Content-Language",
                                                               "Content-Length",
                                                               "Content-Location",
                                                               "Content-MD5",
                                                               "Content-Range",
                                                               "Content-Type",
                                                               "Expires",
                                                               "Last-Modified"};
    for (auto n : names) {
        if (sameName(n, name)) {
            return true;
        }
    }
    return false;
}

} // namespace System::Net::Http
