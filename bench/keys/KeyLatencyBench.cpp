// Key latency benchmark: a key sent on the real app's control channel until the script's listener has
// printed its event, against the same channel's own round trip (a "state" request answered by the window
// on the UI thread). The difference is what the keyboard module and the script bridge add to a key press.
#include "BenchSupport.h"
#include "foundation/ChildProcess.h"
#include "foundation/UniqueFd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tervalo::bench::CommandRun;
using tervalo::bench::median;
using tervalo::bench::runCommand;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tervalo::UniqueFd;

// Reads whole lines from a descriptor, waiting at most the time given for each.
class LineReader {
public:
    // Borrows the descriptor without closing it, so its owner has to outlive the reader.
    explicit LineReader(int fd) : fd_(fd) {}
    // Serves a buffered line before touching the descriptor. If one read brings "a\nb\nc", the
    // first call returns a, the second returns b without polling, and c waits for its line end. On
    // a timeout, the end of the stream or an error it returns false and leaves the line as it was.
    bool next(std::string& line, std::chrono::milliseconds timeout) {
        // One deadline for the whole line, so bytes that trickle in don't extend the wait.
        auto deadline = Clock::now() + timeout;
        for (;;) {
            if (size_t end = pending_.find('\n'); end != std::string::npos) {
                line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return true;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd ready{fd_, POLLIN, 0};
            // The remaining time is tested first, because poll takes a negative timeout as waiting
            // forever.
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            char buffer[4096];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    std::string pending_;
};

// Adds the newline that ends each message. If the app is gone, MSG_NOSIGNAL turns the fatal signal
// into an ignored error, and the caller notices when no answer comes.
void send(int fd, const std::string& line) {
    std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: key-latency-bench PACKAGE_DIR BUNDLE [PRESSES]\n");
        return 2;
    }
    const std::string packageDir = argv[1];
    const std::string bundle = argv[2];
    // Text that isn't a number reads as 0 and is raised to 1, so there is at least one press;
    // 20000 is cut to 10000.
    const int presses = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 10000) : 500;
    constexpr auto kPatience = std::chrono::seconds(10);

    std::string pattern = (fs::temp_directory_path() / "keybench-XXXXXX").string();
    // Replaces the X characters in place, so afterwards pattern holds the real directory name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    fs::path dir = pattern;
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    ::setenv("TERVALO_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    ::setenv("TERVALO_APPDATA_ROOT", dir.c_str(), 1);
    ::setenv("TERVALO_DEBUG_LOG", (dir / "debug.log").c_str(), 1);

    int control[2];
    int out[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        std::perror("channels");
        return 1;
    }
    UniqueFd ours(control[0]), theirs(control[1]), outRead(out[0]), outWrite(out[1]);
    // The app finds its control channel on descriptor 3, the number passed to it, and its script's
    // lines go into the pipe.
    auto app =
        tervalo::ChildProcess::Spawn(packageDir + "/tervalo", {"--control-fd", "3", "--bundle", bundle},
                                     {{theirs.get(), 3}, {outWrite.get(), 1}});
    // With our copies closed, an app that dies ends both streams, and the readers fail at once
    // instead of waiting out their ten seconds.
    theirs.reset();
    outWrite.reset();
    LineReader script(outRead.get());
    LineReader replies(ours.get());

    int status = 0;
    std::vector<double> keyUs;
    std::vector<double> stateUs;
    std::string line;
    send(ours.get(), R"({"type":"launch"})");
    // Skips whatever is printed before the ready line. The patience applies to each line, not to
    // the whole start, and the check after the loop tells success from a stream that ended or fell
    // silent.
    while (script.next(line, kPatience) && line.find("\"ready\"") == std::string::npos) {
    }
    if (line.find("\"ready\"") == std::string::npos) {
        std::fprintf(stderr, "the app's script did not start\n");
        status = 1;
    }
    for (int i = 0; status == 0 && i < presses; ++i) {
        // Alternating down and up: every message raises one event.
        bool down = i % 2 == 0;
        auto start = Clock::now();
        // Press 0 sends keydown and expects Blank_Down, press 1 sends keyup and expects Blank_Up.
        // The next message waits for this event, so the times contain no queue of earlier keys.
        send(ours.get(), std::string(R"({"type":")") + (down ? "keydown" : "keyup") + R"(","key":32})");
        if (!script.next(line, kPatience) ||
            line.find(down ? "Blank_Down" : "Blank_Up") == std::string::npos) {
            std::fprintf(stderr, "no key event for press %d\n", i);
            status = 1;
            break;
        }
        keyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());

        // Measured right after each key, so both medians come from the same stretch of time and
        // the same load.
        start = Clock::now();
        send(ours.get(), R"({"type":"state"})");
        if (!replies.next(line, kPatience)) {
            std::fprintf(stderr, "no state reply %d\n", i);
            status = 1;
            break;
        }
        stateUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // The app is asked to close before the channel goes away, and then gets up to ten seconds. The
    // directory is removed last, because the app's runtime folder and log are in it.
    send(ours.get(), R"({"type":"close"})");
    ours.reset();
    app->Terminate(std::chrono::seconds(10));
    fs::remove_all(dir);
    if (status != 0) {
        return status;
    }
    std::printf("%d key messages; %u processors\n", presses, std::thread::hardware_concurrency());
    std::printf("%-40s %12s %12s %8s\n", "", "key event", "channel", "ratio");
    // The medians are in microseconds: 300 for a key against 100 for the channel gives a ratio of
    // 3, with 200 added by the keyboard module and the bridge.
    std::printf("%-40s %12.1f %12.1f %8.2f\n", "round trip, median us", median(keyUs), median(stateUs),
                median(keyUs) / median(stateUs));
    return 0;
}
