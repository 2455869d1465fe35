// Temporary folders, files, polling, child programs and loopback ports for the tests.
#include "testing/TestSupport.h"

#include "foundation/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tervalo::testing {

// Gives tests their surroundings: folders that vanish with their owner, whole-file reading and
// writing, polling, and loopback ports. Failures while setting up a folder or socket are recorded
// as gtest expectations, which let the test go on, whereas the program helpers answer failure in
// their result. The video and disk-space helpers both go through runProgram, so its one-minute
// limit and its handling of a missing status hold for them too.
TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tervalo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be a writable string and holds the real
    // name afterwards.
    path_ = ::mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    EXPECT_FALSE(path_.empty()) << "no temporary folder could be made";
}

TempFolder::~TempFolder() {
    // The path is empty when creation failed, and then there is nothing to remove.
    if (!path_.empty()) {
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        fs::remove_all(path_, ignored);
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& content) {
    // A bare file name has no parent, and create_directories is not called with an empty path.
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the caller reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> linesOf(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One more try after the deadline catches a condition that came true during the last
            // sleep. The condition therefore runs at least once, even with no patience at all.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

ProgramResult runProgram(const std::vector<std::string>& arguments) {
    ProgramResult result;
    if (arguments.empty()) {
        return result;
    }
    tervalo::SpawnOptions options;
    // The first element is the program itself, so only the rest are passed as arguments; the empty
    // case has returned above.
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.error = tervalo::StandardStream::Null();
    // The tools the tests run take seconds; a minute means one hangs.
    tervalo::ProgramRun run = tervalo::RunToEnd(arguments[0], options, std::chrono::minutes(1));
    result.exitCode = run.status.value_or(-1);
    result.output = std::move(run.output);
    return result;
}

bool makeTestVideo(const fs::path& path, const std::string& size) {
    return runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                       "testsrc=size=" + size + ":rate=25:duration=2", "-pix_fmt", "yuv420p", "-y",
                       path.string()})
               .exitCode == 0;
}

std::optional<DiskSpace> diskSpaceByDf(const fs::path& path) {
    ProgramResult df = runProgram({"df", "-B1", "--output=size,avail", path.string()});
    // A header line, then the file system's figures.
    std::size_t figures = df.output.find('\n');
    unsigned long long size = 0;
    unsigned long long available = 0;
    // For "size avail\n 1000 400\n" the scan starts after the first line end, skips the blanks and
    // reads 1000 and 400. The npos test comes first so that the offset is never computed from a
    // missing line end.
    if (df.exitCode != 0 || figures == std::string::npos ||
        std::sscanf(df.output.c_str() + figures + 1, "%llu %llu", &size, &available) != 2) {
        return std::nullopt;
    }
    return DiskSpace{size, available};
}

LoopbackSocket::LoopbackSocket(int type) : fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The address was bound with port 0; this call overwrites it with the port the kernel chose,
    // in network byte order.
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

LoopbackSocket::~LoopbackSocket() {
    if (fd >= 0) {
        ::close(fd);
    }
}

int freeLoopbackPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    // The port stays -1 unless all three steps succeed, and a failed socket call never reaches
    // bind.
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0) {
        ::close(probe);
    }
    return port;
}

} // namespace tervalo::testing
