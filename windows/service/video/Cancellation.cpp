// The cancellation signal over an event descriptor, so that it wakes a poll.
#include "video/Cancellation.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>

namespace tervalo::service {

Cancellation::Cancellation() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!event_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

void Cancellation::cancel() noexcept {
    // The counter is never read back, so it stays readable from the first cancel on.
    std::uint64_t one = 1;
    (void)!::write(event_.get(), &one, sizeof one);
}

bool Cancellation::cancelled() const noexcept {
    pollfd entry{event_.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

} // namespace tervalo::service
