// Making and caching the test videos, and reading results back with ffprobe and ffmpeg.
#include "VideoFixtures.h"

#include "foundation/ChildProcess.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

using namespace tervalo::service;

namespace tervalo::service::testing {
namespace {

namespace fs = std::filesystem;

using Arguments = std::vector<std::string>;

// Every test source has its brightness follow the time, so that key frames a second apart look different.
Arguments lavfi(const std::string& size, int rate, const std::string& seconds,
                const std::string& brightness) {
    // Gives only the input and filter part of a command line; the caller appends the codec options
    // and the output. Without eval=frame the eq filter would work out the brightness once and keep
    // it. With "t/2-0.5" over 2 seconds it climbs from -0.5 to 0.5.
    return {"-f",  "lavfi",
            "-i",  "testsrc2=s=" + size + ":r=" + std::to_string(rate) + ":d=" + seconds,
            "-vf", "eq=brightness=" + brightness + ":eval=frame"};
}

// The first list is taken by value, so shared lists such as kX264 stay as they are. Order matters:
// ffmpeg applies options to the output named after them, so "{out}" has to come last.
Arguments joined(Arguments a, const Arguments& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Ends with an option that still lacks its value: whatever is joined next must begin with the x264
// parameter string. That is why "single-frame" puts "-frames:v" before this list and not after it.
const Arguments kX264 = {"-c:v", "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p", "-x264-params"};

// How one fixture is made: the steps run in order, then finish edits the last output in place.
// With no steps, finish has to create the file itself, as "random" and "empty" do.
struct Recipe {
    std::string extension;
    std::vector<Arguments> steps; // ffmpeg runs; "{out}" is the output, "{0}".. earlier steps' outputs
    std::function<void(const std::string& file)> finish;
};

// Rewrites the AVI without changing its length, so the chunk sizes and offsets stored in it stay
// right.
void patchWmv3(const std::string& file) {
    std::vector<std::uint8_t> bytes = readBytes(file);
    std::string text(bytes.begin(), bytes.end());
    // A WMV3 sequence header (main profile) in place of the WMV2 one, and the stream tagged WMV3:
    // FFmpeg's WMV3 decoder then opens the stream and decodes pictures from it.
    auto strf = text.find("strf");
    // After the chunk's name and size (8 bytes) come a 40-byte bitmap header and then the codec's
    // 4 extra bytes, 44 in total. The check keeps the copy below inside the file.
    if (strf == std::string::npos || strf + 8 + 44 > text.size()) {
        throw std::runtime_error("no strf chunk in " + file);
    }
    const std::uint8_t header[4] = {0x4e, 0x39, 0x1a, 0x01};
    std::memcpy(&text[strf + 8 + 40], header, 4);
    // The tag is replaced wherever it occurs, since an AVI names its codec in more than one
    // header. The new tag is also 4 bytes long, so the search can go on right behind it.
    for (auto at = text.find("WMV2"); at != std::string::npos; at = text.find("WMV2", at + 4)) {
        text.replace(at, 4, "WMV3");
    }
    writeFile(file, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Zeroes the payload of every "mdat" box: the stream keeps its size and codec, but no frame decodes, so
// probing leaves its pixel format unknown.
void zeroMediaData(const std::string& file) {
    std::vector<std::uint8_t> bytes = readBytes(file);
    // Walks the top-level boxes by their sizes. The condition leaves room for a whole 8-byte box
    // header, so reading the size and type stays within the vector.
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        // The size is big-endian and counts the header too: bytes 00 00 00 18 give 24, so the next
        // box starts 24 bytes further on.
        std::size_t size = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                           (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        // A size below 8 cannot cover the box's own header, and 0 would keep the loop on the same
        // spot. MP4 uses 0 and 1 for special size forms; the walk ends at those as well.
        if (size < 8 || at + size > bytes.size()) {
            break;
        }
        if (std::memcmp(&bytes[at + 4], "mdat", 4) == 0) {
            // Starts 8 bytes in, which keeps the box's size and type, so a reader still finds the
            // boxes behind it.
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + size), 0);
        }
        at += size;
    }
    writeFile(file, bytes);
}

const std::map<std::string, Recipe>& recipes() {
    // Built on the first call and shared from then on. The keys are the names given to fixture().
    // In the 25 fps H.264 recipes with keyint=20 and scenecut=0, key frames lie 20 / 25 = 0.8
    // seconds apart, which decides the picture the tests expect from the middle.
    static const std::map<std::string, Recipe> table = {
        {"h264-1080p",
         {".mp4",
          {joined(joined(lavfi("1920x1080", 25, "3", "t/3-0.5"), kX264),
                  {"keyint=20:min-keyint=20:scenecut=0", "{out}"})},
          nullptr}},
        {"h264-720p",
         {".mp4",
          {joined(joined(lavfi("1280x720", 25, "2", "t/2-0.5"), kX264),
                  {"keyint=20:min-keyint=20:scenecut=0", "{out}"})},
          nullptr}},
        {"hevc",
         {".mkv",
          {joined(lavfi("1920x1080", 25, "2", "t/2-0.5"),
                  {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x265-params",
                   "keyint=20:min-keyint=20:scenecut=0:log-level=error", "{out}"})},
          nullptr}},
        {"vp9",
         {".webm",
          {joined(lavfi("320x240", 25, "2", "t/2-0.5"),
                  {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-force_key_frames",
                   "expr:gte(t,n_forced*0.8)", "{out}"})},
          nullptr}},
        {"mpeg4",
         {".avi",
          {joined(lavfi("320x240", 25, "2", "t/2-0.5"), {"-c:v", "mpeg4", "-q:v", "3", "-g", "20", "{out}"})},
          nullptr}},
        {"wmv3",
         {".avi", {joined(lavfi("320x240", 25, "2", "t/2-0.5"), {"-c:v", "wmv2", "{out}"})}, patchWmv3}},
        {"audio", {".m4a", {{"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", "{out}"}}, nullptr}},
        {"raw-h264",
         {".h264",
          {joined(joined(lavfi("320x240", 25, "2", "t/2-0.5"), kX264),
                  {"keyint=20:min-keyint=20:scenecut=0", "-f", "h264", "{out}"})},
          nullptr}},
        {"truncated",
         {".mp4",
          {joined(joined(lavfi("320x240", 25, "2", "t/2-0.5"), kX264),
                  {"keyint=20:min-keyint=20:scenecut=0", "-movflags", "+faststart", "{out}"})},
          [](const std::string& file) { fs::resize_file(file, fs::file_size(file) * 2 / 5); }}},
        {"random",
         {".mp4",
          {},
          [](const std::string& file) {
              // The fixed seed makes the same 65536 bytes in every build, so a failure on them can
              // be repeated.
              std::mt19937 generator(5);
              std::vector<std::uint8_t> bytes(64 * 1024);
              for (auto& byte : bytes) {
                  byte = static_cast<std::uint8_t>(generator());
              }
              writeFile(file, bytes);
          }}},
        {"empty", {".mp4", {}, [](const std::string& file) { writeFile(file, {}); }}},
        {"long",
         {".mp4",
          {joined(joined(lavfi("64x64", 10, "61.9", "t/62-0.5"), kX264),
                  {"keyint=70:min-keyint=70:scenecut=0", "{out}"})},
          nullptr}},
        {"tall",
         {".mkv",
          {{"-f", "lavfi", "-i", "testsrc2=s=1000x3:r=5:d=1", "-c:v", "ffv1", "-pix_fmt", "yuv444p",
            "{out}"}},
          nullptr}},
        // 0.4 s at 640x480, then 3 s at 320x240, in one H.264 stream: two transport streams joined.
        {"sizechange",
         {".mkv",
          {joined(joined(lavfi("640x480", 25, "0.4", "0.5"), kX264),
                  {"keyint=25:min-keyint=25:scenecut=0", "-muxdelay", "0", "-muxpreload", "0", "{out}"}),
           joined(joined(lavfi("320x240", 25, "3", "t/3-0.5"), kX264),
                  {"keyint=25:min-keyint=25:scenecut=0", "-muxdelay", "0", "-muxpreload", "0",
                   "-output_ts_offset", "0.4", "{out}"}),
           {"-i", "concat:{0}|{1}", "-c", "copy", "{out}"}},
          nullptr}},
        {"unknown-format",
         {".mp4",
          {joined(joined(lavfi("320x240", 25, "1", "t-0.5"), kX264), {"keyint=20", "{out}"})},
          zeroMediaData}},
        // One picture of 8192x8192: more pixels than a thumbnail is ever made from.
        {"huge",
         {".mkv",
          {{"-f", "lavfi", "-i", "color=c=gray:s=8192x8192:r=1:d=1", "-frames:v", "1", "-c:v", "mjpeg",
            "{out}"}},
          nullptr}},
        {"single-frame",
         {".mp4",
          {joined(joined(lavfi("320x240", 25, "1", "0"), {"-frames:v", "1"}),
                  joined(kX264, {"keyint=20", "{out}"}))},
          nullptr}},
    };
    return table;
}

std::string folderOfTests() {
    // Resolves the running program itself, so the folder does not depend on the directory the test
    // was started from.
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

// Holds an exclusive lock between processes for as long as the object lives. It cannot be copied,
// since two objects would then close the same descriptor.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // Without LOCK_NB, flock waits until the present holder lets go. O_CLOEXEC matters here:
        // an ffmpeg child that inherited the descriptor would keep the lock alive.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + path);
        }
    }
    // Closing the descriptor releases the lock. The lock file itself stays for the next user.
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

// Fills in the placeholders of one argument: with two earlier outputs, "concat:{0}|{1}" becomes
// "concat:" and both paths with a bar between them. An index with no output yet is left as
// written.
std::string substitute(std::string text, const std::string& out, const std::vector<std::string>& steps) {
    auto replace = [&](const std::string& from, const std::string& to) {
        // The search resumes behind the inserted path, so a path that itself contained the
        // placeholder could not make it loop.
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    };
    replace("{out}", out);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        replace("{" + std::to_string(i) + "}", steps[i]);
    }
    return text;
}

// Builds the fixture under temporary names and moves it to target at the end. A failed ffmpeg run
// throws before that, so target stays absent and a later call tries again. The temporary names are
// fixed, so the caller must hold the lock.
void make(const Recipe& recipe, const std::string& target) {
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < recipe.steps.size(); ++i) {
        // Only the joined transport streams have steps before the last.
        std::string out =
            target + ".step" + std::to_string(i) + (i + 1 == recipe.steps.size() ? recipe.extension : ".ts");
        // run() passes on this process's standard input, and -nostdin keeps ffmpeg from reading
        // it. With -y it overwrites what an interrupted run left behind instead of refusing.
        Arguments arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
        for (const std::string& argument : recipe.steps[i]) {
            // outputs does not hold this step's own path yet, so a number can refer to earlier
            // steps only.
            arguments.push_back(substitute(argument, out, outputs));
        }
        if (run(arguments) != 0) {
            throw std::runtime_error("ffmpeg failed making " + target);
        }
        outputs.push_back(out);
    }
    std::string made = outputs.empty() ? target + ".made" + recipe.extension : outputs.back();
    if (recipe.finish) {
        recipe.finish(made);
    }
    // A rename within one folder shows the finished file at once. fixture() relies on this when it
    // looks for the path without the lock.
    fs::rename(made, target);
    // The last output has already been moved away; fs::remove simply returns false for a file that
    // is not there.
    for (const std::string& step : outputs) {
        fs::remove(step);
    }
}

