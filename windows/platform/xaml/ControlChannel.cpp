// Reading and answering the control channel.
#include "xaml/ControlChannel.h"

#include "foundation/Errors.h"
#include "foundation/ThreadEntry.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace tervalo::xaml {
namespace {

// One line of the channel is at most this long; a longer one is skipped with an error reply.
constexpr size_t kMaxLine = 1 << 20;

} // namespace

// Descriptor 0 is the special case: owned_ gets -1, so standard input is not taken over, and
// replies go to 1. For a descriptor such as 7, all three fields hold 7 and one stream carries both
// directions.
ControlChannel::ControlChannel(int fd, MessageHandler onMessage, EndHandler onEnd)
    : fd_(fd), owned_(fd == 0 ? -1 : fd), replyFd_(fd == 0 ? 1 : fd), onMessage_(std::move(onMessage)),
      onEnd_(std::move(onEnd)) {
    // Programs the app starts (the script, the full-trust process) must not hold the channel open.
    if (fd != 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // The destructor writes to this pipe to wake the reader, which otherwise blocks in poll
    // without a timeout.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw winrt::hresult_error(winrt::E_FAIL,
                                   std::string("can't make the control channel: ") + std::strerror(errno));
    }
    wakeRead_.reset(pipeFds[0]);
    wakeWrite_.reset(pipeFds[1]);
    // Started last, because readLoop uses the wake pipe at once.
    reader_ = std::thread([this] { tervalo::RunGuarded("control channel", [this] { readLoop(); }); });
}

// The join waits for a handler that is still running, so the channel must not be destroyed from
// onMessage or onEnd, which run on the reader thread itself.
ControlChannel::~ControlChannel() {
    char byte = 0;
    [[maybe_unused]] ssize_t written = ::write(wakeWrite_.get(), &byte, 1);
    reader_.join();
}

void ControlChannel::Reply(const Json::Value& line) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::string text = Json::writeString(builder, line) + "\n";
    // Held for the whole line, since a partial send would otherwise let another thread's reply
    // land in its middle.
    std::scoped_lock lock(writeMutex_);
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A descriptor that is
        // not a socket, such as a pipe, fails with ENOTSOCK and gets a plain write.
        ssize_t n = ::send(replyFd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = ::write(replyFd_, text.data() + done, text.size() - done);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void ControlChannel::ReplyError(const std::string& message) {
    Json::Value line;
    line["type"] = "error";
    line["message"] = message;
    Reply(line);
}

void ControlChannel::handleLine(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
        return;
    }
    Json::CharReaderBuilder builder;
    Json::Value message;
    std::string errors;
    std::istringstream stream(line);
    if (!Json::parseFromStream(builder, stream, &message, &errors) || !message.isObject()) {
        ReplyError(
            "each line must be one JSON object, such as {\"type\":\"size\",\"width\":905,\"height\":600}");
        return;
    }
    onMessage_(message);
}

void ControlChannel::readLoop() {
    std::string pending;
    bool skipping = false;
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the input, so destruction wins over unread lines and onEnd_ is not
        // called. Past this point fd_ is what woke poll, and a hangup or error shows up in read.
        if (fds[1].revents != 0) {
            return;
        }
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            // A last line without a newline still counts, unless it is the tail of one being
            // skipped.
            if (!pending.empty() && !skipping) {
                handleLine(pending);
            }
            onEnd_();
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            if (!skipping) {
                handleLine(pending.substr(0, end));
            }
            skipping = false;
            pending.erase(0, end + 1);
        }
        // Only an unfinished line is left here. Past 1048576 bytes it is dropped with one error
        // reply; skipping then discards the rest up to its newline, and clearing keeps pending
        // bounded.
        if (pending.size() > kMaxLine) {
            if (!skipping) {
                ReplyError("line too long");
            }
            skipping = true;
            pending.clear();
        }
    }
}

} // namespace tervalo::xaml
