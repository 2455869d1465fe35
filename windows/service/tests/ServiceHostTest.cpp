// The test host as a user drives it: JSON lines in, replies and events out, exit once the service is gone.
#include "foundation/ChildProcess.h"
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> runHost(const std::string& input, int& exitCode) {
    tervalo::testing::TempFolder folder;
    const fs::path& dir = folder.path();
    std::ofstream(dir / "in.txt") << input;
    std::string command = "TERVALO_RUNTIME_DIR=" + (dir / "run").string() +
                          " TERVALO_DEBUG_LOG=" + (dir / "debug.log").string() + " timeout 60 " +
                          std::string(TERVALO_PACKAGE_DIR) + "/appservice-host < " +
                          (dir / "in.txt").string() + " > " + (dir / "out.txt").string();
    int status = std::system(command.c_str());
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream out(dir / "out.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ServiceHostTest, RelaysRequestsAndReportsBadLines) {
    int exitCode = -1;
    auto lines = runHost(R"({"id": 1, "message": {"REQUEST_SERVICE_TYPE": 2, "filePath": "/"}}
{"id": "two", "message": {"REQUEST_SERVICE_TYPE": 9, "flag": true, "list": ["a", "b"]}}
{"id": 3, "message": {"REQUEST_SERVICE_TYPE": 2, "filePath": null}}
{"id": 4, "message": {"REQUEST_SERVICE_TYPE": 4294967296}}
not json

)",
                         exitCode);
    EXPECT_EQ(exitCode, 0);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), R"({"event":"connected"})");
    EXPECT_EQ(lines.back(), R"({"event":"closed"})");
    auto has = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has(R"({"id":1,"status":"Success","message":{"success":true,"exists":false}})"));
    EXPECT_TRUE(has(R"({"id":"two","status":"Success","message":{}})"));
    EXPECT_TRUE(has(
        R"({"error":"\"filePath\" must be an integer, true/false, a string or an array of strings","id":3})"));
    EXPECT_TRUE(has(R"({"error":"\"REQUEST_SERVICE_TYPE\" does not fit a 32-bit integer","id":4})"));
    EXPECT_TRUE(has(R"({"error":"each line must be one JSON object: {\"id\": ..., \"message\": {...}}"})"));
    EXPECT_EQ(lines.size(), 7u);
}

} // namespace

namespace {

using namespace std::chrono_literals;

// appservice-host with its standard input and output as pipes, its output read a line at a time, so that
// a test acts on what the host has printed rather than after a guessed delay.
class Host {
public:
    explicit Host(const std::vector<std::pair<std::string, std::optional<std::string>>>& environment) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("can't make the host's pipes");
        }
        tervalo::UniqueFd inRead(in[0]);
        input_.reset(in[1]);
        output_.reset(out[0]);
        tervalo::UniqueFd outWrite(out[1]);
        tervalo::SpawnOptions options;
        options.environment = environment;
        options.descriptors = {{inRead.get(), STDIN_FILENO}, {outWrite.get(), STDOUT_FILENO}};
        child_ = tervalo::ChildProcess::Spawn(std::string(TERVALO_PACKAGE_DIR) + "/appservice-host", options);
    }

    // The next whole line the host printed; none at the end of its output or when patience runs out.
    std::optional<std::string> line(std::chrono::milliseconds patience = 30s) {
        auto deadline = tervalo::IoClock::now() + patience;
        for (;;) {
            if (auto end = pending_.find('\n'); end != std::string::npos) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return text;
            }
            if (!tervalo::WaitReady(output_.get(), POLLIN, deadline)) {
                return std::nullopt;
            }
            char buffer[4096];
            ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
            if (n <= 0) {
                return std::nullopt;
            }
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }
    bool send(const std::string& line) {
        std::string text = line + "\n";
        return static_cast<bool>(tervalo::WriteAll(input_.get(), text.data(), text.size()));
    }
    void endInput() { input_.reset(); }
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) { return child_->WaitFor(timeout); }

private:
    tervalo::UniqueFd input_;
    tervalo::UniqueFd output_;
    std::string pending_;
    std::unique_ptr<tervalo::ChildProcess> child_;
};

// A second program of the package that connects while the host relays for its own service is refused:
// the replies printed stay the first service's.
TEST(ServiceHostTest, ASecondServiceConnectionIsRefused) {
    tervalo::testing::TempFolder folder;
    const std::string package = TERVALO_PACKAGE_DIR;
    const std::string runtime = (folder.path() / "run").string();
    Host host({{"USERNAME", "first"}, {"TERVALO_RUNTIME_DIR", runtime}});
    // The other program starts once the host's own service is connected, so it is surely the second.
    ASSERT_EQ(host.line(), R"({"event":"connected"})");
    tervalo::SpawnOptions intruder;
    intruder.environment = {
        {"USERNAME", "intruder"}, {"TERVALO_PACKAGE_ROOT", package}, {"TERVALO_RUNTIME_DIR", runtime}};
    intruder.error = tervalo::StandardStream::Null();
    auto second = tervalo::ChildProcess::Spawn(package + "/TervaloService", intruder);
    EXPECT_EQ(host.line(), R"({"error":"refused a second service connection: only the first is relayed"})");
    ASSERT_TRUE(host.send(
        R"({"id": 1, "message": {"REQUEST_SERVICE_TYPE": 3, "METHOD_NAME": "getCurrentUserName"}})"));
    host.endInput();
    EXPECT_EQ(host.line(), R"({"id":1,"status":"Success","message":{"userName":"first","success":true}})");
    EXPECT_EQ(host.line(), R"({"event":"closed"})");
    EXPECT_EQ(host.line(), std::nullopt);
    EXPECT_EQ(host.waitForExit(30s), 0);
    EXPECT_EQ(second->WaitFor(20s), 0); // the refused service sees its connection close and exits
}

} // namespace