std::vector<double> numbersOf(const std::string& text) {
    std::vector<double> numbers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Skipping "N/A" is needed because std::stod throws on text that is not a number.
        if (!line.empty() && line != "N/A") {
            numbers.push_back(std::stod(line));
        }
    }
    return numbers;
}

} // namespace

// Looks for the cached file, then takes the lock, looks again and makes it. An unknown name throws
// before any folder is created.
std::string fixture(const std::string& name) {
    auto found = recipes().find(name);
    if (found == recipes().end()) {
        throw std::invalid_argument("no fixture " + name);
    }
    const Recipe& recipe = found->second;
    std::string key;
    for (const Arguments& step : recipe.steps) {
        for (const std::string& argument : step) {
            // The newline keeps arguments apart: "ab", "c" and "a", "bc" would otherwise give the
            // same key.
            key += argument + '\n';
        }
    }
    std::string folder = folderOfTests() + "/video-fixtures";
    fs::create_directories(folder);
    std::ostringstream file;
    // The hash of the ffmpeg arguments is part of the name, so a changed command line leads to a
    // new file instead of the old cached one.
    file << folder << '/' << name << '-' << std::hex << std::hash<std::string>{}(key) << recipe.extension;
    std::string path = file.str();
    // No lock is needed on this path, because a file under its final name is complete.
    if (exists(path)) {
        return path;
    }
    FileLock lock(folder + "/.lock");
    // Another process may have made the file while this one waited for the lock.
    if (!exists(path)) {
        make(recipe, path);
    }
    return path;
}

