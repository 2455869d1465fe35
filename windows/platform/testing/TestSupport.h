// Test support shared by every component's tests: temporary folders, whole files, waiting for a condition,
// running a program (ffmpeg's test videos, df's figures), loopback sockets and a free loopback port.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tervalo::testing {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with everything in it on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A file's whole content as bytes; empty when it can't be read.
std::string readFile(const fs::path& path);
// Writes content as the whole file, making its folders first.
void writeFile(const fs::path& path, const std::string& content);
// A text file's lines without their line ends (a last line without one counts); none when it can't be read.
std::vector<std::string> linesOf(const fs::path& path);

// Polls condition until it holds or patience runs out; answers its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds patience = std::chrono::seconds(2));

// Runs a program found on PATH with the given arguments, no shell. Answers its exit code (-1 when it
// could not be started) and what it wrote to standard output; standard error goes to /dev/null.
struct ProgramResult {
    int exitCode = -1;
    std::string output;
};
ProgramResult runProgram(const std::vector<std::string>& arguments);

// Makes a 2 s, 25 frames a second yuv420p video of ffmpeg's lavfi test pattern at path (its format from the
// name's ending), size as "320x240", with the ffmpeg command line. Answers whether ffmpeg succeeded.
bool makeTestVideo(const fs::path& path, const std::string& size = "320x240");

// The size and the bytes available to the user of the file system holding path, as df counts them;
// none when df fails or says something else.
struct DiskSpace {
    std::uint64_t size = 0;
    std::uint64_t available = 0;
};
std::optional<DiskSpace> diskSpaceByDf(const fs::path& path);

// A socket bound on 127.0.0.1 to a port the kernel picks (SOCK_STREAM or SOCK_DGRAM), with a 5 s receive
// time-out so that a test waiting for a datagram that never comes fails rather than hangs.
struct LoopbackSocket {
    explicit LoopbackSocket(int type);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int fd = -1;
    int port = 0;
};

// A TCP port of 127.0.0.1 that was free a moment ago (bound with port 0, then released); -1 on failure.
int freeLoopbackPort();

} // namespace tervalo::testing
