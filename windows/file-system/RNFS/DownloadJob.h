// One download's body: streams the response into the target file in chunks of 8192 bytes through one
// buffer, sends "DownloadBegin" and "DownloadProgress", watches the network while receiving, and settles
// the promise once (never, when the job was stopped). Runs on the HTTP client's completion threads.
#pragma once

#include "RNFS/DownloadProgress.h"
#include "RNFS/NetworkWatch.h"

#include "foundation/Async.h"
#include "nethttp/HttpClient.h"
#include "reactnative/JSValue.h"
#include "reactnative/ReactPromise.h"
#include "storage/FileStream.h"
#include "threading/CancellationToken.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace winrt::RNFS {

using DownloadPromise = Microsoft::ReactNative::ReactPromise<Microsoft::ReactNative::JSValueObject>;
// Sends a script event (name, payload); called on the job's threads.
using DownloadEventSink = std::function<void(const std::string&, Microsoft::ReactNative::JSValueObject)>;

class DownloadJob : public std::enable_shared_from_this<DownloadJob> {
public:
    static constexpr size_t kChunkSize = 8192;

    // Sends the request on the calling thread and returns the job's task, which ends when the body does,
    // however it ends. The client need only outlive this call: releasing it ends the transfer.
    static Windows::Foundation::IAsyncAction
    Start(System::Net::Http::HttpClient& client, DownloadPromise promise,
          std::shared_ptr<System::Net::Http::HttpRequestMessage> request, std::string toFile,
          std::int32_t jobId, std::int32_t progressDivider, System::Threading::CancellationToken token,
          double progressInterval, DownloadEventSink sendEvent);

    DownloadJob(DownloadPromise promise, std::shared_ptr<System::Net::Http::HttpRequestMessage> request,
                std::string toFile, std::int32_t jobId, std::int32_t progressDivider,
                System::Threading::CancellationToken token, double progressInterval,
                DownloadEventSink sendEvent);
    ~DownloadJob();
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

private:
    void onResponse(
        const Windows::Foundation::IAsyncOperation<std::shared_ptr<System::Net::Http::HttpResponseMessage>>&
            sent);
    void readLoop();
    bool onRead(const Windows::Foundation::IAsyncOperation<size_t>& read);
    void openTarget();
    void writeChunk(size_t size);
    void closeTarget();
    void succeed();
    void fail(std::exception_ptr failure);
    void onNetworkLost();
    void releaseRequest();
    void end();

    DownloadPromise promise_;
    std::string toFile_;
    std::int32_t jobId_;
    std::int32_t progressDivider_;
    System::Threading::CancellationToken token_;
    double progressInterval_;
    DownloadEventSink sendEvent_;
    // The job's task and its completer.
    std::pair<Windows::Foundation::IAsyncAction,
              Windows::Foundation::AsyncCompleter<Windows::Foundation::Unit>>
        task_ = Windows::Foundation::IAsyncAction::create();
    // Set once, by the body or the watch, whichever settles the promise first.
    std::atomic_flag settled_ = ATOMIC_FLAG_INIT;

    std::mutex requestMutex_;
    std::shared_ptr<System::Net::Http::HttpRequestMessage> request_;

    // The body's own, touched by one thread at a time.
    std::shared_ptr<System::Net::Http::HttpResponseMessage> response_;
    std::shared_ptr<System::Net::Http::Stream> stream_;
    std::optional<Windows::Storage::FileStream> file_;
    std::int64_t statusCode_ = 0;
    std::int64_t contentLength_ = -1;
    std::int64_t bytesWritten_ = 0;
    std::optional<DownloadProgress> progress_;
    std::array<char, kChunkSize> buffer_{};
    NetworkWatch watch_;
};

} // namespace winrt::RNFS
