// The HTTP client downloads go through, over its message handler. Defaults: redirects followed (at most
// 50), compressed bodies decoded, HTTP/1.1, at most 100 s until the response headers, no limit on the body.
#pragma once

#include "nethttp/HttpMessages.h"
#include "threading/CancellationToken.h"

#include <memory>

namespace System::Net::Http {

namespace detail {
class CurlEngine;
}

class HttpMessageHandler {
public:
    virtual ~HttpMessageHandler() = default;
    virtual winrt::Windows::Foundation::IAsyncOperation<std::shared_ptr<HttpResponseMessage>>
    SendAsync(const HttpRequestMessage& request, HttpCompletionOption completion,
              System::Threading::CancellationToken token) = 0;
    // Ends the handler's open transfers; later sends fail. Idempotent.
    virtual void Dispose() = 0;
};

// The default handler: a few libcurl multi handles, each driven by one thread, share every transfer, and
// a small pool on which operations settle, so continuations never run on a transfer thread. Destroying it
// ends every open transfer: a pending send fails with TaskCanceledException, a pending or later read with
// OperationCanceledException.
class HttpClientHandler : public HttpMessageHandler {
public:
    HttpClientHandler();
    ~HttpClientHandler() override;
    HttpClientHandler(const HttpClientHandler&) = delete;
    HttpClientHandler& operator=(const HttpClientHandler&) = delete;

    winrt::Windows::Foundation::IAsyncOperation<std::shared_ptr<HttpResponseMessage>>
    SendAsync(const HttpRequestMessage& request, HttpCompletionOption completion,
              System::Threading::CancellationToken token) override;
    void Dispose() override;

private:
    std::unique_ptr<detail::CurlEngine> engine_;
};

class HttpClient {
public:
    // Over a new default handler that the client owns.
    HttpClient();
    // With disposeHandler the client disposes the handler when it is destroyed.
    HttpClient(std::shared_ptr<HttpMessageHandler> handler, bool disposeHandler);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Settles with the response once its headers are in; the body is then read through its stream. Fails with
    // HttpRequestException when no response came, with TaskCanceledException when the token was cancelled
    // first. The request may be released once this returns.
    winrt::Windows::Foundation::IAsyncOperation<std::shared_ptr<HttpResponseMessage>>
    SendAsync(const HttpRequestMessage& request, HttpCompletionOption completion,
              System::Threading::CancellationToken token = {});

private:
    std::shared_ptr<HttpMessageHandler> handler_;
    bool disposeHandler_;
};

} // namespace System::Net::Http
