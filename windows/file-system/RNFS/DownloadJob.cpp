// The download body, its events, its file and its settlement.
#include "RNFS/DownloadJob.h"
#include "RNFS/RequestCancellationException.h"

#include <chrono>

namespace winrt::RNFS {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;
using Microsoft::ReactNative::ReactError;
using System::Net::Http::HttpCompletionOption;
using System::Net::Http::HttpResponseMessage;
using Windows::Foundation::AsyncStatus;
using Windows::Foundation::IAsyncAction;
using Windows::Foundation::IAsyncOperation;

namespace {

// The steady clock has no fixed zero, so these values only serve to measure differences;
// DownloadProgress compares them with each other.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An exception_ptr can only be examined by throwing it again, so the type is sorted out by the
// catch clauses. Both the runtime's and the platform's cancellation types count.
bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const System::OperationCanceledException&) {
        return true;
    } catch (const Windows::Foundation::hresult_canceled&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

IAsyncAction DownloadJob::Start(System::Net::Http::HttpClient& client, DownloadPromise promise,
                                std::shared_ptr<System::Net::Http::HttpRequestMessage> request,
                                std::string toFile, std::int32_t jobId, std::int32_t progressDivider,
                                System::Threading::CancellationToken token, double progressInterval,
                                DownloadEventSink sendEvent) {
    auto job = std::make_shared<DownloadJob>(std::move(promise), request, std::move(toFile), jobId,
                                             progressDivider, token, progressInterval, std::move(sendEvent));
    IAsyncAction task = job->task_.first;
    // The operation completes once the headers are in, so the body can be streamed in chunks and
    // does not have to be held in memory whole.
    auto sent = client.SendAsync(*request, HttpCompletionOption::ResponseHeadersRead, token);
    // The callback's shared_ptr keeps the job alive after Start returns; later each pending read
    // does the same through its own callback.
    sent.Completed([job](const auto& operation, AsyncStatus) { job->onResponse(operation); });
    return task;
}

DownloadJob::DownloadJob(DownloadPromise promise,
                         std::shared_ptr<System::Net::Http::HttpRequestMessage> request, std::string toFile,
                         std::int32_t jobId, std::int32_t progressDivider,
                         System::Threading::CancellationToken token, double progressInterval,
                         DownloadEventSink sendEvent)
    : promise_(std::move(promise)), toFile_(std::move(toFile)), jobId_(jobId),
      progressDivider_(progressDivider), token_(std::move(token)), progressInterval_(progressInterval),
      sendEvent_(std::move(sendEvent)), request_(std::move(request)) {}

DownloadJob::~DownloadJob() {
    // The watch's callback holds a plain this pointer, so the watch is stopped before the members
    // it uses are destroyed.
    watch_.Stop();
}

void DownloadJob::onResponse(const IAsyncOperation<std::shared_ptr<HttpResponseMessage>>& sent) {
    try {
        // get() throws if the request failed or was cancelled, so those cases reach fail through
        // the same catch as errors in the steps below.
        response_ = sent.get();
        JSValueObject headers;
        for (const auto& [name, values] : response_->Headers()) {
            std::string joined;
            for (size_t i = 0; i < values.size(); ++i) {
                // Several values of one header become a single text: "a" and "b" are sent to the
                // script as "a,b".
                joined += (i == 0 ? "" : ",") + values[i];
            }
            headers.insert_or_assign(name, JSValue(joined));
        }
        statusCode_ = response_->StatusCode();
        // A response without a length is kept as -1, for which DownloadProgress reports no
        // progress at all.
        contentLength_ = response_->Content().Headers().ContentLength().value_or(-1);
        sendEvent_("DownloadBegin", JSValueObject{{"jobId", JSValue(static_cast<std::int64_t>(jobId_))},
                                                  {"statusCode", JSValue(statusCode_)},
                                                  {"contentLength", JSValue(contentLength_)},
                                                  {"headers", JSValue(std::move(headers))}});
        bytesWritten_ = 0;
        openTarget();
        stream_ = response_->Content().ReadAsStreamAsync().get();
        progress_.emplace(progressDivider_, progressInterval_, contentLength_, nowMs());
        // Started only when the file and the stream are ready; succeed, fail and the destructor
        // each stop it.
        watch_.Start([this] { onNetworkLost(); });
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    // Outside the try because readLoop reports its own failures; a second call of fail would
    // complete the task twice.
    readLoop();
}

// Reads that complete at once are handled by looping rather than by calling itself, so a fast
// transfer does not deepen the stack.
void DownloadJob::readLoop() {
    for (;;) {
        IAsyncOperation<size_t> read;
        try {
            read = stream_->ReadAsync(buffer_.data(), buffer_.size());
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        // A chunk that is already there is taken at once; otherwise the loop goes on when it comes.
        if (read.Status() == AsyncStatus::Started) {
            // Once the callback is registered, another thread may already be running the loop, so
            // this call returns without touching the job's state again.
            read.Completed([self = shared_from_this()](const IAsyncOperation<size_t>& done, AsyncStatus) {
                if (self->onRead(done)) {
                    self->readLoop();
                }
            });
            return;
        }
        if (!onRead(read)) {
            return;
        }
    }
}

// Returns true if another read should follow. False means succeed or fail has already ended the
// job, and the caller must not read again.
bool DownloadJob::onRead(const IAsyncOperation<size_t>& read) {
    try {
        size_t size = read.get();
        // A read of zero bytes marks the end of the body.
        if (size == 0) {
            succeed();
            return false;
        }
        // Checked before the write, so a chunk that arrives after a stop is not added to the file;
        // the exception leads to fail, which recognises it as a cancellation.
        token_.ThrowIfCancellationRequested();
        writeChunk(size);
        bytesWritten_ += static_cast<std::int64_t>(size);
        if (progress_->OnChunk(bytesWritten_, nowMs())) {
            sendEvent_("DownloadProgress",
                       JSValueObject{{"jobId", JSValue(static_cast<std::int64_t>(jobId_))},
                                     {"contentLength", JSValue(contentLength_)},
                                     {"bytesWritten", JSValue(bytesWritten_)}});
        }
        return true;
    } catch (...) {
        fail(std::current_exception());
        return false;
    }
}

// Written from its start, with no sharing while the download writes.
void DownloadJob::openTarget() {
    // OpenOrCreate keeps the contents of an existing file, which is why closeTarget has to set the
    // length at the end.
    file_.emplace(toFile_, Windows::Storage::FileMode::OpenOrCreate, Windows::Storage::FileAccess::Write,
                  Windows::Storage::FileShare::None);
}

void DownloadJob::writeChunk(size_t size) {
    file_->Write(buffer_.data(), size);
}

// An older, longer file is cut to what this download wrote.
void DownloadJob::closeTarget() {
    stream_.reset();
    if (file_) {
        try {
            // If the old file had 50000 bytes and 20000 were written, it is cut to 20000. This
            // also runs after a failure, leaving just the part received.
            file_->SetLength(bytesWritten_);
        } catch (const std::exception&) {
            // The bytes written stay; only an older tail is left behind.
        }
        file_.reset();
    }
}

void DownloadJob::succeed() {
    // The file is closed before the promise resolves, so the script can open it as soon as it
    // hears of the success.
    closeTarget();
    watch_.Stop();
    // test_and_set returns the earlier value: if the watch has already rejected the promise, the
    // result is dropped and only the task is completed.
    if (!settled_.test_and_set()) {
        promise_.Resolve(JSValueObject{{"jobId", JSValue(static_cast<std::int64_t>(jobId_))},
                                       {"statusCode", JSValue(statusCode_)},
                                       {"bytesWritten", JSValue(bytesWritten_)}});
    }
    end();
}

void DownloadJob::fail(std::exception_ptr failure) {
    closeTarget();
    watch_.Stop();
    // A stopped job settles nothing.
    if (!isCancellation(failure) && !token_.IsCancellationRequested() && !settled_.test_and_set()) {
        RequestCancellationException reported(jobId_, toFile_, failure);
        promise_.Reject(ReactError{"-1", reported.what()});
    }
    end();
}

// Rejects straight away without waiting for the body. The stream, the file and the task are left
// alone, because they belong to the body, which still finishes through succeed or fail.
void DownloadJob::onNetworkLost() {
    if (settled_.test_and_set()) {
        return;
    }
    promise_.Reject(ReactError{"-2", "current net work unreachable"});
    releaseRequest();
}

void DownloadJob::releaseRequest() {
    // The watch and the body can both get here, on different threads; resetting an empty pointer a
    // second time does nothing.
    std::scoped_lock lock(requestMutex_);
    request_.reset();
}

void DownloadJob::end() {
    response_.reset();
    releaseRequest();
    // The task completes with a value after a failure too, so whoever waits on it learns that the
    // job is over, not how it went.
    task_.second.set_value({});
}

} // namespace winrt::RNFS
