// The pool of warm thumbnail helpers and the guarded extraction that borrows one for each request.
#include "video/GuardedExtraction.h"

#include "video/HelperProcess.h"
#include "video/ThumbnailerProtocol.h"
#include "win32/Win32.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace tervalo::service {
namespace {

using Clock = HelperProcess::Clock;

constexpr std::chrono::milliseconds kDefaultTimeout{120000};
// A helper is retired after this many requests, so that no slow growth of its heap lasts.
constexpr int kRequestsPerHelper = 256;

std::string helperProgram() {
    const char* named = std::getenv("TERVALO_THUMBNAILER");
    if (named != nullptr && *named != '\0') {
        return named;
    }
    std::u16string self(4096, u'\0');
    DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length >= self.size()) {
        return {};
    }
    self.resize(length);
    std::string path = PosixPathFromWide(self.c_str());
    auto slash = path.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/tervalo-thumbnailer";
}

std::chrono::milliseconds requestTimeout() {
    const char* text = std::getenv("TERVALO_THUMBNAILER_TIMEOUT_MS");
    if (text == nullptr) {
        return kDefaultTimeout;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 ? std::chrono::milliseconds(value) : kDefaultTimeout;
}

void log(const std::string& line) {
    OutputDebugStringA(("video thumbnail helper: " + line + "\n").c_str());
}

struct Helper {
    std::unique_ptr<HelperProcess> process;
    int served = 0;
};

class HelperPool {
public:
    HelperPool() : maxIdle_(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 8)) {}

    // A waiting helper of the current program, or a new one; null when none can be started.
    Helper take(const std::string& program) {
        std::vector<Helper> stale; // died while waiting, or of an older program; reaped after the lock
        {
            std::scoped_lock lock(mutex_);
            while (!idle_.empty()) {
                Helper helper = std::move(idle_.back());
                idle_.pop_back();
                if (helper.process->program() == program && helper.process->isWaiting()) {
                    return helper;
                }
                stale.push_back(std::move(helper));
            }
        }
        return spawn(program);
    }

    void giveBack(Helper helper) {
        if (helper.served < kRequestsPerHelper) {
            std::scoped_lock lock(mutex_);
            if (static_cast<int>(idle_.size()) < maxIdle_) {
                idle_.push_back(std::move(helper));
                return;
            }
        }
        // Falls out of scope here: killed and reaped outside the lock.
    }

    // A helper went away: start its successor now, so that it has loaded its libraries by the next request.
    void replace(const std::string& program) {
        {
            std::scoped_lock lock(mutex_);
            if (static_cast<int>(idle_.size()) >= maxIdle_) {
                return;
            }
        }
        Helper helper = spawn(program);
        if (helper.process) {
            giveBack(std::move(helper));
        }
    }

private:
    static Helper spawn(const std::string& program) {
        std::string error;
        auto process = HelperProcess::start(program, "--serve", error);
        if (!process) {
            log(error);
        }
        return Helper{std::move(process), 0};
    }

    const int maxIdle_;
    std::mutex mutex_;
    std::vector<Helper> idle_;
};

HelperPool& pool() {
    static HelperPool instance;
    return instance;
}

enum class Outcome { Answered, NotDelivered, Failed };

Outcome ask(Helper& helper, const std::vector<std::uint8_t>& request, Clock::time_point deadline,
            int cancelFd, ThumbnailReply& reply, std::string& failure) {
    if (!helper.process->send(request, deadline, cancelFd)) {
        failure = "request not delivered";
        return Outcome::NotDelivered;
    }
    std::array<std::uint8_t, kReplySize> bytes{};
    if (!helper.process->receive(bytes, deadline, cancelFd)) {
        failure = Clock::now() >= deadline ? "no answer in time" : "no answer";
        return Outcome::Failed;
    }
    std::optional<ThumbnailReply> decoded = decodeReply(bytes);
    if (!decoded) {
        failure = "malformed answer";
        return Outcome::Failed;
    }
    reply = *decoded;
    return Outcome::Answered;
}

int extractGuarded(const std::string& videoPath, const std::string& thumbnailPath, int requestedWidth,
                   int requestedHeight, const Cancellation* cancel, ThumbnailReply& reply,
                   FailedStep& failed) {
    auto fail = [&failed](const char* step) {
        failed = {step, 0};
        return -1;
    };
    const int cancelFd = cancel != nullptr ? cancel->fd() : -1;
    auto cancelled = [cancel] { return cancel != nullptr && cancel->cancelled(); };
    if (cancelled()) {
        return fail("wait for a thumbnail helper (cancelled)");
    }
    std::optional<std::vector<std::uint8_t>> request =
        encodeRequest(ThumbnailRequest{videoPath, thumbnailPath, requestedWidth, requestedHeight});
    if (!request) {
        return fail("encode the request (a path is too long)");
    }
    const std::string program = helperProgram();
    if (program.empty()) {
        log("cannot find the program's own folder");
        return fail("find the thumbnail helper");
    }
    const Clock::time_point deadline = Clock::now() + requestTimeout();
    HelperPool& helpers = pool();
    // A helper that has just died may still look idle; the request then goes to a fresh one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Helper helper = helpers.take(program);
        if (!helper.process) {
            return fail("start a thumbnail helper");
        }
        std::string failure;
        Outcome outcome = ask(helper, *request, deadline, cancelFd, reply, failure);
        if (outcome == Outcome::Answered) {
            ++helper.served;
            if (reply.result == 0) {
                helpers.giveBack(std::move(helper));
            } else {
                // A failed file may have left the helper's state damaged; it serves no further request.
                helper.process.reset();
                helpers.replace(program);
                // The helper wrote the failed step of its extraction on the debug channel.
                failed = {"extract in the thumbnail helper", 0};
            }
            return reply.result;
        }
        std::string how = helper.process->stop();
        if (cancelled()) {
            // Shutting down: no successor, and nothing worth a log line.
            return fail("wait for a thumbnail helper (cancelled)");
        }
        log("pid " + std::to_string(helper.process->pid()) + " " + how + ", " + failure + ", for " +
            videoPath);
        helper.process.reset();
        helpers.replace(program);
        if (outcome == Outcome::Failed) {
            return fail("get the thumbnail helper's answer");
        }
    }
    return fail("deliver the request to a thumbnail helper");
}

} // namespace

VideoThumbnailResult extractVideoThumbnailGuarded(const std::string& videoPath,
                                                  const std::string& thumbnailPath, int requestedWidth,
                                                  int requestedHeight, const Cancellation* cancel) {
    ThumbnailReply reply; // all zeros unless a helper answered
    VideoThumbnailResult out;
    try {
        out.result = extractGuarded(videoPath, thumbnailPath, requestedWidth, requestedHeight, cancel, reply,
                                    out.failure);
    } catch (...) {
        out.result = -1;
        out.failure = {"ask a thumbnail helper", 0};
        reply = {};
    }
    out.durationSeconds = reply.durationSeconds;
    out.videoWidth = reply.videoWidth;
    out.videoHeight = reply.videoHeight;
    out.thumbnailWidth = reply.thumbnailWidth;
    out.thumbnailHeight = reply.thumbnailHeight;
    return out;
}

} // namespace tervalo::service
