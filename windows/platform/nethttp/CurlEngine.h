// The default handler's engine: one libcurl multi handle driven by one thread, which alone touches the
// curl handles; other threads hand it commands. Bodies are streamed with back-pressure: a transfer holds
// at most 256 KiB received ahead of its reader (curl is paused beyond that), whatever the body's size.
#pragma once

#include "foundation/WorkerPool.h"
#include "nethttp/HttpMessages.h"
#include "threading/CancellationToken.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

typedef void CURLM;
typedef void CURL;

namespace System::Net::Http::detail {

class Transfer;

// One multi handle and the thread that drives it.
class CurlLoop : public std::enable_shared_from_this<CurlLoop> {
public:
    static std::shared_ptr<CurlLoop> Create(std::shared_ptr<tervalo::WorkerPool> completions);
    ~CurlLoop();
    CurlLoop(const CurlLoop&) = delete;
    CurlLoop& operator=(const CurlLoop&) = delete;

    winrt::Windows::Foundation::IAsyncOperation<std::shared_ptr<HttpResponseMessage>>
    Send(const HttpRequestMessage& request, HttpCompletionOption completion,
         System::Threading::CancellationToken token);
    // Ends every transfer and joins the transfer thread. Not from that thread.
    void Shutdown();

    // Runs command on the transfer thread; answers false once the engine is shut down.
    bool Post(std::function<void()> command);
    // Runs work on the completion pool (inline when the pool is gone), never on the transfer thread.
    void Complete(std::function<void()> work);

    // Transfer thread only.
    void Add(const std::shared_ptr<Transfer>& transfer);
    void Remove(Transfer& transfer);

private:
    explicit CurlLoop(std::shared_ptr<tervalo::WorkerPool> completions);
    void run();

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
    bool stopping_ = false;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    std::shared_ptr<tervalo::WorkerPool> completions_;
    std::mutex joinMutex_;
    std::thread thread_;
};

// A few loops share the transfers, so that many bodies at once are received on several cores, never on
// a thread per transfer; the operations settle on one completion pool.
class CurlEngine {
public:
    CurlEngine();
    ~CurlEngine();
    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    winrt::Windows::Foundation::IAsyncOperation<std::shared_ptr<HttpResponseMessage>>
    Send(const HttpRequestMessage& request, HttpCompletionOption completion,
         System::Threading::CancellationToken token);
    void Shutdown();

private:
    std::shared_ptr<tervalo::WorkerPool> completions_;
    std::vector<std::shared_ptr<CurlLoop>> loops_;
    std::atomic<size_t> next_{0};
};

} // namespace System::Net::Http::detail
