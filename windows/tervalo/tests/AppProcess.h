// Test support: the real app started from the package folder with a test bundle, its control channel on
// descriptor 3, and its standard output and error read as lines.
#pragma once

#include "foundation/ChildProcess.h"
#include "foundation/UniqueFd.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <json/json.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tervalo::app::testing {

struct AppOptions {
    std::string scenario = "window";
    std::map<std::string, std::string> environment;
    // The package folder to start from (default: the build's).
    std::string packageDir;
    std::vector<std::string> arguments = {"--control-fd", "3"};
    // The test bundle (default: the app's own, tests/bundles/app-test.js).
    std::string bundle;
};

class AppProcess {
public:
    // folder: the test's own temporary folder (runtime, application data, files).
    AppProcess(const std::filesystem::path& folder, AppOptions options = {});
    // Closes the channel and ends the app (signals only it, by its id, if it hangs).
    ~AppProcess();

    void send(const std::string& line);
    // Sends {"type":"state"} and returns the reply (null on time-out).
    Json::Value state();
    // The next reply of the control channel (null on time-out).
    Json::Value reply(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Standard output lines parsed as JSON, in order; waits until one matches (from index on).
    std::optional<Json::Value> waitForOutput(const std::function<bool(const Json::Value&)>& match,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits until count lines match; false on time-out.
    bool waitForOutputCount(const std::function<bool(const Json::Value&)>& match, size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<Json::Value> output() const;
    std::string errors() const;
    // Waits until standard error holds text; false on time-out.
    bool waitForErrors(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    void closeControl();

    static std::string packageDir();

private:
    void readLines(int fd, bool json);

    std::unique_ptr<ChildProcess> child_;
    UniqueFd control_;
    std::string replyBuffer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int streamsEnded_ = 0;
    std::vector<Json::Value> output_;
    std::string errors_;
    std::vector<std::thread> readers_;
};

} // namespace tervalo::app::testing
