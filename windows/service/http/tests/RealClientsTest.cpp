// Real clients against the running server: curl (headers, single and multiple ranges, HEAD), and
// ffprobe and ffmpeg reading a video made at test time over HTTP as players do, seeking by ranges.
#include "testing/HttpTestSupport.h"

#include <gtest/gtest.h>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;

// Runs curl, ffprobe and ffmpeg as separate programs against a running server and compares what
// they receive with the video file on disk. SetUp runs before each test: it makes the video,
// writes the list that names it, starts the server on that list and keeps the file's bytes, from
// which the tests cut their expected replies. Tests therefore share no state, but the machine
// needs all three programs, with ffmpeg able to encode H.264 and AAC.
class RealClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without +faststart the index lies at the end, so a reader over HTTP has to seek with ranges.
        video_ = folder_ / "shared" / "7.mp4";
        fs::create_directories(video_.parent_path());
        // Two seconds at 25 frames per second make 50 frames, the number the remux test expects.
        ProgramResult made =
            runProgram({"ffmpeg", "-nostdin", "-v",        "error",
                        "-f",     "lavfi",    "-i",        "testsrc=duration=2:size=160x120:rate=25",
                        "-f",     "lavfi",    "-i",        "sine=frequency=440:duration=2",
                        "-c:v",   "libx264",  "-pix_fmt",  "yuv420p",
                        "-c:a",   "aac",      "-shortest", video_.string()});
        // A fatal failure in SetUp keeps the test body from running, so no test meets a null
        // running_.
        ASSERT_EQ(made.exitCode, 0) << "ffmpeg could not make the test video";
        writeVideoList(folder_ / "list.json", {{"7.jpg", "", "videos/7.mp4", video_.string()}});
        running_ = std::make_unique<RunningServer>(folder_ / "list.json");
        url_ = running_->url("/video/7.mp4");
        bytes_ = readFile(video_);
    }

    // Members are destroyed in reverse order, so the server goes before the folder whose files it
    // serves.
    TempFolder folder_;
    fs::path video_;
    std::unique_ptr<RunningServer> running_;
    std::string url_;
    std::string bytes_;
};

TEST_F(RealClientsTest, CurlGetsTheWholeVideoWithItsHeaders) {
    // Headers go to standard output and the body to a file, so the two can be checked apart.
    ProgramResult headers = runProgram({"curl", "-s", "-D", "-", "-o", (folder_ / "got.mp4").string(), url_});
    ASSERT_EQ(headers.exitCode, 0);
    EXPECT_NE(headers.output.find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos) << headers.output;
    // The last position is inclusive, hence size - 1. A request without a Range field still gets
    // 206, with the range spanning the whole file.
    EXPECT_NE(headers.output.find("Content-Range: bytes 0-" + std::to_string(bytes_.size() - 1) + "/" +
                                  std::to_string(bytes_.size())),
              std::string::npos)
        << headers.output;
    EXPECT_NE(headers.output.find("Content-Type: application/octet-stream"), std::string::npos);
    EXPECT_EQ(readFile(folder_ / "got.mp4"), bytes_);
}

TEST_F(RealClientsTest, CurlSingleRanges) {
    // Both ends count, so 100-199 is 100 bytes.
    EXPECT_EQ(runProgram({"curl", "-s", "-r", "100-199", url_}).output, bytes_.substr(100, 100));
    EXPECT_EQ(runProgram({"curl", "-s", "-r", "-50", url_}).output, bytes_.substr(bytes_.size() - 50));
    EXPECT_EQ(runProgram({"curl", "-s", "-r", "1000-", url_}).output, bytes_.substr(1000));
    // The first offset past the end equals the file size, the smallest start that must be refused.
    // Only the status code reaches the output.
    ProgramResult refused = runProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-r",
                                        std::to_string(bytes_.size()) + "-", url_});
    EXPECT_EQ(refused.output, "416");
}

TEST_F(RealClientsTest, CurlMultipleRangesGetEveryPart) {
    // The multipart body fills standard output here, so the headers are saved to a file.
    ProgramResult reply =
        runProgram({"curl", "-s", "-D", (folder_ / "headers").string(), "-r", "0-99,200-299", url_});
    ASSERT_EQ(reply.exitCode, 0);
    std::string headers = readFile(folder_ / "headers");
    EXPECT_NE(headers.find("Content-Type: multipart/byteranges; boundary="), std::string::npos) << headers;
    std::string total = "/" + std::to_string(bytes_.size()) + "\r\n";
    // The total already ends its line, so the second line break is the blank line that closes the
    // part's headers. Content-Range must thus be the last header of a part, with its bytes right
    // behind.
    EXPECT_NE(reply.output.find("Content-Range: bytes 0-99" + total + "\r\n" + bytes_.substr(0, 100)),
              std::string::npos);
    EXPECT_NE(reply.output.find("Content-Range: bytes 200-299" + total + "\r\n" + bytes_.substr(200, 100)),
              std::string::npos);
}

TEST_F(RealClientsTest, CurlHeadAsksForHeadersOnly) {
    ProgramResult head = runProgram({"curl", "-s", "-I", url_});
    ASSERT_EQ(head.exitCode, 0);
    EXPECT_NE(head.output.find("Content-Length: " + std::to_string(bytes_.size()) + "\r\n"),
              std::string::npos)
        << head.output;
    EXPECT_NE(head.output.find("Accept-Ranges: bytes"), std::string::npos);
    ProgramResult missing = runProgram(
        {"curl", "-s", "-I", "-o", "/dev/null", "-w", "%{http_code}", running_->url("/video/8.mp4")});
    EXPECT_EQ(missing.output, "404");
}

// Asks for no file name, which would differ between path and URL and spoil the comparison of
// outputs.
std::vector<std::string> probe(const std::string& input) {
    return {"ffprobe",
            "-v",
            "error",
            "-show_entries",
            "format=duration,size:stream=index,codec_name,codec_type,width,height,nb_frames,duration",
            "-of",
            "default=noprint_wrappers=1",
            input};
}

TEST_F(RealClientsTest, FfprobeOverHttpSeesWhatItSeesLocally) {
    ProgramResult local = runProgram(probe(video_.string()));
    ProgramResult remote = runProgram(probe(url_));
    ASSERT_EQ(local.exitCode, 0);
    ASSERT_EQ(remote.exitCode, 0);
    // Finding both codecs in the local output first keeps two equally empty outputs from passing
    // as a match.
    EXPECT_NE(local.output.find("codec_name=h264"), std::string::npos) << local.output;
    EXPECT_NE(local.output.find("codec_name=aac"), std::string::npos) << local.output;
    EXPECT_EQ(remote.output, local.output);
}

TEST_F(RealClientsTest, FfmpegRemuxesTheWholeStreamOverHttp) {
    fs::path copy = folder_ / "copy.mp4";
    ASSERT_EQ(runProgram(
                  {"ffmpeg", "-nostdin", "-v", "error", "-i", url_, "-map", "0", "-c", "copy", copy.string()})
                  .exitCode,
              0);
    // Decodes the copy and discards the frames; -xerror makes ffmpeg fail on an error, so damaged
    // data shows in the exit code.
    ASSERT_EQ(
        runProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", copy.string(), "-f", "null", "-"})
            .exitCode,
        0);
    auto frames = [](const std::string& input) {
        return runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                           "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", input})
            .output;
    };
    // Counted by decoding: 2 s at 25 frames per second. The csv option drops the section name,
    // leaving the bare number.
    EXPECT_EQ(frames(copy.string()), "50\n");
    EXPECT_EQ(frames(copy.string()), frames(video_.string()));
}

} // namespace
