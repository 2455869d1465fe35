// A one-way signal that ends waiting helper work at once: raised when the service shuts down.
#pragma once

#include "foundation/UniqueFd.h"

namespace tervalo::service {

class Cancellation {
public:
    // Throws std::system_error when no event descriptor can be made.
    Cancellation();
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    // Safe from any thread, any number of times.
    void cancel() noexcept;
    [[nodiscard]] bool cancelled() const noexcept;
    // Readable (POLLIN) once cancelled, for waits that poll it beside their own descriptor.
    int fd() const noexcept { return event_.get(); }

private:
    UniqueFd event_;
};

} // namespace tervalo::service
