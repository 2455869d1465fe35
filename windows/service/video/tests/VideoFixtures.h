// Test videos made with the ffmpeg command line from lavfi sources, and read-backs through ffprobe and
// ffmpeg to check what the extraction reports and writes.
#pragma once

#include "testing/TestSupport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tervalo::service::testing {

using namespace tervalo::testing;

// The path of the named fixture, made on first use. Fixtures are kept in one folder beside the test
// programs, so every test process of a build shares them; a lock lets concurrent processes make each once.
// Names: "h264-1080p", "h264-720p", "hevc", "vp9", "mpeg4", "wmv3", "audio", "raw-h264", "truncated",
// "random", "empty", "long", "tall", "sizechange", "single-frame", "unknown-format",
// "huge".
std::string fixture(const std::string& name);

// A folder of its own for a test's outputs, removed with everything in it.
using TempFolder = tervalo::service::testing::TempFolder;

// Runs a program (no shell) and returns its exit status; its standard output goes to output if given.
int run(const std::vector<std::string>& arguments, std::string* output = nullptr);

struct Probe {
    int width = 0;
    int height = 0;
    std::string codec;
    std::string pixelFormat;
    std::optional<double> duration; // none when ffprobe reports "N/A"
};
Probe probe(const std::string& path);

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> gray; // the luma plane, full range
};
// The decoded picture of a JPEG file.
Picture readJpeg(const std::string& path);
// The best-effort time of every key frame (NaN where the stream has none), and each key frame scaled to width
// x height as a thumbnail is.
std::vector<double> keyFrameTimes(const std::string& path);
std::vector<Picture> keyFramePictures(const std::string& path, int width, int height);
double meanAbsoluteDifference(const Picture& a, const Picture& b);

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool exists(const std::string& path);

} // namespace tervalo::service::testing
