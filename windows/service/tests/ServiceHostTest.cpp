// The test host as a user drives it: JSON lines in, replies and events out, exit once the service is gone.
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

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

// A second program of the package that connects while the host relays for its own service is refused:
// the replies printed stay the first service's.
TEST(ServiceHostTest, ASecondServiceConnectionIsRefused) {
    tervalo::testing::TempFolder folder;
    const fs::path& dir = folder.path();
    const std::string package = TERVALO_PACKAGE_DIR;
    const std::string runtime = "TERVALO_RUNTIME_DIR=" + (dir / "run").string();
    std::ofstream(dir / "script.sh")
        << "( sleep 2; echo '{\"id\": 1, \"message\": {\"REQUEST_SERVICE_TYPE\": 3, \"METHOD_NAME\": "
           "\"getCurrentUserName\"}}' ) | USERNAME=first "
        << runtime << " timeout 60 " << package << "/appservice-host > " << (dir / "out.txt").string()
        << " &\n"
        << "sleep 1\n"
        << "USERNAME=intruder TERVALO_PACKAGE_ROOT=" << package << " " << runtime << " timeout 20 " << package
        << "/TervaloService 2>/dev/null\n"
        << "echo $? > " << (dir / "second.txt").string() << "\n"
        << "wait\n";
    int status = std::system(("bash " + (dir / "script.sh").string()).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream out(dir / "out.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) {
        lines.push_back(line);
    }
    std::ifstream second(dir / "second.txt");
    std::string secondExit;
    std::getline(second, secondExit);
    EXPECT_EQ(secondExit, "0"); // the refused service sees its connection close and exits
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"event":"connected"})",
                         R"({"error":"refused a second service connection: only the first is relayed"})",
                         R"({"id":1,"status":"Success","message":{"userName":"first","success":true}})",
                         R"({"event":"closed"})"}));
}

} // namespace