// The first argument is the program, so the list must not be empty. Output is appended to the
// string, not put in place of what it holds.
int run(const std::vector<std::string>& arguments, std::string* output) {
    tervalo::SpawnOptions options;
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.input = tervalo::StandardStream::Inherit();
    // Fixtures are made by ffmpeg runs of seconds; an hour means it hangs.
    auto result = tervalo::RunToEnd(arguments[0], options, std::chrono::hours(1));
    if (output != nullptr) {
        *output += result.output;
    }
    // A run without an exit status counts as -1, which make() takes for a failure like any other
    // value but 0.
    return result.status.value_or(-1);
}

// Asks ffprobe twice, once for the first video stream and once for the container's duration. Where
// it prints nothing, the fields keep their defaults: sizes of 0, empty names and no duration.
Probe probe(const std::string& path) {
    std::string stream;
    std::string format;
    run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,codec_name,pix_fmt", "-of", "default=noprint_wrappers=1", path},
        &stream);
    run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
         "default=noprint_wrappers=1:nokey=1", path},
        &format);
    Probe result;
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) {
        // Values are matched by key because ffprobe prints fields in its own order, not in the
        // order asked for.
        auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "width") {
            result.width = std::stoi(value);
        } else if (key == "height") {
            result.height = std::stoi(value);
        } else if (key == "codec_name") {
            result.codec = value;
        } else if (key == "pix_fmt") {
            result.pixelFormat = value;
        }
    }
    std::vector<double> duration = numbersOf(format);
    if (!duration.empty()) {
        result.duration = duration.front();
    }
    return result;
}

