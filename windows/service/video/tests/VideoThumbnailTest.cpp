// Extraction in this process over a table of real videos, checked against ffprobe and the decoded JPEG.
#include "video/VideoThumbnail.h"

#include "VideoFixtures.h"

extern "C" {
#include <libavutil/error.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace tervalo::service;

using namespace tervalo::service::testing;

namespace {

// Runs the extraction on generated videos and compares what it reports and writes with an
// independent reading by ffprobe and ffmpeg. A table covers the ordinary videos and sizes, and the
// tests after it take up paths, failure details, older files and threads. Fixtures are shared and
// only read, while outputs go to a temporary folder of the test's own. Which picture was chosen is
// judged by comparing the JPEG with the video's key frames, scaled to the same size.
struct Outputs {
    // 99 and the -7s below are not values a passing test expects, so an Outputs that was never
    // filled in fails the checks.
    int result = 99;
    int duration = -7;
    int videoWidth = -7;
    int videoHeight = -7;
    int thumbnailWidth = -7;
    int thumbnailHeight = -7;
};

// Leaves out the failure's step and code; tests that look at those call extractVideoThumbnail
// directly.
Outputs extract(const std::string& video, const std::string& thumbnail, int width, int height) {
    VideoThumbnailResult r = extractVideoThumbnail(video, thumbnail, width, height);
    return {r.result, r.durationSeconds, r.videoWidth, r.videoHeight, r.thumbnailWidth, r.thumbnailHeight};
}

// The thumbnail must be the key frame at or before the middle: the nearest of all key frames, and close.
void expectMiddleKeyFrame(const std::string& video, const std::string& thumbnail, int duration) {
    Picture ours = readJpeg(thumbnail);
    std::vector<double> times = keyFrameTimes(video);
    // Scaled to the size of the thumbnail, because pictures of different sizes cannot be compared.
    std::vector<Picture> keys = keyFramePictures(video, ours.width, ours.height);
    ASSERT_FALSE(keys.empty());
    // From here on one index stands for the same key frame in both lists.
    ASSERT_EQ(times.size(), keys.size());
    // Integer division on whole seconds: a 3-second video has its middle at 1, so the key frame at
    // 0.8 is expected. At 61 seconds the middle is 30, and with key frames 7 seconds apart the one
    // at 28 is expected.
    double middle = duration / 2;
    std::size_t expected = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // The last match wins, as times ascend. A NaN time fails the comparison, so a stream
        // without any times expects its first key frame. The small margin absorbs rounding in the
        // printed times.
        if (times[i] <= middle + 1e-6) {
            expected = i;
        }
    }
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        if (meanAbsoluteDifference(ours, keys[i]) < meanAbsoluteDifference(ours, keys[nearest])) {
            nearest = i;
        }
    }
    EXPECT_EQ(nearest, expected) << "the thumbnail shows the key frame at " << times[nearest] << " s, not "
                                 << times[expected] << " s";
    // Being nearest is not enough, as one key frame is always nearest, even to a wrong picture. A
    // mean difference below 6 of 255 gray levels leaves room for JPEG losses.
    EXPECT_LT(meanAbsoluteDifference(ours, keys[expected]), 6.0);
}

class VideoThumbnailTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test and table row starts
    // with an empty folder.
    TempFolder out;
};

