// TervaloService: the package's full-trust desktop process. No window, no command line.
#include "control/ServiceControl.h"
#include "win32/Win32.h"

#include <csignal>

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int result = 0;
    {
        tervalo::service::ServiceControl serviceControl;
        result = serviceControl.runConnectionThread();
    }
    return result;
}

int main() {
    // Peers that hang up must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    return wWinMain(nullptr, nullptr, nullptr, 0);
}
