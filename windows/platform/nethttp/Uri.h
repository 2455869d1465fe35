// Absolute URIs as the download set-up parses them, the failures of parsing text, and the failure of
// asking for what is not offered.
#pragma once

#include <stdexcept>
#include <string>

namespace System {

class FormatException : public std::runtime_error {
public:
    explicit FormatException(const std::string& message) : std::runtime_error(message) {}
};

class UriFormatException : public FormatException {
public:
    explicit UriFormatException(const std::string& message) : FormatException(message) {}
};

// A scheme or operation the client does not offer.
class NotSupportedException : public std::runtime_error {
public:
    explicit NotSupportedException(const std::string& message) : std::runtime_error(message) {}
};

class Uri {
public:
    // Throws UriFormatException unless the text is an absolute URI (a scheme and what follows it).
    explicit Uri(const std::string& text);

    const std::string& AbsoluteUri() const noexcept { return absolute_; }
    // Lower case.
    const std::string& Scheme() const noexcept { return scheme_; }
    const std::string& Host() const noexcept { return host_; }

private:
    std::string absolute_;
    std::string scheme_;
    std::string host_;
};

} // namespace System
