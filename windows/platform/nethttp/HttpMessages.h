// Requests, responses and response bodies. A response read with "headers only" keeps its transfer open:
// its body is a stream read chunk by chunk, and releasing the response (and its stream) ends the transfer.
#pragma once

#include "foundation/Async.h"
#include "nethttp/HttpHeaders.h"
#include "nethttp/Uri.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace System::Net::Http {

class HttpRequestException : public std::runtime_error {
public:
    explicit HttpRequestException(const std::string& message) : std::runtime_error(message) {}
};

// A body that ended before its end (the connection broke, a decoding failed).
class HttpIOException : public std::runtime_error {
public:
    explicit HttpIOException(const std::string& message) : std::runtime_error(message) {}
};

// Only streaming is offered: the send completes when the response headers are in.
enum class HttpCompletionOption { ResponseHeadersRead };

class HttpMethod {
public:
    static HttpMethod Get() { return HttpMethod("GET"); }
    const std::string& Method() const noexcept { return method_; }

private:
    explicit HttpMethod(std::string method) : method_(std::move(method)) {}
    std::string method_;
};

class HttpRequestMessage {
public:
    HttpRequestMessage(HttpMethod method, Uri requestUri)
        : method_(std::move(method)), requestUri_(std::move(requestUri)) {}

    const HttpMethod& Method() const noexcept { return method_; }
    const Uri& RequestUri() const noexcept { return requestUri_; }
    HttpRequestHeaders& Headers() noexcept { return headers_; }
    const HttpRequestHeaders& Headers() const noexcept { return headers_; }

private:
    HttpMethod method_;
    Uri requestUri_;
    HttpRequestHeaders headers_;
};

namespace detail {
// The open transfer behind a body; the client's engine implements it.
class BodySource {
public:
    virtual ~BodySource() = default;
    // At most count bytes into buffer, which must stay valid until the operation settles; 0 at the end.
    // One read at a time.
    virtual winrt::Windows::Foundation::IAsyncOperation<size_t> ReadAsync(char* buffer, size_t count) = 0;
};
} // namespace detail

// The response body as a stream. Holding it keeps the transfer open.
class Stream {
public:
    explicit Stream(std::shared_ptr<detail::BodySource> source) : source_(std::move(source)) {}

    winrt::Windows::Foundation::IAsyncOperation<size_t> ReadAsync(char* buffer, size_t count) {
        return source_->ReadAsync(buffer, count);
    }
    // Blocks until the read settles; throws its failure.
    size_t Read(char* buffer, size_t count) { return ReadAsync(buffer, count).get(); }

private:
    std::shared_ptr<detail::BodySource> source_;
};

class HttpContent {
public:
    explicit HttpContent(std::shared_ptr<detail::BodySource> source) : source_(std::move(source)) {}

    HttpContentHeaders& Headers() noexcept { return headers_; }
    const HttpContentHeaders& Headers() const noexcept { return headers_; }
    winrt::Windows::Foundation::IAsyncOperation<std::shared_ptr<Stream>> ReadAsStreamAsync() const;

private:
    HttpContentHeaders headers_;
    std::shared_ptr<detail::BodySource> source_;
};

class HttpResponseMessage {
public:
    HttpResponseMessage(int statusCode, std::shared_ptr<detail::BodySource> source)
        : statusCode_(statusCode), content_(std::move(source)) {}

    int StatusCode() const noexcept { return statusCode_; }
    bool IsSuccessStatusCode() const noexcept { return statusCode_ >= 200 && statusCode_ <= 299; }
    HttpResponseHeaders& Headers() noexcept { return headers_; }
    const HttpResponseHeaders& Headers() const noexcept { return headers_; }
    HttpContent& Content() noexcept { return content_; }
    const HttpContent& Content() const noexcept { return content_; }

private:
    int statusCode_;
    HttpResponseHeaders headers_;
    HttpContent content_;
};

} // namespace System::Net::Http
