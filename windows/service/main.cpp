// TervaloService: the package's full-trust desktop process. No window, no command line.
#include "control/ServiceControl.h"
#include "win32/Win32.h"

#include <csignal>
#include <exception>
#include <string>

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int result = 0;
    try {
        tervalo::service::ServiceControl serviceControl;
        result = serviceControl.runConnectionThread();
    } catch (const std::exception& error) {
        // The exit code stays 0 whatever happens; the reason goes to the debugger channel.
        OutputDebugStringA((std::string("TervaloService: ") + error.what() + "\n").c_str());
    }
    return result;
}

int main() {
    // Peers that hang up must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return wWinMain(nullptr, nullptr, nullptr, 0);
}
