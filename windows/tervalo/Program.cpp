// The app's entry.
#include "tervalo/Program.h"

#include "tervalo/App.h"
#include "xaml/Application.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>

namespace tervalo::app {

using namespace winrt;
namespace {

// Turns the environment and the command line into the settings the XAML application starts with,
// runs it and maps the outcome to an exit status. Environment variables are read first and options
// overwrite them, so the command line wins. The desktop options and the bundle path must be in
// place before Application::Start, whose callback makes the App and keeps a shared pointer to it
// for reading the script's result afterwards.
constexpr const char* kUsage =
    "usage: tervalo [--control-fd N] [--bundle PATH] [--arguments TEXT]\n"
    "  --control-fd N    read the desktop's messages (JSON lines, docs/window-control.md) from descriptor N\n"
    "                    and answer on it (on standard output for 0); also TERVALO_CONTROL_FD\n"
    "  --bundle PATH     run this bundle file, or the index.windows.bundle of this folder, instead of the\n"
    "                    package's; also TERVALO_BUNDLE\n"
    "  --arguments TEXT  the launch's argument string when there is no control channel\n";

constexpr int kScriptFailed = 3;

// The whole text must be a non-negative number naming an open descriptor: "7x" stops before the
// end, "-1" parses but is refused, and fstat rejects a number that nothing has open.
bool parseFd(const std::string& text, int& fd) {
    auto [end, rc] = std::from_chars(text.data(), text.data() + text.size(), fd);
    struct stat info {};
    return rc == std::errc() && end == text.data() + text.size() && fd >= 0 && ::fstat(fd, &info) == 0;
}

} // namespace

int Program::Main(int argc, char** argv) {
    Windows::UI::Xaml::DesktopOptions options;
    std::string controlFd =
        std::getenv("TERVALO_CONTROL_FD") != nullptr ? std::getenv("TERVALO_CONTROL_FD") : "";
    std::string bundle = std::getenv("TERVALO_BUNDLE") != nullptr ? std::getenv("TERVALO_BUNDLE") : "";
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Past the help options each one takes a value, so a known option in last place fails the
        // same way as an unknown one.
        if (i + 1 >= argc || (option != "--control-fd" && option != "--bundle" && option != "--arguments")) {
            std::cerr << "tervalo: unknown option or missing value: " << option << "\n" << kUsage;
            return 2;
        }
        std::string value = argv[++i];
        if (option == "--control-fd") {
            controlFd = value;
        } else if (option == "--bundle") {
            bundle = value;
        } else {
            options.launchArguments = value;
        }
    }
    // An empty text, from either source, means no control channel: the check is skipped and
    // options.controlFd keeps its default.
    if (!controlFd.empty() && !parseFd(controlFd, options.controlFd)) {
        std::cerr << "tervalo: the control channel \"" << controlFd << "\" is not an open descriptor\n";
        return 2;
    }
    Windows::UI::Xaml::Application::SetDesktopOptions(options);
    App::BundlePath(bundle);
    // Kept past the UI loop to read how its script ended.
    std::shared_ptr<App> app;
    try {
        Windows::UI::Xaml::Application::Start(
            [&app](const Windows::UI::Xaml::ApplicationInitializationCallbackParams&) {
                app = std::make_shared<App>();
                return app;
            });
    } catch (const std::exception& error) {
        std::cerr << "tervalo: can't start: " << error.what() << std::endl;
        return 1;
    }
    // The line naming how it ended is already on standard error.
    return app && app->ScriptFailure() ? kScriptFailed : 0;
}

} // namespace tervalo::app
