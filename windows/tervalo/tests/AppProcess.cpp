// Test support: the real app process.
#include "AppProcess.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace tervalo::app::testing {
namespace fs = std::filesystem;

// Starts the app as a child process and lets a test drive and observe it. The constructor wires a
// socket pair to the child's descriptor 3 and pipes to its standard output and error, each pipe
// read by its own thread. Those threads fill output_ and errors_ under mutex_ and signal changed_,
// on which the waiting methods block. Control messages go another way: send and reply use the
// socket on the caller's thread, without the mutex. The destructor stops the child before joining
// the readers, which run until their pipes end.
std::string AppProcess::packageDir() {
    return TERVALO_PACKAGE_DIR;
}

AppProcess::AppProcess(const fs::path& folder, AppOptions options) {
    fs::create_directories(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    fs::create_directories(folder / "appdata");
    std::map<std::string, std::string> environment = {
        {"TERVALO_RUNTIME_DIR", (folder / "runtime").string()},
        {"TERVALO_APPDATA_ROOT", (folder / "appdata").string()},
        {"TERVALO_TEST_DIR", folder.string()},
        {"TERVALO_TEST_SCENARIO", options.scenario},
        {"TERVALO_DEBUG_LOG", (folder / "service.log").string()},
    };
    // Applied last so that a test's own value replaces a default of the same name.
    for (const auto& [name, value] : options.environment) {
        environment[name] = value;
    }
    // The child inherits the test's environment; each test runs in a process of its own.
    for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    int control[2];
    int out[2];
    int err[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("can't make the app's channels");
    }
    // Each descriptor gets an owner, so the parent's copies of the child's ends are closed when
    // the constructor ends. While a write end stayed open here, its reader would never see the end
    // of the pipe.
    control_.reset(control[0]);
    UniqueFd childControl(control[1]);
    UniqueFd outRead(out[0]);
    UniqueFd outWrite(out[1]);
    UniqueFd errRead(err[0]);
    UniqueFd errWrite(err[1]);
    std::string dir = options.packageDir.empty() ? packageDir() : options.packageDir;
    std::vector<std::string> arguments = options.arguments;
    arguments.push_back("--bundle");
    arguments.push_back(options.bundle.empty()
                            ? std::string(TERVALO_SOURCE_DIR) + "/windows/tervalo/tests/bundles/app-test.js"
                            : options.bundle);
    child_ = ChildProcess::Spawn(dir + "/tervalo", arguments,
                                 {{childControl.get(), 3}, {outWrite.get(), 1}, {errWrite.get(), 2}});
    readers_.emplace_back([this, fd = outRead.release()] { readLines(fd, true); });
    readers_.emplace_back([this, fd = errRead.release()] { readLines(fd, false); });
}

AppProcess::~AppProcess() {
    // Closed first, so the app can see its channel end before it is terminated.
    closeControl();
    if (child_) {
        child_->Terminate(std::chrono::seconds(15));
    }
    for (auto& reader : readers_) {
        reader.join();
    }
}

void AppProcess::closeControl() {
    control_.reset();
}

void AppProcess::readLines(int fd, bool json) {
    UniqueFd owned(fd);
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            std::scoped_lock lock(mutex_);
            ++streamsEnded_;
            changed_.notify_all();
            return;
        }
        std::scoped_lock lock(mutex_);
        if (!json) {
            errors_.append(buffer, static_cast<size_t>(n));
            changed_.notify_all();
            continue;
        }
        // A read may stop in mid-line, so the rest waits in pending: "ab\ncd" stores "ab" and
        // keeps "cd" until its newline comes.
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            Json::Value line;
            std::istringstream stream(pending.substr(0, end));
            Json::CharReaderBuilder builder;
            std::string ignored;
            // A line that isn't JSON is kept as a JSON string, so tests can match plain output
            // too.
            if (!Json::parseFromStream(builder, stream, &line, &ignored)) {
                line = Json::Value(pending.substr(0, end));
            }
            output_.push_back(line);
            pending.erase(0, end + 1);
        }
        changed_.notify_all();
    }
}

void AppProcess::send(const std::string& line) {
    std::string text = line + "\n";
    // MSG_NOSIGNAL turns a write to a closed peer into an error, ignored here, instead of a
    // SIGPIPE that would end the test.
    [[maybe_unused]] ssize_t n = ::send(control_.get(), text.data(), text.size(), MSG_NOSIGNAL);
}

Json::Value AppProcess::reply(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before the socket is looked at, so two replies that came in
        // one read are returned by two calls.
        if (size_t end = replyBuffer_.find('\n'); end != std::string::npos) {
            Json::Value line;
            std::istringstream stream(replyBuffer_.substr(0, end));
            Json::CharReaderBuilder builder;
            std::string ignored;
            Json::parseFromStream(builder, stream, &line, &ignored);
            replyBuffer_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd fd{control_.get(), POLLIN, 0};
        // The time left is worked out anew on each pass, so partial reads don't extend the total
        // wait. A timeout, a poll error and the end of the stream all give a null value.
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            return Json::Value();
        }
        char buffer[65536];
        ssize_t n = ::read(control_.get(), buffer, sizeof buffer);
        if (n <= 0) {
            return Json::Value();
        }
        replyBuffer_.append(buffer, static_cast<size_t>(n));
    }
}

Json::Value AppProcess::state() {
    send(R"({"type":"state"})");
    // The oldest unread line is returned, so earlier replies must be consumed before asking for
    // the state.
    return reply();
}

std::optional<Json::Value> AppProcess::waitForOutput(const std::function<bool(const Json::Value&)>& match,
                                                     std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Json::Value> found;
    // Each wake-up scans from the first line, so output from before the call counts and the
    // earliest match is returned. The match runs with mutex_ held and should not call output() or
    // errors().
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& line : output_) {
            if (match(line)) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool AppProcess::waitForOutputCount(const std::function<bool(const Json::Value&)>& match, size_t count,
                                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // Counts over the whole output since the start, not only lines that arrive during the
        // wait.
        return static_cast<size_t>(std::count_if(output_.begin(), output_.end(), match)) >= count;
    });
}

std::vector<Json::Value> AppProcess::output() const {
    std::scoped_lock lock(mutex_);
    return output_;
}

std::string AppProcess::errors() const {
    std::scoped_lock lock(mutex_);
    return errors_;
}

bool AppProcess::waitForErrors(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return errors_.find(text) != std::string::npos; });
}

std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds timeout) {
    auto status = child_->WaitFor(timeout);
    if (status) {
        // What the app wrote last may still be in the pipes; a child it started may hold them a while longer.
        std::unique_lock lock(mutex_);
        // Two ended streams mean both readers are done; if the five seconds pass first, the exit
        // status is still returned.
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return streamsEnded_ == 2; });
    }
    return status;
}

} // namespace tervalo::app::testing
