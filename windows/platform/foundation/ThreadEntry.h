// The one guard for work that runs at the top of a thread: whatever escapes is logged on the debugger
// output channel instead of ending the process through std::terminate.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tervalo {

// Writes "<where>: <what>" on the debugger output channel.
void LogEscapedException(const char* where, const std::exception_ptr& error) noexcept;

// Runs work; an exception that escapes it is logged with the place it ran and swallowed.
template <typename F> void RunGuarded(const char* where, F&& work) noexcept {
    try {
        std::forward<F>(work)();
    } catch (...) {
        LogEscapedException(where, std::current_exception());
    }
}

} // namespace tervalo
