// Logging of what escaped a thread's work.
#include "foundation/ThreadEntry.h"

#include "win32/Win32.h"

#include <new>

namespace tervalo {

void LogEscapedException(const char* where, const std::exception_ptr& error) noexcept {
    try {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            what = caught.what();
        } catch (...) {
        }
        std::string line = std::string(where) + ": an error escaped: " + what + "\n";
        OutputDebugStringA(line.c_str());
    } catch (...) {
        // Out of memory while logging: there is nothing left to tell with.
    }
}

} // namespace tervalo
