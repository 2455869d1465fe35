// Transfers on one curl multi handle: set-up, headers, streamed bodies with pause and resume, redirects,
// cancellation of a pending send, the wait for headers, and the end of every transfer at shut-down.
#include "nethttp/CurlEngine.h"

#include "foundation/ThreadEntry.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <strings.h>

namespace System::Net::Http::detail {

using System::Threading::CancellationToken;
using System::Threading::CancellationTokenRegistration;
using System::Threading::Tasks::TaskCanceledException;
using winrt::Windows::Foundation::AsyncCompleter;
using winrt::Windows::Foundation::IAsyncOperation;

namespace {

// Used twice, and both uses must agree: curl stops following at this count, and header() delivers
// the redirect that reaches it.
constexpr long kMaxRedirects = 50;
// Each loop is one thread with its own multi handle, and curl keeps its connection cache per multi
// handle, so a connection is reused only within its loop.
constexpr size_t kLoops = 4;
constexpr size_t kCompletionThreads = 8;
// Covers the time until the response headers, not the body. The message of the timeout error in
// run() spells out the 100 seconds, so change both together.
constexpr auto kHeadersTimeout = std::chrono::seconds(100);
// body() takes a chunk whole or pauses, so a chunk larger than the ring would never fit; 64 KiB
// against 256 KiB keeps well clear of that.
constexpr long kReceiveBufferSize = 65536;
// What a transfer may hold ahead of its reader; curl is paused beyond it and resumed below half of it,
// so that a fast body costs a thread hand-over per 128 KiB rather than per read.
constexpr size_t kAheadCapacity = 256 * 1024;

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void initCurlOnce() {
    // A function-local static is initialised once even when several threads arrive together.
    static CurlGlobal global;
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    return ::strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string trim(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool followable(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// One request and its response. Fields marked "transfer thread" are touched only there; the rest under
// mutex_.
class Transfer : public BodySource, public std::enable_shared_from_this<Transfer> {
public:
    Transfer(std::weak_ptr<CurlLoop> engine, AsyncCompleter<std::shared_ptr<HttpResponseMessage>> sent)
        : engine_(std::move(engine)), sent_(std::move(sent)), easy_(curl_easy_init()) {}
    void SetInMulti(bool inMulti) noexcept { inMulti_ = inMulti; }
    ~Transfer() override {
        // The handle goes before the header list because curl keeps a pointer to that list rather
        // than a copy.
        if (easy_ != nullptr) {
            curl_easy_cleanup(easy_);
        }
        curl_slist_free_all(requestHeaders_);
    }

    bool Configure(const HttpRequestMessage& request);
    void Watch(const CancellationToken& token);

    CURL* Easy() const noexcept { return easy_; }
    // Tells whether the send is still open past its deadline. Once delivered_ is set the deadline
    // no longer counts, so a slow body is not cut off.
    bool Expired(std::chrono::steady_clock::time_point now) const noexcept {
        return !delivered_ && now > headersDeadline_;
    }

    // Transfer thread.
    void Finish(CURLcode result);
    // Hands what has arrived to a waiting reader; after each round of the transfer thread.
    void Deliver();
    void Abort(std::exception_ptr sendError, std::exception_ptr readError);
    void Resume();

    IAsyncOperation<size_t> ReadAsync(char* buffer, size_t count) override;

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    size_t header(std::string line);
    size_t body(const char* data, size_t size);
    void deliver();
    void endBody(std::exception_ptr error);
    // Under mutex_.
    size_t takeAhead(char* buffer, size_t count);

    // Weak because the loop's active_ map owns the transfers; a strong pointer back would make a
    // cycle.
    std::weak_ptr<CurlLoop> engine_;
    // Settled once, through the completion pool, then dropped: it would hold the response, which holds
    // this transfer.
    std::optional<AsyncCompleter<std::shared_ptr<HttpResponseMessage>>> sent_;
    // Also the key of this transfer in the loop's active_ map.
    CURL* easy_;
    curl_slist* requestHeaders_ = nullptr;
    char errorText_[CURL_ERROR_SIZE] = {};
    CancellationTokenRegistration cancellation_;

    void settleSent(std::function<void(AsyncCompleter<std::shared_ptr<HttpResponseMessage>>&)> settle);

    // Transfer thread.
    bool inMulti_ = false;
    // Set once the send has its outcome, whether a response or a failure; deliver(), Finish() and
    // Abort() each set it before settling.
    bool delivered_ = false;
    std::chrono::steady_clock::time_point headersDeadline_ =
        std::chrono::steady_clock::now() + kHeadersTimeout;
    // The headers of the answer being received; a new status line empties the list, so those of a
    // followed redirect don't leak into the final response.
    std::vector<std::pair<std::string, std::string>> received_;

    // The buffer belongs to the reader and is filled later from the transfer thread, so it must
    // stay valid until the operation completes.
    struct PendingRead {
        char* buffer;
        size_t count;
        AsyncCompleter<size_t> completer;
    };
    std::mutex mutex_;
    // A ring of kAheadCapacity bytes, allocated with the first body bytes.
    std::vector<char> ahead_;
    // The unread bytes start here and run for aheadSize_ bytes, wrapping round at the end of the
    // ring.
    size_t aheadStart_ = 0;
    size_t aheadSize_ = 0;
    // Set by body() when a chunk doesn't fit and cleared by ReadAsync() once enough has been read.
    bool paused_ = false;
    bool ended_ = false;
    std::exception_ptr bodyError_;
    std::optional<PendingRead> pendingRead_;
};

// Ends the transfer when the last holder of the response and of its streams lets go.
class ResponseLease : public BodySource {
public:
    explicit ResponseLease(std::shared_ptr<Transfer> transfer, std::weak_ptr<CurlLoop> engine)
        : transfer_(std::move(transfer)), engine_(std::move(engine)) {}
    // The loop's own map keeps a running transfer alive, so dropping the response would not stop
    // it; this posts an explicit abort instead. For a transfer that has already ended, the abort
    // finds nothing to remove and a body already closed.
    ~ResponseLease() override {
        if (auto engine = engine_.lock()) {
            engine->Post([transfer = transfer_] {
                transfer->Abort(nullptr, std::make_exception_ptr(OperationCanceledException()));
            });
        }
    }
    IAsyncOperation<size_t> ReadAsync(char* buffer, size_t count) override {
        return transfer_->ReadAsync(buffer, count);
    }

private:
    std::shared_ptr<Transfer> transfer_;
    std::weak_ptr<CurlLoop> engine_;
};

bool Transfer::Configure(const HttpRequestMessage& request) {
    if (easy_ == nullptr) {
        return false;
    }
    for (const auto& [name, values] : request.Headers()) {
        for (const auto& value : values) {
            // "Name;" is curl's form for a header with an empty value ("Name:" would remove it).
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            curl_slist* grown = curl_slist_append(requestHeaders_, line.c_str());
            // When the append fails, the old list is still intact and still owned by
            // requestHeaders_, so the destructor frees it.
            if (grown == nullptr) {
                return false;
            }
            requestHeaders_ = grown;
        }
    }
    curl_easy_setopt(easy_, CURLOPT_URL, request.RequestUri().AbsoluteUri().c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, requestHeaders_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own list, so a server can't send the client on to another scheme such
    // as file.
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps a proxy's reply to CONNECT away from header(), which would otherwise see it as a
    // header block of its own.
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Stops curl from using signals for its timeouts, which don't mix with several threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    // A raw pointer is enough because active_ holds the transfer for as long as its handle is in
    // the multi handle.
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    return true;
}

// The callback may run on whichever thread cancels, so it does no more than post the abort to the
// transfer thread. It holds weak pointers, so a long-lived token doesn't keep a finished transfer
// alive.
void Transfer::Watch(const CancellationToken& token) {
    std::weak_ptr<Transfer> weak = weak_from_this();
    std::weak_ptr<CurlLoop> engine = engine_;
    // Only a send still waiting for its headers is cut short; a body being read goes on (its reader
    // looks at the token between reads).
    cancellation_ = token.Register([weak, engine] {
        if (auto e = engine.lock()) {
            e->Post([weak] {
                if (auto transfer = weak.lock()) {
                    transfer->Abort(std::make_exception_ptr(TaskCanceledException()), nullptr);
                }
            });
        }
    });
}

// curl calls a plain function, so the object comes back through the user pointer. The data has no
// terminating zero, hence the explicit length.
size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header(std::string(data, size * count));
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body(data, size * count);
}

// Called once per header line; collects the headers and, at the blank line, decides whether this
// answer is the final one. Each path returns the full size, because any other value makes curl
// fail the transfer.
size_t Transfer::header(std::string line) {
    const size_t consumed = line.size();
    if (delivered_) {
        return consumed; // trailers
    }
    if (startsWithNoCase(line, "HTTP/")) {
        // Interim answers and followed redirects each begin with a status line of their own, so
        // collecting starts afresh.
        received_.clear();
        return consumed;
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) {
            return consumed; // an interim answer; the real one follows
        }
        bool hasLocation = std::any_of(received_.begin(), received_.end(), [](const auto& h) {
            return ::strcasecmp(h.first.c_str(), "Location") == 0;
        });
        long followed = 0;
        curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &followed);
        // With 49 redirects followed, another 302 with a Location is left to curl; with 50
        // followed, it is delivered as the response itself.
        if (followable(status) && hasLocation && followed < kMaxRedirects) {
            return consumed; // curl follows it; the next answer is the one delivered
        }
        deliver();
        return consumed;
    }
    // A folded header continues the previous one: "X-A: one" followed by an indented "two" becomes
    // "one two".
    if ((line[0] == ' ' || line[0] == '\t') && !received_.empty()) {
        received_.back().second += " " + trim(line);
        return consumed;
    }
    // "Location: /x" splits into "Location" and "/x". The first colon counts, so values may
    // contain more; a line without a name is skipped.
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        return consumed;
    }
    received_.emplace_back(trim(std::string_view(line).substr(0, colon)),
                           trim(std::string_view(line).substr(colon + 1)));
    return consumed;
}

// Builds the response from the collected headers and settles the send while the body is still to
// come. The response gets a lease rather than the transfer itself, so that letting go of it ends
// the transfer.
void Transfer::deliver() {
    delivered_ = true;
    // From here on a cancelled token no longer concerns this transfer.
    cancellation_.Dispose();
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    auto lease = std::make_shared<ResponseLease>(shared_from_this(), engine_);
    auto response = std::make_shared<HttpResponseMessage>(static_cast<int>(status), lease);
    bool encoded = false;
    std::optional<std::int64_t> length;
    for (const auto& [name, value] : received_) {
        if (IsContentHeader(name)) {
            response->Content().Headers().TryAddWithoutValidation(name, value);
        } else {
            response->Headers().TryAddWithoutValidation(name, value);
        }
        if (::strcasecmp(name.c_str(), "Content-Encoding") == 0 &&
            ::strcasecmp(value.c_str(), "identity") != 0) {
            encoded = true;
        }
        if (::strcasecmp(name.c_str(), "Content-Length") == 0 && !length) {
            char* end = nullptr;
            errno = 0;
            long long parsed = std::strtoll(value.c_str(), &end, 10);
            // Accepts a plain non-negative number that fits: "12a", "-1" and an overflowing value
            // leave the length unset. The first valid Content-Length wins.
            if (errno == 0 && end != value.c_str() && *end == '\0' && parsed >= 0) {
                length = parsed;
            }
        }
    }
    // A decoded body is longer than the length the server gave for its encoded form.
    response->Content().Headers().SetContentLength(encoded ? std::nullopt : length);
    received_.clear();
    settleSent([response](auto& sent) { sent.set_value(response); });
}

// Moves the completer out and clears the member before running anything, so a second call finds
// nothing to settle. Without a loop to reach the pool, the work runs on the calling thread.
void Transfer::settleSent(std::function<void(AsyncCompleter<std::shared_ptr<HttpResponseMessage>>&)> settle) {
    if (!sent_) {
        return;
    }
    auto work = [sent = std::move(*sent_), settle = std::move(settle)]() mutable { settle(sent); };
    sent_.reset();
    if (auto engine = engine_.lock()) {
        engine->Complete(std::move(work));
    } else {
        work();
    }
}

// Copies one chunk into the ring and leaves waking the reader to Deliver(), which run() calls
// after the round, so several chunks can serve one read.
size_t Transfer::body(const char* data, size_t size) {
    if (!delivered_) {
        deliver();
    }
    std::scoped_lock lock(mutex_);
    if (ended_) {
        // Zero differs from the size of a non-empty chunk, which makes curl end the transfer.
        return 0;
    }
    if (ahead_.empty()) {
        ahead_.resize(kAheadCapacity);
    }
    // With 200 KiB held, a 64 KiB chunk doesn't fit into the 56 KiB left. curl keeps a refused
    // chunk and offers it again after the resume, so no byte is lost.
    if (kAheadCapacity - aheadSize_ < size) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    size_t end = (aheadStart_ + aheadSize_) % kAheadCapacity;
    // The chunk may wrap: with the end at 240 KiB, a 32 KiB chunk puts 16 KiB there and 16 KiB at
    // the start of the ring.
    size_t first = std::min(size, kAheadCapacity - end);
    std::memcpy(ahead_.data() + end, data, first);
    std::memcpy(ahead_.data(), data + first, size - first);
    aheadSize_ += size;
    return size;
}

// Copies up to count bytes out in one or two pieces. From a start of 250 KiB with 20 KiB held, a
// 16 KiB read takes 6 KiB from the end and 10 KiB from the front, leaving the start at 10 KiB.
size_t Transfer::takeAhead(char* buffer, size_t count) {
    size_t n = std::min(count, aheadSize_);
    size_t first = std::min(n, kAheadCapacity - aheadStart_);
    std::memcpy(buffer, ahead_.data() + aheadStart_, first);
    std::memcpy(buffer + first, ahead_.data(), n - first);
    aheadStart_ = (aheadStart_ + n) % kAheadCapacity;
    aheadSize_ -= n;
    return n;
}

void Transfer::Deliver() {
    std::optional<PendingRead> satisfied;
    size_t handed = 0;
    {
        std::scoped_lock lock(mutex_);
        if (!pendingRead_ || aheadSize_ == 0) {
            return;
        }
        handed = takeAhead(pendingRead_->buffer, pendingRead_->count);
        // Taking the read out under the lock leaves a single owner to complete it; the completion
        // itself happens after the lock is released, because the reader's next ReadAsync() needs
        // the same mutex.
        satisfied.swap(pendingRead_);
    }
    if (auto engine = engine_.lock()) {
        engine->Complete(
            [completer = satisfied->completer, handed]() mutable { completer.set_value(handed); });
    }
}

// Answers at once from the ring when it holds anything, even if that is less than asked for;
// otherwise it leaves one pending read for Deliver() or endBody(). For a non-zero count, a result
// of 0 means the end of the body.
IAsyncOperation<size_t> Transfer::ReadAsync(char* buffer, size_t count) {
    bool resume = false;
    size_t n = 0;
    {
        std::scoped_lock lock(mutex_);
        if (pendingRead_) {
            throw std::logic_error("a read is already pending on this stream");
        }
        if (count == 0) {
            return IAsyncOperation<size_t>::from_value(0);
        }
        // The end and the error are looked at only when the ring is empty, so bytes that arrived
        // before a failure are still handed out first.
        if (aheadSize_ == 0) {
            if (ended_ && bodyError_) {
                auto [operation, completer] = IAsyncOperation<size_t>::create();
                completer.set_exception(bodyError_);
                return operation;
            }
            if (ended_) {
                return IAsyncOperation<size_t>::from_value(0);
            }
            auto [operation, completer] = IAsyncOperation<size_t>::create();
            pendingRead_.emplace(PendingRead{buffer, count, completer});
            return operation;
        }
        n = takeAhead(buffer, count);
        // Waits until no more than 128 KiB is left, so a paused transfer isn't woken for every
        // small read.
        if (paused_ && aheadSize_ <= kAheadCapacity / 2) {
            paused_ = false;
            resume = true;
        }
    }
    if (resume) {
        if (auto engine = engine_.lock()) {
            // curl handles are not to be used from two threads at once, so the reader asks the
            // transfer thread to resume.
            engine->Post([self = shared_from_this()] { self->Resume(); });
        }
    }
    return IAsyncOperation<size_t>::from_value(n);
}

void Transfer::Resume() {
    // The transfer may have ended between the post and this call. curl can call body() from within
    // the resume, so mutex_ must not be held here.
    if (inMulti_) {
        curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
}

// Closes the body once; later calls return early, so the first outcome stands. A null error means
// a normal end.
void Transfer::endBody(std::exception_ptr error) {
    std::optional<PendingRead> waiting;
    size_t handed = 0;
    {
        std::scoped_lock lock(mutex_);
        if (ended_) {
            return;
        }
        ended_ = true;
        bodyError_ = error;
        waiting.swap(pendingRead_);
        // What arrived before the end is read before the end (or the failure) is seen.
        if (waiting && aheadSize_ > 0) {
            handed = takeAhead(waiting->buffer, waiting->count);
        }
    }
    if (waiting) {
        auto engine = engine_.lock();
        auto settle = [completer = waiting->completer, error, handed]() mutable {
            if (handed > 0) {
                completer.set_value(handed);
            } else if (error) {
                completer.set_exception(error);
            } else {
                completer.set_value(0);
            }
        };
        if (engine) {
            engine->Complete(std::move(settle));
        } else {
            settle();
        }
    }
}

// Called by run() when curl reports the transfer done. Takes the handle out of the multi handle,
// then settles whatever is still open: the send if no headers were delivered, and the body in each
// case.
void Transfer::Finish(CURLcode result) {
    if (auto engine = engine_.lock()) {
        engine->Remove(*this);
    }
    // Past the last redirect allowed, the redirect itself is the answer, as it was delivered.
    if (result == CURLE_OK || (result == CURLE_TOO_MANY_REDIRECTS && delivered_)) {
        if (!delivered_) {
            deliver();
        }
        endBody(nullptr);
        return;
    }
    // curl's own text for this transfer says more than the general one for the code, but it can be
    // empty.
    std::string reason = errorText_[0] != '\0' ? errorText_ : curl_easy_strerror(result);
    if (!delivered_) {
        delivered_ = true;
        cancellation_.Dispose();
        auto failure = std::make_exception_ptr(
            HttpRequestException("An error occurred while sending the request. (" + reason + ")"));
        settleSent([failure](auto& sent) { sent.set_exception(failure); });
        endBody(failure);
        return;
    }
    endBody(std::make_exception_ptr(HttpIOException("The response ended prematurely. (" + reason + ")")));
}

// Ends the transfer early on the transfer thread. A token passes just a send error, a dropped
// response just a read error, and the shut-down both; whichever is missing is replaced by the
// other.
void Transfer::Abort(std::exception_ptr sendError, std::exception_ptr readError) {
    if (delivered_ && !readError) {
        return; // a cancelled token no longer reaches a response that has arrived
    }
    if (auto engine = engine_.lock()) {
        engine->Remove(*this);
    }
    if (!delivered_) {
        delivered_ = true;
        cancellation_.Dispose();
        auto failure = sendError ? sendError : readError;
        settleSent([failure](auto& sent) { sent.set_exception(failure); });
    }
    endBody(readError ? readError : sendError);
}

std::shared_ptr<CurlLoop> CurlLoop::Create(std::shared_ptr<tervalo::WorkerPool> completions) {
    initCurlOnce();
    std::shared_ptr<CurlLoop> engine(new CurlLoop(std::move(completions)));
    // The thread gets a raw pointer, since a shared one would keep the loop alive from within and
    // its destructor would never run.
    engine->thread_ =
        std::thread([raw = engine.get()] { tervalo::RunGuarded("HTTP client loop", [raw] { raw->run(); }); });
    return engine;
}

CurlLoop::CurlLoop(std::shared_ptr<tervalo::WorkerPool> completions)
    : multi_(curl_multi_init()), completions_(std::move(completions)) {}

CurlLoop::~CurlLoop() {
    Shutdown();
    if (multi_ != nullptr) {
        curl_multi_cleanup(multi_);
    }
}

// Problems found here are reported through the returned operation rather than thrown. The transfer
// gets a copy of the completer, so the failure paths below can still settle the same operation.
IAsyncOperation<std::shared_ptr<HttpResponseMessage>>
CurlLoop::Send(const HttpRequestMessage& request, HttpCompletionOption, CancellationToken token) {
    auto [operation, completer] = IAsyncOperation<std::shared_ptr<HttpResponseMessage>>::create();
    if (token.IsCancellationRequested()) {
        completer.set_exception(std::make_exception_ptr(TaskCanceledException()));
        return operation;
    }
    if (request.RequestUri().Scheme() != "http" && request.RequestUri().Scheme() != "https") {
        completer.set_exception(std::make_exception_ptr(
            NotSupportedException("The '" + request.RequestUri().Scheme() + "' scheme is not supported.")));
        return operation;
    }
    auto transfer = std::make_shared<Transfer>(weak_from_this(), completer);
    if (multi_ == nullptr || !transfer->Configure(request)) {
        completer.set_exception(
            std::make_exception_ptr(HttpRequestException("The request could not be prepared.")));
        return operation;
    }
    transfer->Watch(token);
    // A refused command will not run, so nobody else would settle the operation.
    if (!Post([this, transfer] { Add(transfer); })) {
        completer.set_exception(std::make_exception_ptr(TaskCanceledException()));
    }
    return operation;
}

// Queues work for the transfer thread and wakes it from its poll. Returns false once the shut-down
// has begun; the command is then dropped and the caller must deal with that.
bool CurlLoop::Post(std::function<void()> command) {
    {
        std::scoped_lock lock(mutex_);
        if (stopping_) {
            return false;
        }
        commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
    return true;
}

// Runs completions on the pool so that a reader's continuation doesn't hold up the other transfers
// of this loop. If the pool refuses the work, it runs here, so the operation is settled all the
// same.
void CurlLoop::Complete(std::function<void()> work) {
    if (!completions_->post(work)) {
        work();
    }
}

void CurlLoop::Add(const std::shared_ptr<Transfer>& transfer) {
    if (curl_multi_add_handle(multi_, transfer->Easy()) != CURLM_OK) {
        transfer->Abort(std::make_exception_ptr(HttpRequestException("The request could not be started.")),
                        nullptr);
        return;
    }
    active_.emplace(transfer->Easy(), transfer);
    transfer->SetInMulti(true);
}

void CurlLoop::Remove(Transfer& transfer) {
    // Finish() and Abort() both come here, possibly one after the other, so a transfer that is
    // already out is simply ignored.
    auto found = active_.find(transfer.Easy());
    if (found == active_.end()) {
        return;
    }
    // Keeps the transfer alive while it finishes its own clean-up.
    std::shared_ptr<Transfer> keep = std::move(found->second);
    active_.erase(found);
    curl_multi_remove_handle(multi_, transfer.Easy());
    transfer.SetInMulti(false);
}

void CurlLoop::Shutdown() {
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    if (multi_ != nullptr) {
        curl_multi_wakeup(multi_);
    }
    // A separate mutex lets several callers wait for the thread in turn. Holding mutex_ while
    // waiting would deadlock, because run() needs it to see stopping_.
    std::scoped_lock lock(joinMutex_);
    tervalo::joinOrDetach(thread_);
}

void CurlLoop::run() {
    if (multi_ == nullptr) {
        return;
    }
    std::vector<std::function<void()>> commands;
    for (;;) {
        bool stopping = false;
        {
            std::scoped_lock lock(mutex_);
            // The commands and the flag are read under one lock, so a batch seen together with
            // stopping holds each command accepted before it, and no accepted send is lost.
            commands.swap(commands_);
            stopping = stopping_;
        }
        for (auto& command : commands) {
            command();
        }
        commands.clear();
        if (stopping) {
            break;
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            void* owner = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
            // Copied out before Finish(), because removing the handle invalidates the message.
            CURLcode result = message->data.result;
            auto found = active_.find(message->easy_handle);
            if (owner != nullptr && found != active_.end()) {
                // Finish() erases the map entry, so this copy keeps the transfer alive during the
                // call.
                std::shared_ptr<Transfer> transfer = found->second;
                transfer->Finish(result);
            }
        }
        auto now = std::chrono::steady_clock::now();
        // Collected first and aborted afterwards, since Abort() erases from active_ and would
        // break the loop over it.
        std::vector<std::shared_ptr<Transfer>> expired;
        for (const auto& [easy, transfer] : active_) {
            transfer->Deliver();
            if (transfer->Expired(now)) {
                expired.push_back(transfer);
            }
        }
        for (const auto& transfer : expired) {
            transfer->Abort(std::make_exception_ptr(HttpRequestException(
                                "The request timed out: no response headers within 100 seconds.")),
                            nullptr);
        }
        // Sleeps until a socket is ready, a command is posted or a second has passed; the last of
        // these bounds how late a header timeout is noticed.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Shut down: every open transfer ends, its send cancelled, its body cut.
    std::vector<std::shared_ptr<Transfer>> open;
    for (const auto& [easy, transfer] : active_) {
        open.push_back(transfer);
    }
    for (const auto& transfer : open) {
        transfer->Abort(std::make_exception_ptr(TaskCanceledException()),
                        std::make_exception_ptr(OperationCanceledException()));
    }
}

CurlEngine::CurlEngine() : completions_(std::make_shared<tervalo::WorkerPool>(kCompletionThreads)) {
    // The loops share one completion pool, which is why it is created before them.
    for (size_t i = 0; i < kLoops; ++i) {
        loops_.push_back(CurlLoop::Create(completions_));
    }
}

CurlEngine::~CurlEngine() {
    Shutdown();
}

IAsyncOperation<std::shared_ptr<HttpResponseMessage>> CurlEngine::Send(const HttpRequestMessage& request,
                                                                       HttpCompletionOption completion,
                                                                       CancellationToken token) {
    // Spreads the requests in turn: with four loops, a counter of 5 picks loop 1.
    return loops_[next_++ % loops_.size()]->Send(request, completion, std::move(token));
}

// Every loop ends its transfers first; the operations they settle then run out on the pool.
void CurlEngine::Shutdown() {
    for (const auto& loop : loops_) {
        loop->Shutdown();
    }
    completions_->shutdown();
}

} // namespace System::Net::Http::detail
