// Header collections: request headers added with validation, response headers as received (a repeated
// header is one entry with several values), and the content headers that describe a body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace System::Net::Http {

class HttpHeaders {
public:
    using Entry = std::pair<std::string, std::vector<std::string>>;
    using const_iterator = std::vector<Entry>::const_iterator;

    const_iterator begin() const noexcept { return entries_.begin(); }
    const_iterator end() const noexcept { return entries_.end(); }
    size_t size() const noexcept { return entries_.size(); }
    bool Contains(std::string_view name) const;
    // The values of the header (names compare without case), or none.
    const std::vector<std::string>* TryGetValues(std::string_view name) const;
    // Appends a value, to the existing entry of that name when there is one. No validation.
    void TryAddWithoutValidation(std::string_view name, std::string_view value);

private:
    std::vector<Entry> entries_;
};

class HttpRequestHeaders : public HttpHeaders {
public:
    // Throws System::FormatException when the name is not an HTTP token or the value holds CR, LF or NUL.
    void Add(std::string_view name, std::string_view value);
};

class HttpResponseHeaders : public HttpHeaders {};

class HttpContentHeaders : public HttpHeaders {
public:
    std::optional<std::int64_t> ContentLength() const noexcept { return contentLength_; }
    void SetContentLength(std::optional<std::int64_t> length) noexcept { contentLength_ = length; }

private:
    std::optional<std::int64_t> contentLength_;
};

// Headers that describe the body rather than the response.
bool IsContentHeader(std::string_view name);

} // namespace System::Net::Http
