// The module's download methods over its registry, its list of job ids and its one HTTP client: the
// set-up of downloadFile, stopDownload, and the cancellation of every job when the module goes.
#pragma once

#include "RNFS/DownloadJob.h"
#include "RNFS/TaskCancellationManager.h"

#include "nethttp/HttpClient.h"
#include "reactnative/JSValue.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace winrt::RNFS {

// Rejects a promise for a failure of the set-up, as the module's Reject does (path, failure).
using DownloadSetupReject =
    std::function<void(const DownloadPromise&, const std::string&, std::exception_ptr)>;

// Reads the options, builds the request and starts the job; returns without waiting for the network. A
// failure of the set-up (a URL that is not absolute, a refused header, a job id already running) goes to
// reject and starts nothing; a job running under the same id goes on.
void DownloadFile(const Microsoft::ReactNative::JSValueObject& options, DownloadPromise promise,
                  TaskCancellationManager<std::int32_t>& tasks, std::vector<std::int32_t>& taskJobIDs,
                  System::Net::Http::HttpClient& httpClient, DownloadEventSink sendEvent,
                  const DownloadSetupReject& reject);

// Cancels the job (its promise stays unsettled) and forgets the first occurrence of its id.
void StopDownload(std::int32_t jobId, TaskCancellationManager<std::int32_t>& tasks,
                  std::vector<std::int32_t>& taskJobIDs);

// Cancels every job started, then releases the client, which ends their transfers.
void FinalizeDownloads(TaskCancellationManager<std::int32_t>& tasks,
                       const std::vector<std::int32_t>& taskJobIDs,
                       std::unique_ptr<System::Net::Http::HttpClient>& httpClient);

} // namespace winrt::RNFS
