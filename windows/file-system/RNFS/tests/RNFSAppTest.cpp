// The file-system module in the real app process with a test bundle: the main paths from the script,
// checked against the tools a user would check them with (openssl, df), and exists answered by the real
// TervaloService that the app launches.
#include "AppProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

namespace fs = std::filesystem;
using tervalo::app::testing::AppOptions;
using tervalo::app::testing::AppProcess;
using namespace std::chrono_literals;

// Empty indentation puts the whole value on one line, and jsoncpp keeps object members sorted by
// key, so expected text must list keys alphabetically, as in ctime, mtime, size, type.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

class RNFSAppTest : public ::testing::Test {
protected:
    tervalo::testing::TempFolder folder_;
    // Initialized from folder_, so it has to stay declared after it.
    const fs::path dir_ = folder_.path();
};

TEST_F(RNFSAppTest, MainPathsFromTheScriptOfTheApp) {
    {
        // A fixed seed gives the same bytes on every run, so a hash mismatch can be reproduced.
        std::mt19937 random(7);
        std::string fixture(300'000, '\0');
        for (char& byte : fixture) {
            byte = static_cast<char>(random());
        }
        tervalo::testing::writeFile(dir_ / "fixture.bin", fixture);
    }
    AppOptions options;
    options.bundle = TERVALO_SOURCE_DIR "/windows/file-system/RNFS/tests/bundles/rnfs-app-test.js";
    options.environment["TERVALO_REMOVABLE_MEDIA_ROOT"] = (dir_ / "media").string();
    // The USB folder has to exist before the app starts, because the external directory constants
    // checked below name it.
    fs::create_directories(dir_ / "media" / "USB");
    AppProcess app(dir_, options);
    app.send(R"({"type":"launch"})");
    ASSERT_TRUE(app.waitForOutput([](const Json::Value& line) { return line["step"] == "done"; }, 60s))
        << app.errors();
    std::map<std::string, Json::Value> steps;
    for (const auto& line : app.output()) {
        // Other output is skipped. If a step name is printed twice, the later line wins.
        if (line.isObject() && line.isMember("step")) {
            steps[line["step"].asString()] = line;
        }
    }
    // Returns a copy, so the constants reference below binds to a temporary whose life it extends
    // to the end of the test.
    auto value = [&](const std::string& name) { return steps[name]["value"]; };

    const Json::Value& constants = value("constants");
    EXPECT_EQ(constants["RNFSMainBundlePath"].asString(), fs::canonical(AppProcess::packageDir()).string())
        << "the app has its package identity";
    EXPECT_EQ(constants["RNFSDocumentDirectoryPath"].asString(), (dir_ / "appdata/data/LocalState").string());
    EXPECT_EQ(constants["RNFSFileTypeRegular"], 0);
    EXPECT_EQ(constants["RNFSFileTypeDirectory"], 1);
    EXPECT_EQ(constants["RNFSExternalDirectoryPath"].asString(), (dir_ / "media/USB").string());
    // Comparing the whole list also catches an extra folder, not just a missing USB.
    EXPECT_EQ(compact(constants["RNFSExternalDirectoryPaths"]),
              "[\"" + (dir_ / "media/USB").string() + "\"]");

    EXPECT_EQ(value("readFile").asString(), "Hello, world!\n");
    EXPECT_EQ(value("read").asString(), "world");
    EXPECT_EQ(steps["readFile.missing"]["code"], "-1");
    EXPECT_EQ(steps["readFile.missing"]["message"].asString(),
              "ENOENT: no such file or directory, open '" + dir_.string() + "\\missing.txt'");
    for (const std::string algorithm : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        // With -r openssl prints the digest first, then a space and the file name, so cutting at
        // the first space leaves the bare hex digest.
        std::string line = tervalo::testing::runProgram(
                               {"openssl", "dgst", "-" + algorithm, "-r", (dir_ / "fixture.bin").string()})
                               .output;
        EXPECT_EQ(value("hash." + algorithm).asString(), line.substr(0, line.find(' '))) << algorithm;
    }
    // Algorithm names are case-sensitive: md5 is accepted above, MD5 is rejected.
    EXPECT_EQ(steps["hash.MD5"]["message"], "Invalid hash algorithm.");

    EXPECT_EQ(value("touch").asString(), (dir_ / "note.txt").string());
    // The size is the 14 bytes of "Hello, world!\n", 13 characters and the newline, and type 0 is
    // the regular file constant checked above.
    EXPECT_EQ(compact(value("stat")), R"({"ctime":1600000000,"mtime":1700000000,"size":14,"type":0})");
    EXPECT_EQ(value("moveFile"), true);
    EXPECT_TRUE(value("copyFile").isNull());
    // Each entry is name, type and size: b is a directory (1) reported with size 0, moved.txt a
    // regular file (0) that still has its 14 bytes.
    EXPECT_EQ(compact(value("readDir")), R"([["b",1,0],["moved.txt",0,14]])");
    EXPECT_TRUE(value("unlink").isNull()) << compact(steps["unlink"]);
    EXPECT_FALSE(fs::exists(dir_ / "tree"));

    auto df = tervalo::testing::diskSpaceByDf(dir_ / "appdata");
    ASSERT_TRUE(df);
    // The total must match df exactly. Only the free space gets a tolerance, 256 MiB either way.
    EXPECT_EQ(value("getFSInfo")["totalSpace"].asUInt64(), df->size);
    // Other work writes to the same disk meanwhile.
    EXPECT_NEAR(value("getFSInfo")["freeSpace"].asDouble(), static_cast<double>(df->available),
                256.0 * 1024 * 1024);

    EXPECT_EQ(value("exists.local.folder"), true);
    EXPECT_EQ(value("launchAppService"), true) << compact(steps["launchAppService"]);
    EXPECT_EQ(value("exists.service.file"), true);
    // A folder gives true when answered locally, as in the step above, but false once the service
    // answers.
    EXPECT_EQ(value("exists.service.folder"), false) << "the service reports files only";
    EXPECT_EQ(value("exists.service.missing"), false);
    EXPECT_EQ(value("exists.service.unlinked"), false);
}

} // namespace
