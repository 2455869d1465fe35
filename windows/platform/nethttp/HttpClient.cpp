// The client, its default handler and the handler's engine.
#include "nethttp/HttpClient.h"
#include "nethttp/CurlEngine.h"

namespace System::Net::Http {

using winrt::Windows::Foundation::IAsyncOperation;

// Passes a request from client to handler to engine, and the operation the engine returns comes
// back untouched. The constructors and destructors settle who ends the open transfers: a default
// client owns its handler, so destroying the client shuts the engine down.
HttpClientHandler::HttpClientHandler() : engine_(std::make_unique<detail::CurlEngine>()) {}

HttpClientHandler::~HttpClientHandler() {
    Dispose();
}

void HttpClientHandler::Dispose() {
    engine_->Shutdown();
}

IAsyncOperation<std::shared_ptr<HttpResponseMessage>>
HttpClientHandler::SendAsync(const HttpRequestMessage& request, HttpCompletionOption completion,
                             System::Threading::CancellationToken token) {
    return engine_->Send(request, completion, std::move(token));
}

HttpClient::HttpClient() : HttpClient(std::make_shared<HttpClientHandler>(), true) {}

HttpClient::HttpClient(std::shared_ptr<HttpMessageHandler> handler, bool disposeHandler)
    : handler_(std::move(handler)), disposeHandler_(disposeHandler) {
    // Checked here so that SendAsync and the destructor can use the handler without testing it.
    if (!handler_) {
        throw ArgumentNullException("handler");
    }
}

HttpClient::~HttpClient() {
    // A client built with disposeHandler false leaves a shared handler open for its other users.
    if (disposeHandler_) {
        handler_->Dispose();
    }
}

IAsyncOperation<std::shared_ptr<HttpResponseMessage>>
HttpClient::SendAsync(const HttpRequestMessage& request, HttpCompletionOption completion,
                      System::Threading::CancellationToken token) {
    return handler_->SendAsync(request, completion, std::move(token));
}

} // namespace System::Net::Http
