// downloadFile's set-up, stopDownload and the module's last cancellation.
#include "RNFS/Downloads.h"

#include <algorithm>

namespace winrt::RNFS {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueObject;

namespace {

// A key the script left out yields one shared null value, so the conversion called on the result
// decides what absence means. The reference points either at that static or into options, so it
// must not outlive options.
const JSValue& option(const JSValueObject& options, std::string_view key) {
    static const JSValue missing;
    auto found = options.find(key);
    return found == options.end() ? missing : found->second;
}

} // namespace

void DownloadFile(const JSValueObject& options, DownloadPromise promise,
                  TaskCancellationManager<std::int32_t>& tasks, std::vector<std::int32_t>& taskJobIDs,
                  System::Net::Http::HttpClient& httpClient, DownloadEventSink sendEvent,
                  const DownloadSetupReject& reject) {
    // Declared outside the try so that the handler can still name the path. It is empty there if
    // reading toFile itself failed.
    std::string toFile;
    try {
        toFile = option(options, "toFile").AsString();
        System::Uri url(option(options, "fromUrl").AsString());
        std::int32_t jobId = option(options, "jobId").AsInt32();
        const JSValueObject& headers = option(options, "headers").AsObject();
        std::int32_t progressDivider = option(options, "progressDivider").AsInt32();
        double progressInterval = option(options, "progressInterval").AsDouble();

        auto request = std::make_shared<System::Net::Http::HttpRequestMessage>(
            System::Net::Http::HttpMethod::Get(), url);
        for (const auto& [name, value] : headers) {
            request->Headers().Add(name, value.AsString());
        }
        // The promise is passed on without a move because the handler below still needs it if the
        // start throws.
        tasks.AddAndStart(jobId, [&](System::Threading::CancellationToken token) {
            return DownloadJob::Start(httpClient, promise, request, toFile, jobId, progressDivider,
                                      std::move(token), progressInterval, std::move(sendEvent));
        });
        // Reached only when the start did not throw, so a refused id adds no entry. Ids leave the
        // list through StopDownload alone, so it can still hold those of finished jobs.
        taskJobIDs.push_back(jobId);
    } catch (...) {
        reject(promise, toFile, std::current_exception());
    }
}

void StopDownload(std::int32_t jobId, TaskCancellationManager<std::int32_t>& tasks,
                  std::vector<std::int32_t>& taskJobIDs) {
    tasks.Cancel(jobId);
    auto found = std::find(taskJobIDs.begin(), taskJobIDs.end(), jobId);
    if (found != taskJobIDs.end()) {
        taskJobIDs.erase(found);
    }
}

void FinalizeDownloads(TaskCancellationManager<std::int32_t>& tasks,
                       const std::vector<std::int32_t>& taskJobIDs,
                       std::unique_ptr<System::Net::Http::HttpClient>& httpClient) {
    for (std::int32_t jobId : taskJobIDs) {
        tasks.Cancel(jobId);
    }
    // Comes after the cancellations because the jobs were started with a reference to this client.
    // From here on the pointer is null and DownloadFile, which needs a client, must not be called.
    httpClient.reset();
}

} // namespace winrt::RNFS
