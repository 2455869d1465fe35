// The file-system module in the real app process with a test bundle: the main paths from the script,
// checked against the tools a user would check them with (openssl, df), and exists answered by the real
// TervaloService that the app launches.
#include "AppProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;
using tervalo::app::testing::AppOptions;
using tervalo::app::testing::AppProcess;
using namespace std::chrono_literals;

std::string commandOutput(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        output += buffer;
    }
    return output;
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

class RNFSAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rnfs-app-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(RNFSAppTest, MainPathsFromTheScriptOfTheApp) {
    {
        std::mt19937 random(7);
        std::ofstream fixture(dir_ / "fixture.bin", std::ios::binary);
        for (int i = 0; i < 300'000; ++i) {
            fixture.put(static_cast<char>(random()));
        }
    }
    AppOptions options;
    options.bundle = TERVALO_SOURCE_DIR "/windows/file-system/RNFS/tests/bundles/rnfs-app-test.js";
    options.environment["TERVALO_REMOVABLE_MEDIA_ROOT"] = (dir_ / "media").string();
    fs::create_directories(dir_ / "media" / "USB");
    AppProcess app(dir_, options);
    app.send(R"({"type":"launch"})");
    ASSERT_TRUE(app.waitForOutput([](const Json::Value& line) { return line["step"] == "done"; }, 60s))
        << app.errors();
    std::map<std::string, Json::Value> steps;
    for (const auto& line : app.output()) {
        if (line.isObject() && line.isMember("step")) {
            steps[line["step"].asString()] = line;
        }
    }
    auto value = [&](const std::string& name) { return steps[name]["value"]; };

    const Json::Value& constants = value("constants");
    EXPECT_EQ(constants["RNFSMainBundlePath"].asString(), fs::canonical(AppProcess::packageDir()).string())
        << "the app has its package identity";
    EXPECT_EQ(constants["RNFSDocumentDirectoryPath"].asString(), (dir_ / "appdata/data/LocalState").string());
    EXPECT_EQ(constants["RNFSFileTypeRegular"], 0);
    EXPECT_EQ(constants["RNFSFileTypeDirectory"], 1);
    EXPECT_EQ(constants["RNFSExternalDirectoryPath"].asString(), (dir_ / "media/USB").string());
    EXPECT_EQ(compact(constants["RNFSExternalDirectoryPaths"]),
              "[\"" + (dir_ / "media/USB").string() + "\"]");

    EXPECT_EQ(value("readFile").asString(), "Hello, world!\n");
    EXPECT_EQ(value("read").asString(), "world");
    EXPECT_EQ(steps["readFile.missing"]["code"], "-1");
    EXPECT_EQ(steps["readFile.missing"]["message"].asString(),
              "ENOENT: no such file or directory, open '" + dir_.string() + "\\missing.txt'");
    for (const std::string algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        std::string line =
            commandOutput("openssl dgst -" + algorithm + " -r '" + (dir_ / "fixture.bin").string() + "'");
        EXPECT_EQ(value("hash." + algorithm).asString(), line.substr(0, line.find(' '))) << algorithm;
    }
    EXPECT_EQ(steps["hash.MD5"]["message"], "Invalid hash algorithm.");

    EXPECT_EQ(value("touch").asString(), (dir_ / "note.txt").string());
    EXPECT_EQ(compact(value("stat")), R"({"ctime":1600000000,"mtime":1700000000,"size":14,"type":0})");
    EXPECT_EQ(value("moveFile"), true);
    EXPECT_TRUE(value("copyFile").isNull());
    EXPECT_EQ(compact(value("readDir")), R"([["b",1,0],["moved.txt",0,14]])");
    EXPECT_TRUE(value("unlink").isNull()) << compact(steps["unlink"]);
    EXPECT_FALSE(fs::exists(dir_ / "tree"));

    std::string df =
        commandOutput("df -B1 --output=size,avail '" + (dir_ / "appdata").string() + "' | tail -1");
    unsigned long long size = 0;
    unsigned long long avail = 0;
    ASSERT_EQ(std::sscanf(df.c_str(), "%llu %llu", &size, &avail), 2) << df;
    EXPECT_EQ(value("getFSInfo")["totalSpace"].asUInt64(), size);
    // Other work writes to the same disk meanwhile.
    EXPECT_NEAR(value("getFSInfo")["freeSpace"].asDouble(), static_cast<double>(avail), 256.0 * 1024 * 1024);

    EXPECT_EQ(value("exists.local.folder"), true);
    EXPECT_EQ(value("launchAppService"), true) << compact(steps["launchAppService"]);
    EXPECT_EQ(value("exists.service.file"), true);
    EXPECT_EQ(value("exists.service.folder"), false) << "the service reports files only";
    EXPECT_EQ(value("exists.service.missing"), false);
    EXPECT_EQ(value("exists.service.unlinked"), false);
}

} // namespace
