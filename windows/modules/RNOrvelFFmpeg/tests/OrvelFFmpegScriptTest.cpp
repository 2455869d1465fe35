// "OrvelFFmpeg" for a test bundle in Node.js with the real service: the thumbnail written into the module's
// folder at the size reported, and the result's nine keys.
#include "RNOrvelFFmpeg/ReactPackageProvider.h"

#include "reactnative/JSValueJson.h"
#include "testing/ModuleTesting.h"
#include "testing/ServiceProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace tervalo::modules::testing;
using winrt::Microsoft::ReactNative::JSValueObject;
using winrt::Microsoft::ReactNative::ToJsonText;

// Checks the module from end to end: a script in Node.js calls it, the real service process
// handles the request, and ffprobe inspects the thumbnail on disk. The test makes a clip, waits
// for the service to connect, starts the script and then reads its report. The report covers a
// successful fetch and one for a video that does not exist.
Packages ffmpegPackage() {
    return {std::make_shared<winrt::RNOrvelFFmpeg::ReactPackageProvider>()};
}

// The real service makes the thumbnail where the module asks, for a script run in Node.js.
TEST(OrvelFFmpegScriptTest, TheServiceWritesTheThumbnailIntoTheModulesFolder) {
    AppDataRoot data;
    std::string video = data.Root() + "/clip.mp4";
    ASSERT_TRUE(tervalo::testing::makeTestVideo(video, "640x360"));
    ScriptRun run(ffmpegPackage(),
                  TERVALO_SOURCE_DIR "/windows/modules/RNOrvelFFmpeg/tests/bundles/FFmpegTest.js", "fetch",
                  JSValueObject{{"video", video}});
    // The callback refers to the run, so the service is declared after it and is destroyed first.
    tervalo::service::testing::ServiceProcess service(
        {}, [&run](const AppServiceConnection& connection) { run.StoreConnection(connection); });
    // The script must not start earlier, because the module rejects a call made while no
    // connection is stored.
    ASSERT_TRUE(service.waitForConnection());
    ASSERT_TRUE(run.Start());
    auto r = run.WaitForReport();
    // A string under "fatal" means the script itself broke off, so the test stops and prints it.
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();

    const auto& info = r["info"]["resolved"];
    ASSERT_TRUE(info.TryGetObject()) << ToJsonText(r["info"]);
    EXPECT_EQ(ToJsonText(r["keys"]),
              R"(["videoPath","videoWidth","videoHeight","videoDuration","videoSize",)"
              R"("thunbnailName","thumbnailPath","thumbnailWidth","thumbnailHeight"])");
    EXPECT_EQ(info["videoWidth"].AsInt64(), 640);
    EXPECT_EQ(info["videoHeight"].AsInt64(), 360);
    EXPECT_EQ(info["videoDuration"].AsInt64(), 2);
    EXPECT_EQ(info["videoSize"].AsInt64(), static_cast<std::int64_t>(std::filesystem::file_size(video)));
    EXPECT_EQ(info["thunbnailName"].AsString(), "shot.jpg");
    EXPECT_EQ(info["thumbnailWidth"].AsInt64(), 160);
    // The thumbnail keeps the clip's proportions: 160 * 360 / 640 = 90.
    EXPECT_EQ(info["thumbnailHeight"].AsInt64(), 90);

    std::string thumbnail = data.LocalFolder() + "/defaultUser/Video/thumbnail/shot.jpg";
    ASSERT_TRUE(std::filesystem::exists(thumbnail));
    std::string probe = data.Root() + "/probe.txt";
    // Reads the size from the file itself instead of relying on the reply. ffprobe prints the
    // codec first, whatever order the entries are requested in, hence "mjpeg,160,90".
    ASSERT_EQ(
        std::system(("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,codec_name "
                     "-of csv=p=0 '" +
                     thumbnail + "' > '" + probe + "'")
                        .c_str()),
        0);
    EXPECT_EQ(tervalo::service::testing::readFile(probe), "mjpeg,160,90\n");

    // The script's second request uses the clip's path with ".none" appended, and the message
    // repeats that path unchanged.
    EXPECT_EQ(r["missingVideo"]["rejected"]["code"].AsString(), "FetchVideoThumbnailFailed");
    EXPECT_EQ(r["missingVideo"]["rejected"]["message"].AsString(),
              "fetch video: " + video + ".nonethumbnail failed");
}

} // namespace
