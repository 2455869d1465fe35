// TervaloService: the package's full-trust desktop process. No window, no command line.
#include "control/ServiceControl.h"
#include "win32/Win32.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <string>

namespace {

std::atomic<tervalo::service::ServiceControl*> running{nullptr};
std::atomic<bool> stopSignalled{false};

// Being stopped (SIGTERM) ends the service as its connection closing does: the same teardown, exit 0.
extern "C" void onStopSignal(int) {
    stopSignalled = true;
    if (auto* service = running.load()) {
        service->requestStop();
    }
}

} // namespace

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
    int result = 0;
    try {
        tervalo::service::ServiceControl serviceControl;
        running = &serviceControl;
        if (stopSignalled) {
            serviceControl.requestStop(); // signalled while the state was being built
        }
        result = serviceControl.runConnectionThread();
        running = nullptr;
    } catch (const std::exception& error) {
        running = nullptr;
        // The exit code stays 0 whatever happens; the reason goes to the debugger channel.
        OutputDebugStringA((std::string("TervaloService: ") + error.what() + "\n").c_str());
    }
    return result;
}

int main() {
    // Peers that hang up must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    return wWinMain(nullptr, nullptr, nullptr, 0);
}
