// Prints the identity of the process it runs as, or launches the package's full-trust process.
#include "foundation/Errors.h"
#include "package/FullTrustProcessLauncher.h"
#include "package/Package.h"

#include <cstdio>
#include <cstring>
#include <fstream>

using namespace winrt::Windows::ApplicationModel;

// The program reports through its exit code and a line of text, so tests can run copies of it
// under different names. With --launch it returns 0 once the launched process has exited, 5 after
// ten seconds without that, and 4 when the launch fails; the child's own exit code is not looked
// at. Otherwise it returns 0 with an identity and 3 without.
int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--launch") == 0) {
        try {
            FullTrustProcessLauncher::LaunchFullTrustProcessForCurrentAppAsync().get();
        } catch (const winrt::hresult_error& e) {
            std::printf("launch failed %08x\n", static_cast<unsigned>(e.code()));
            return 4;
        }
        return FullTrustProcessLauncher::WaitForLaunchedProcesses(std::chrono::seconds(10)) ? 0 : 5;
    }
    std::string line;
    int code = 0;
    try {
        Package package = Package::Current();
        line = winrt::to_string(package.Id().FamilyName()) + " " +
               winrt::to_string(package.InstalledLocation().Path());
    } catch (const winrt::hresult_error& e) {
        char text[64];
        std::snprintf(text, sizeof text, "none %08x", static_cast<unsigned>(e.code()));
        line = text;
        code = 3;
    }
    // Appending to a file lets a launched copy report even though its standard output is
    // redirected.
    if (const char* out = std::getenv("PROBE_OUT")) {
        std::ofstream(out, std::ios::app) << line << "\n";
    }
    std::printf("%s\n", line.c_str());
    return code;
}