struct Case {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* fixture;
    int requestedWidth;
    int requestedHeight;
    int result;
    std::optional<std::pair<int, int>> thumbnail; // the JPEG's size; none: no file is written
    // False skips the key frame comparison, as for the 16x9 thumbnail, which has just 144 pixels
    // to compare.
    bool showsMiddle = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class VideoTable : public VideoThumbnailTest, public ::testing::WithParamInterface<Case> {};

// The height follows from the width and the video's shape: asked for 320x320, a 1920x1080 video
// gives 320x180. Two zeros keep the video's own size, while a height alone fails. For 1000x3 at
// width 100 the height is 100 / 333.3 = 0.3, cut to 0, which fails as well. "Truncated" is the row
// that succeeds without writing a file.
const Case kCases[] = {
    {"H264_1080p_AtWidth320", "h264-1080p", 320, 0, 0, {{320, 180}}},
    // Single precision: 16 / 1.7777778f is 9 in float and 8.999... in double.
    {"H264_1080p_AtWidth16", "h264-1080p", 16, 0, 0, {{16, 9}}, false},
    {"H264_720p_OwnSize", "h264-720p", 0, 0, 0, {{1280, 720}}},
    {"H264_720p_HeightAloneAsksWidth0", "h264-720p", 0, 200, -1, std::nullopt},
    {"Hevc_BothSizesAsTheAppSends", "hevc", 320, 320, 0, {{320, 180}}},
    // 320 / 1.3333334f is 240 in float, 239.99999 in double.
    {"Vp9", "vp9", 320, 320, 0, {{320, 240}}},
    {"Mpeg4InAvi", "mpeg4", 160, 0, 0, {{160, 120}}},
    {"Wmv3IsRefused", "wmv3", 160, 0, -1, std::nullopt},
    {"AudioOnly", "audio", 160, 0, -1, std::nullopt},
    {"RawStreamWithoutDuration", "raw-h264", 160, 0, 0, {{160, 120}}},
    {"Truncated", "truncated", 160, 0, 0, std::nullopt},
    {"RandomBytes", "random", 160, 0, -1, std::nullopt},
    {"Empty", "empty", 160, 0, -1, std::nullopt},
    {"Long_61_9s_SeeksBackFrom30s", "long", 64, 0, 0, {{64, 64}}},
    {"Tall1000x3_HeightZero", "tall", 100, 0, -1, std::nullopt},
    {"SizeChangeOnTheWay", "sizechange", 320, 0, 0, {{320, 240}}},
    {"SingleFrame", "single-frame", 0, 0, 0, {{320, 240}}},
    {"PixelFormatUnknownAfterProbing", "unknown-format", 160, 0, -1, std::nullopt},
    {"MorePixelsThanTheLimit", "huge", 160, 0, -1, std::nullopt},
};

TEST_P(VideoTable, ReportsAndWrites) {
    const Case& c = GetParam();
    std::string video = fixture(c.fixture);
    std::string thumbnail = out.file("thumb.jpg");
    Outputs o = extract(video, thumbnail, c.requestedWidth, c.requestedHeight);
    ASSERT_EQ(o.result, c.result);
    // Checked before the early return, so failing rows also prove that no file was left behind.
    EXPECT_EQ(exists(thumbnail), c.thumbnail.has_value());
    if (c.result != 0) {
        return;
    }
    Probe video_ = probe(video);
    EXPECT_EQ(o.videoWidth, video_.width);
    EXPECT_EQ(o.videoHeight, video_.height);
    // The duration is cut, not rounded: 61.9 seconds are reported as 61. A stream without a
    // duration, such as raw H.264, reports 0.
    EXPECT_EQ(o.duration, video_.duration ? static_cast<int>(std::trunc(*video_.duration)) : 0);
    // The video's properties were reported, but there is no JPEG to examine.
    if (!c.thumbnail) {
        return;
    }
    EXPECT_EQ(o.thumbnailWidth, c.thumbnail->first);
    EXPECT_EQ(o.thumbnailHeight, c.thumbnail->second);
    Probe jpeg = probe(thumbnail);
    EXPECT_EQ(jpeg.codec, "mjpeg");
    EXPECT_EQ(jpeg.pixelFormat, "yuvj420p");
    EXPECT_EQ(jpeg.width, c.thumbnail->first);
    EXPECT_EQ(jpeg.height, c.thumbnail->second);
    if (c.showsMiddle) {
        expectMiddleKeyFrame(video, thumbnail, o.duration);
    }
}

INSTANTIATE_TEST_SUITE_P(Videos, VideoTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoThumbnailTest, MissingVideoFails) {
    EXPECT_EQ(extract(out.file("none.mp4"), out.file("thumb.jpg"), 320, 0).result, -1);
    EXPECT_FALSE(exists(out.file("thumb.jpg")));
}

TEST_F(VideoThumbnailTest, PathWithNulFails) {
    std::string video = fixture("vp9");
    // The NUL is built with an explicit length, as a plain "\0" literal would add nothing. Cut at
    // the NUL, this path would name an existing video and succeed, so -1 shows that the whole
    // string is checked.
    EXPECT_EQ(extract(video + std::string(1, '\0') + "x", out.file("thumb.jpg"), 320, 0).result, -1);
    EXPECT_EQ(extract(video, out.file("thumb.jpg") + std::string(1, '\0') + "x", 320, 0).result, -1);
}

TEST_F(VideoThumbnailTest, ThumbnailInMissingFolderFails) {
    EXPECT_EQ(extract(fixture("vp9"), out.file("no-folder/thumb.jpg"), 320, 0).result, -1);
}

// The step that failed and FFmpeg's code there, for the debug channel.
TEST_F(VideoThumbnailTest, FailuresNameTheirStepAndError) {
    // A local type that hides the table's Case within this test.
    struct Case {
        std::string video;
        std::string thumbnail;
        int width;
        std::string step;
        std::optional<int> error; // nullopt: any FFmpeg error
    };
    const Case cases[] = {
        {out.file("none.mp4"), out.file("t.jpg"), 320, "open the video file as a regular file",
         AVERROR(ENOENT)},
        {out.path().string(), out.file("t.jpg"), 320, "open the video file as a regular file",
         AVERROR(EINVAL)},
        {fixture("vp9") + std::string(1, '\0'), out.file("t.jpg"), 320, "check the paths", 0},
        {fixture("audio"), out.file("t.jpg"), 320, "find a video stream", AVERROR_STREAM_NOT_FOUND},
        {fixture("random"), out.file("t.jpg"), 320, "open the input", std::nullopt},
        {fixture("wmv3"), out.file("t.jpg"), 320, "find a decoder", AVERROR_DECODER_NOT_FOUND},
        {fixture("vp9"), out.file("no-folder/t.jpg"), 320, "open the thumbnail file", AVERROR(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        VideoThumbnailResult r = extractVideoThumbnail(c.video, c.thumbnail, c.width, 0);
        EXPECT_EQ(r.result, -1);
        // Must stop the test when null, because the next line builds a std::string from the
        // pointer.
        ASSERT_NE(r.failure.step, nullptr);
        EXPECT_EQ(std::string(r.failure.step), c.step);
        if (c.error) {
            EXPECT_EQ(r.failure.error, *c.error);
        } else {
            // FFmpeg's error codes are negative, so this still tells an error from 0.
            EXPECT_LT(r.failure.error, 0);
        }
    }
    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call because a refusal by the encoder prints a line
    // there.
    VideoThumbnailResult refused = extractVideoThumbnail(fixture("tall"), out.file("wide.jpg"), 70000, 0);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(describeFailure(refused.failure), "open the JPEG encoder failed: -22 (Invalid argument)");
    VideoThumbnailResult fine = extractVideoThumbnail(fixture("vp9"), out.file("fine.jpg"), 160, 0);
    EXPECT_EQ(fine.result, 0);
    // A null step is what marks a result without a failure.
    EXPECT_EQ(fine.failure.step, nullptr);
}

// A longer, older picture at the path must not survive behind the new one.
TEST_F(VideoThumbnailTest, ReplacesAnOlderFileWhole) {
    std::string fresh = out.file("fresh.jpg");
    std::string reused = out.file("reused.jpg");
    // One mebibyte, far more than a 320x240 JPEG takes, so bytes left over from the old file would
    // show up in the comparison.
    writeFile(reused, std::vector<std::uint8_t>(1 << 20, 0xAA));
    ASSERT_EQ(extract(fixture("vp9"), fresh, 320, 0).result, 0);
    ASSERT_EQ(extract(fixture("vp9"), reused, 320, 0).result, 0);
    EXPECT_EQ(readBytes(reused), readBytes(fresh));
}

// Width 70000 of a 1000x3 video gives 70000x209, which the MJPEG encoder refuses.
TEST_F(VideoThumbnailTest, EncoderRefusalPrintsTheLineAndTouchesNoFile) {
    std::string created = out.file("created.jpg");
    std::string kept = out.file("kept.jpg");
    std::vector<std::uint8_t> old(1000, 0x11);
    writeFile(kept, old);
    ::testing::internal::CaptureStdout();
    Outputs first = extract(fixture("tall"), created, 70000, 0);
    Outputs second = extract(fixture("tall"), kept, 70000, 0);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(first.result, -1);
    EXPECT_EQ(second.result, -1);
    // One line per refused call, in call order. There is no space before the bracket here, unlike
    // in describeFailure's text.
    EXPECT_EQ(printed, "Couldn\u2019t open file " + created + ": -22(Invalid argument)\n" +
                           "Couldn\u2019t open file " + kept + ": -22(Invalid argument)\n");
    EXPECT_FALSE(exists(created));
    EXPECT_EQ(readBytes(kept), old);
}

// The app joins its thumbnail folder and the name with "\", as Windows paths are written.
TEST_F(VideoThumbnailTest, BackslashesSeparateFolders) {
    std::filesystem::create_directories(out.file("thumbnail"));
    std::string video = fixture("vp9");
    std::string windowsStyle = video;
    // Turns every separator, the leading one too, so the whole path has to be translated back to
    // reach the file.
    std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
    Outputs o = extract(windowsStyle, out.path().string() + "\\thumbnail\\clip.jpg", 160, 0);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(exists(out.file("thumbnail/clip.jpg")));
}

// Names that FFmpeg would read as protocols ("pipe:" reads standard input) are plain local files.
TEST_F(VideoThumbnailTest, NamesThatLookLikeProtocolsAreFiles) {
    std::filesystem::copy_file(fixture("vp9"), out.file("pipe:clip.webm"));
    auto cwd = std::filesystem::current_path();
    // The name must be relative to begin with "pipe:". The working directory belongs to the whole
    // process, so it is put back before the checks.
    std::filesystem::current_path(out.path());
    Outputs o = extract("pipe:clip.webm", "pipe:thumb.jpg", 160, 0);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(exists(out.file("pipe:thumb.jpg")));
}

TEST_F(VideoThumbnailTest, ConcurrentExtractionsAgree) {
    std::string video = fixture("h264-720p");
    // The result of a run on its own is the reference that the parallel files must match byte for
    // byte.
    ASSERT_EQ(extract(video, out.file("serial.jpg"), 320, 0).result, 0);
    // Sized before the threads start: each one writes its own element, and the vector must not
    // move its elements meanwhile.
    std::vector<Outputs> results(8);
    {
        // The threads join when this vector is destroyed at the end of the block, so the results
        // are complete when the loop below reads them.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i) {
            threads.emplace_back([&, i] {
                results[i] = extract(video, out.file("parallel" + std::to_string(i) + ".jpg"), 320, 0);
            });
        }
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].result, 0);
        // 1280x720 at width 320 gives 320 / (1280 / 720) = 180.
        EXPECT_EQ(results[i].thumbnailHeight, 180);
        EXPECT_EQ(readBytes(out.file("parallel" + std::to_string(i) + ".jpg")),
                  readBytes(out.file("serial.jpg")));
    }
}

} // namespace
