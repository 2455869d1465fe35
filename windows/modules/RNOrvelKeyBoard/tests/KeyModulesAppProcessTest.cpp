// The key modules in the real app process: keys typed on the app's control channel reach the script as
// events, and the script reads the key constants from the shipped settings.
#include "foundation/ChildProcess.h"
#include "foundation/UniqueFd.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tervalo::ChildProcess;
using tervalo::UniqueFd;

constexpr auto kPatience = 30s;

// The app started from the package folder with the key test bundle, its control channel on descriptor 3.
class KeyApp {
public:
    explicit KeyApp(const fs::path& folder, const std::map<std::string, std::string>& environment = {}) {
        fs::create_directories(folder / "runtime");
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        fs::create_directories(folder / "appdata");
        // Each test case runs in a process of its own, so the child simply inherits these.
        ::setenv("TERVALO_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
        ::setenv("TERVALO_APPDATA_ROOT", (folder / "appdata").c_str(), 1);
        ::setenv("TERVALO_DEBUG_LOG", (folder / "debug.log").c_str(), 1);
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        int control[2];
        int out[2];
        int err[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0 ||
            ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("can't make the app's channels");
        }
        control_.reset(control[0]);
        UniqueFd childControl(control[1]), outRead(out[0]), outWrite(out[1]), errRead(err[0]),
            errWrite(err[1]);
        child_ = ChildProcess::Spawn(TERVALO_PACKAGE_DIR "/tervalo",
                                     {"--control-fd", "3", "--bundle",
                                      TERVALO_SOURCE_DIR
                                      "/windows/modules/RNOrvelKeyBoard/tests/bundles/keys-app-test.js"},
                                     {{childControl.get(), 3}, {outWrite.get(), 1}, {errWrite.get(), 2}});
        readers_.emplace_back(
            [this, fd = std::move(outRead)](std::stop_token stop) { read(fd.get(), true, stop); });
        readers_.emplace_back(
            [this, fd = std::move(errRead)](std::stop_token stop) { read(fd.get(), false, stop); });
    }
    ~KeyApp() {
        send(R"({"type":"close"})");
        control_.reset();
        child_->Terminate(15s);
        readers_.clear();
    }

    void send(const std::string& line) {
        std::string text = line + "\n";
        [[maybe_unused]] ssize_t n = ::send(control_.get(), text.data(), text.size(), MSG_NOSIGNAL);
    }
    void type(const std::vector<std::pair<int, bool>>& keys) {
        for (const auto& [key, down] : keys) {
            send(std::string(R"({"type":")") + (down ? "keydown" : "keyup") + R"(","key":)" +
                 std::to_string(key) + "}");
        }
    }
    // The first line that has the member, or null after the patience.
    Json::Value waitFor(const char* member) {
        std::unique_lock lock(mutex_);
        Json::Value found;
        changed_.wait_for(lock, kPatience, [&] {
            for (const auto& line : lines_) {
                if (line.isObject() && line.isMember(member)) {
                    found = line;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits for count events after those already taken, and takes them.
    std::vector<std::string> takeEvents(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kPatience, [&] { return events_.size() >= count; });
        return std::exchange(events_, {});
    }
    std::string errors() const {
        std::scoped_lock lock(mutex_);
        return errors_;
    }

private:
    // Polls, so that a grandchild still holding the pipe can't keep the test from ending.
    void read(int fd, bool json, const std::stop_token& stop) {
        std::string pending;
        char buffer[4096];
        while (!stop.stop_requested()) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) {
                continue;
            }
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            std::scoped_lock lock(mutex_);
            if (!json) {
                errors_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                Json::Value line;
                std::istringstream(pending.substr(0, end)) >> line;
                if (line.isObject() && line.isMember("event")) {
                    EXPECT_EQ(line["args"].asInt(), 0) << line["event"].asString() << " carries no payload";
                    events_.push_back(line["event"].asString());
                }
                lines_.push_back(line);
            }
            changed_.notify_all();
        }
    }

    UniqueFd control_;
    std::unique_ptr<ChildProcess> child_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Json::Value> lines_;
    std::vector<std::string> events_;
    std::string errors_;
    std::vector<std::jthread> readers_;
};

class KeyModulesAppProcessTest : public ::testing::Test {
protected:
    tervalo::testing::TempFolder folder_;
    const fs::path dir_ = folder_.path();
};

constexpr bool Press = true, Release = false;
constexpr int Control = 17, Space = 32, A = 65;

TEST_F(KeyModulesAppProcessTest, RepeatedPressesReachTheScriptEveryTime) {
    KeyApp app(dir_);
    app.send(R"({"type":"launch"})");
    Json::Value ready = app.waitFor("ready");
    ASSERT_TRUE(ready.isObject()) << app.errors();
    EXPECT_EQ(ready["keyboard"].asString(), "object");

    app.type({{Space, Press}, {Space, Release}, {Space, Press}, {Space, Release}});
    EXPECT_EQ(app.takeEvents(4),
              (std::vector<std::string>{"Blank_Down", "Blank_Up", "Blank_Down", "Blank_Up"}))
        << app.errors();

    app.type({{Control, Press},
              {A, Press},
              {Control, Release},
              {A, Release},
              {Control, Press},
              {A, Press},
              {Control, Release},
              {A, Release}});
    EXPECT_EQ(app.takeEvents(8),
              (std::vector<std::string>{"Command_Down", "Command+A_Down", "Command_Up", "Command+A_Up",
                                        "Command_Down", "Command+A_Down", "Command_Up", "Command+A_Up"}));

    const std::vector<std::tuple<int, std::string, std::string>> keys{
        {13, "Return_Down", "Return_Up"}, {16, "Shift_Down", "Shift_Up"}, {17, "Command_Down", "Command_Up"},
        {27, "ESC_Down", "ESC_Up"},       {32, "Blank_Down", "Blank_Up"}, {37, "Left_Down", "Left_Up"},
        {38, "Up_Down", "Up_Up"},         {39, "Right_Down", "Right_Up"}, {40, "Down_Down", "Down_Up"},
        {46, "Delete_Down", "Delete_Up"},
    };
    std::vector<std::string> expected;
    for (const auto& [key, down, up] : keys) {
        // A key outside the ten between them raises nothing.
        app.type({{key, Press}, {key, Release}, {9, Press}, {9, Release}, {key, Press}, {key, Release}});
        expected.insert(expected.end(), {down, up, down, up});
    }
    EXPECT_EQ(app.takeEvents(expected.size()), expected);
}

TEST_F(KeyModulesAppProcessTest, ScriptReadsTheShippedKeyConstants) {
    KeyApp app(dir_);
    app.send(R"({"type":"launch"})");
    Json::Value ready = app.waitFor("ready");
    ASSERT_TRUE(ready.isObject()) << app.errors();
    ASSERT_EQ(ready["constants"].size(), 2u);
    EXPECT_EQ(ready["constants"][0].asString(), "mainland");
    EXPECT_EQ(ready["constants"][1].asString(), "overseas");
    EXPECT_EQ(ready["overseasReleaseAk"].asString(), "b8d2f5a9e1c74036d9b2e8f4a7c1053e");
    EXPECT_EQ(ready["mainlandInhouseSk"].asString(), "7c3e9a1f0b6d42e85a9c7f3b1e0d6a52");
}

TEST_F(KeyModulesAppProcessTest, WithoutTheKeySettingsTheAppRunsAndSaysWhy) {
    fs::create_directories(dir_ / "settings");
    KeyApp app(dir_, {{"TERVALO_SETTINGS_DIR", (dir_ / "settings").string()}});
    app.send(R"({"type":"launch"})");
    Json::Value ready = app.waitFor("ready");
    ASSERT_TRUE(ready.isObject()) << app.errors();
    EXPECT_EQ(ready["constants"].size(), 0u);
    EXPECT_TRUE(ready["overseasReleaseAk"].isNull());
    app.type({{Space, Press}, {Space, Release}});
    EXPECT_EQ(app.takeEvents(2), (std::vector<std::string>{"Blank_Down", "Blank_Up"})) << "the app goes on";
    std::string text = tervalo::testing::readFile(dir_ / "debug.log");
    EXPECT_NE(
        text.find(
            "OrvelKeyService: key settings not loaded, \"mainland\" and \"overseas\" left out: can't read " +
            (dir_ / "settings" / "keys.json").string()),
        std::string::npos)
        << text;
}

} // namespace