Picture readJpeg(const std::string& path) {
    Probe info = probe(path);
    Picture picture{info.width, info.height, {}};
    std::string bytes;
    // "gray" is one byte per pixel without row padding, so a 320x180 picture comes out as 57600
    // bytes.
    run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"}, &bytes);
    picture.gray.assign(bytes.begin(), bytes.end());
    return picture;
}

// Reads one line per frame, such as "1,0.800000" for a key frame, and keeps the times of those
// that start with 1, in the stream's output order.
std::vector<double> keyFrameTimes(const std::string& path) {
    std::string text;
    run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "frame=key_frame,best_effort_timestamp_time", "-of", "csv=p=0", path},
        &text);
    std::vector<double> times;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto comma = line.find(',');
        if (comma == std::string::npos || line.substr(0, comma) != "1") {
            continue;
        }
        // Stops at a second comma if there is one: in "1,0.800000," the commas are at 1 and 10, so
        // 8 characters are taken. Without one, the count is larger than the rest of the line and
        // substr takes all of it.
        std::string time = line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
        // NaN holds the place of a missing time, so that index i still means the same frame here
        // and in keyFramePictures.
        times.push_back(time == "N/A" ? std::nan("") : std::stod(time));
    }
    return times;
}

std::vector<Picture> keyFramePictures(const std::string& path, int width, int height) {
    std::string bytes;
    // The comma inside eq() is escaped because a bare one would end the filter.
    std::string filters = "select=eq(key\\,1),scale=" + std::to_string(width) + ":" + std::to_string(height) +
                          ":flags=bicubic,format=yuvj420p";
    // Passthrough writes each selected frame once. If ffmpeg repeated frames to fill the gaps
    // between key frames, the pictures would no longer pair up with keyFrameTimes.
    run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf", filters, "-f",
         "rawvideo", "-pix_fmt", "gray", "-"},
        &bytes);
    std::vector<Picture> pictures;
    std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The output is one run of bytes, cut every width x height bytes; a partial picture at the end
    // is dropped. With a size of 0 the loop would never advance, hence the first condition.
    for (std::size_t at = 0; size > 0 && at + size <= bytes.size(); at += size) {
        pictures.push_back({width, height,
                            std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                      bytes.begin() + static_cast<long>(at + size))});
    }
    return pictures;
}

double meanAbsoluteDifference(const Picture& a, const Picture& b) {
    if (a.gray.size() != b.gray.size() || a.gray.empty()) {
        // A real mean is at most 255, so pictures of different sizes, or empty ones, can never
        // pass as close.
        return 1e9;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.gray.size(); ++i) {
        sum += std::abs(static_cast<int>(a.gray[i]) - static_cast<int>(b.gray[i]));
    }
    return sum / static_cast<double>(a.gray.size());
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, the same as a file of no bytes.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check after the write catches a failed open too, since the stream then stays in its
    // failed state.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // With the error_code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    return fs::exists(path, ignored);
}

} // namespace tervalo::service::testing
