// Spawning, talking to and reaping a helper program over a socket pair.
#include "video/HelperProcess.h"

#include "foundation/FdIo.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>

namespace tervalo::service {
namespace {

// Starts a child with one end of a stream socket pair as its descriptor 3, and keeps the other end
// for whole-buffer transfers bounded by a deadline and a cancel descriptor. One exchange is a send
// followed by a receive; isWaiting tells beforehand whether the child is still fit for one.
// Destruction goes through stop, so dropping the object ends the child.
constexpr int kChildSocket = 3;

} // namespace

std::unique_ptr<HelperProcess> HelperProcess::start(const std::string& program, const std::string& argument,
                                                    std::string& error) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return nullptr;
    }
    UniqueFd parentEnd(ends[0]);
    // Closed when start returns. A copy kept open here would hide the child's death, and receive
    // would then wait for its deadline instead of seeing the end of the stream.
    UniqueFd childEnd(ends[1]);
    SpawnOptions options;
    options.arguments = {argument};
    options.descriptors = {{childEnd.get(), kChildSocket}};
    // The helper's standard streams stay the service's, as they always were.
    options.input = StandardStream::Inherit();
    try {
        auto child = ChildProcess::Spawn(program, options);
        return std::make_unique<HelperProcess>(Token{}, std::move(child), std::move(parentEnd), program);
    } catch (const std::system_error& failure) {
        error = "cannot start " + program + ": " + std::strerror(failure.code().value());
        return nullptr;
    }
}

HelperProcess::HelperProcess(Token, std::unique_ptr<ChildProcess> child, UniqueFd socket,
                             std::string program) noexcept
    : child_(std::move(child)), socket_(std::move(socket)), program_(std::move(program)) {}

HelperProcess::~HelperProcess() {
    stop();
}

// The cause of a failure is dropped, and part of the bytes may already be sent, so the stream
// can't be used for another request afterwards.
bool HelperProcess::send(std::span<const std::uint8_t> bytes, Clock::time_point deadline, int cancelFd) {
    return static_cast<bool>(WriteAll(socket_.get(), bytes.data(), bytes.size(), deadline, cancelFd));
}

bool HelperProcess::receive(std::span<std::uint8_t> bytes, Clock::time_point deadline, int cancelFd) {
    return static_cast<bool>(ReadAll(socket_.get(), bytes.data(), bytes.size(), deadline, cancelFd));
}

bool HelperProcess::isWaiting() const {
    if (child_->ExitStatus()) {
        return false;
    }
    pollfd entry{socket_.get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, 0);
    // Unread bytes, a hang-up (reported even though only POLLIN is asked for) and a failed poll
    // all count as not waiting.
    return ready == 0;
}

std::string HelperProcess::stop() {
    child_->Kill();
    return child_->ExitDescription();
}

} // namespace tervalo::service
