// The media modules in the real app process: its test bundle starts TervaloService with the app's own
// module, then the thumbnail, the crash library's log, the shared list and video (fetched with curl and
// ffprobe) and a datagram to a listener of the test on 127.0.0.1.
#include "foundation/ChildProcess.h"
#include "foundation/UniqueFd.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using tervalo::testing::LoopbackSocket;
using tervalo::testing::readFile;

// The app run from the package folder with the media bundle; its standard output read as JSON lines by
// step until "done".
class MediaApp {
public:
    MediaApp(const fs::path& folder, const Json::Value& parameters) {
        fs::create_directories(folder / "runtime");
        // Replaces the folder's mode, leaving access to the owner alone whatever the umask
        // allowed.
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        // Each test case runs in a process of its own, so the app (and the service it starts) inherit these.
        ::setenv("TERVALO_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
        ::setenv("TERVALO_APPDATA_ROOT", (folder / "appdata").c_str(), 1);
        ::setenv("TERVALO_DEBUG_LOG", (folder / "debug.log").c_str(), 1);
        ::setenv("TERVALO_KESTRIN_TRACE", (folder / "trace.txt").c_str(), 1);
        ::setenv("TERVALO_MEDIA_TEST", Json::FastWriter().write(parameters).c_str(), 1);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("can't make the app's output pipe");
        }
        // Both ends close on exec, and the child gets only the write end, as its standard output.
        // outWrite closes when the constructor ends; if this process kept it open, the reader
        // would never see the end of the stream.
        tervalo::UniqueFd outRead(out[0]), outWrite(out[1]);
        child_ = tervalo::ChildProcess::Spawn(
            TERVALO_PACKAGE_DIR "/tervalo",
            {"--bundle",
             TERVALO_SOURCE_DIR "/windows/modules/RNOrvelHttpServer/tests/bundles/media-app-test.js"},
            {{outWrite.get(), 1}});
        // Started last, when the child and the members that the thread uses all exist. The read
        // end moves into the thread's function, which owns it from then on.
        reader_ =
            std::jthread([this, fd = std::move(outRead)](std::stop_token stop) { read(fd.get(), stop); });
    }
    ~MediaApp() {
        // The app runs until its window closes; the service it started goes when its connection does.
        child_->Terminate(3s);
        // A process the app started may still hold the pipe; the reader stops all the same.
        reader_.request_stop();
        // Joined here and not left to the jthread's destructor: mutex_, changed_ and steps_ are
        // declared after reader_, so they would be destroyed before it while the thread could
        // still use them.
        reader_.join();
    }

    pid_t pid() const { return child_->Id(); }
    // The outcome of each step once "done" (or "failed") was printed; whatever came, after the time-out.
    std::map<std::string, Json::Value> waitForSteps() {
        std::unique_lock lock(mutex_);
        // ended_ is part of the condition so that an app that exits early ends the wait at once
        // instead of after 90 seconds.
        changed_.wait_for(lock, 90s,
                          [&] { return steps_.contains("done") || steps_.contains("failed") || ended_; });
        // Returns a copy made under the lock, so the caller can go on reading it after this object
        // is gone.
        return steps_;
    }

private:
    void read(int fd, const std::stop_token& stop) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            // Wakes every 100 ms when there is no output, to look for a stop request. The request
            // is checked only when the pipe is idle, so output that has already arrived is still
            // read first.
            if (::poll(&ready, 1, 100) == 0) {
                if (stop.stop_requested()) {
                    break;
                }
                continue;
            }
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Zero means that every write end is closed, and a negative value is an error; both
            // end the reading.
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<size_t>(n));
            // A read can end in the middle of a line. After {"step":"a"}, a line feed and {"st,
            // the first line is handled and {"st stays in pending for the next read.
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                Json::Value line;
                // Other output of the app, which isn't a JSON object with a "step" string, is
                // passed over. A later line for the same step replaces the earlier one.
                if (Json::Reader().parse(pending.substr(0, end), line) && line.isObject() &&
                    line["step"].isString()) {
                    std::scoped_lock lock(mutex_);
                    steps_[line["step"].asString()] = line;
                    changed_.notify_all();
                }
            }
        }
        std::scoped_lock lock(mutex_);
        // Set however the loop ended, so waitForSteps doesn't wait for output that can no longer
        // come.
        ended_ = true;
        changed_.notify_all();
    }

    std::unique_ptr<tervalo::ChildProcess> child_;
    std::jthread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Json::Value> steps_;
    bool ended_ = false;
};

std::string text(const Json::Value& value) {
    return Json::FastWriter().write(value);
}

TEST(MediaModulesAppProcessTest, ThumbnailLogListVideoAndDatagramThroughTheRealApp) {
    tervalo::testing::TempFolder temporary;
    const fs::path folder = temporary.path();
    std::string video = (folder / "7.mp4").string();
    ASSERT_TRUE(tervalo::testing::makeTestVideo(video));
    tervalo::testing::writeFile(folder / "7.jpg", "poster");
    // Open before the app starts, so the datagram waits in the socket's buffer until recv is
    // called at the end of the test.
    LoopbackSocket listener(SOCK_DGRAM);
    int port = tervalo::testing::freeLoopbackPort();
    Json::Value parameters;
    parameters["video"] = video;
    parameters["poster"] = (folder / "7.jpg").string();
    parameters["port"] = port;
    parameters["listenerPort"] = listener.port;

    std::map<std::string, Json::Value> steps;
    // Kept outside the block because the trace is compared with the process id after the MediaApp
    // is gone.
    pid_t app = -1;
    {
        // The block ends the app before the checks start, so the files they read are no longer
        // being written by it.
        MediaApp run(folder, parameters);
        app = run.pid();
        steps = run.waitForSteps();
    }
    // Has to stop the test: operator[] on the map makes a null value for a step that never came,
    // and the checks below would then fail without saying why. The debug log is added to the
    // message for that reason.
    ASSERT_TRUE(steps.contains("done"))
        << (steps.contains("failed") ? text(steps["failed"]) : "no end") << readFile(folder / "debug.log");

    EXPECT_EQ(steps["noConnection.fetchVideoInfo"]["code"].asString(), "FetchVideoThumbnailFailed");
    // The expected text has no space between the path and "thumbnail", and the comparison is
    // exact.
    EXPECT_EQ(steps["noConnection.fetchVideoInfo"]["message"].asString(),
              "fetch video: " + video + "thumbnail failed");
    EXPECT_EQ(steps["noConnection.writeTreLog"]["message"].asString(),
              "writeTreLog logLevel: 2, tag: App, message: early failed");
    EXPECT_EQ(steps["noConnection.getTcpServerIsRunning"]["message"].asString(),
              "AppServiceConnection is null");

    const Json::Value& info = steps["fetchVideoInfo"]["value"];
    EXPECT_EQ(info["thunbnailName"].asString(), "7.jpg") << text(steps["fetchVideoInfo"]);
    // Half of the video's 320 by 240, which the ffprobe step below confirms.
    EXPECT_EQ(info["thumbnailWidth"].asInt(), 160);
    EXPECT_EQ(info["thumbnailHeight"].asInt(), 120);
    EXPECT_EQ(info["videoSize"].asInt64(), static_cast<Json::Int64>(fs::file_size(video)));
    fs::path local = folder / "appdata" / "data" / "LocalState" / "defaultUser";
    EXPECT_TRUE(fs::is_regular_file(local / "Video" / "thumbnail" / "7.jpg"));

    EXPECT_TRUE(steps["initKestrine"]["value"].asBool()) << text(steps["initKestrine"]);
    EXPECT_TRUE(steps["writeTreLog"]["value"].isNull()) << text(steps["writeTreLog"]);
    std::string log = readFile(local / "Kestrin" / "log" / "app.log");
    EXPECT_NE(log.find("\tINFO\tApp\tshared a list\n"), std::string::npos) << log;
    // The line feed is part of the search so that process id 12 isn't found in a line for 123.
    EXPECT_NE(readFile(folder / "trace.txt").find("SetPid\t" + std::to_string(app) + "\n"), std::string::npos)
        << "the app's process id";

    EXPECT_TRUE(steps["loadTCPServerVideoListInfo"]["value"].isNull())
        << text(steps["loadTCPServerVideoListInfo"]);
    EXPECT_TRUE(steps["startTCPServerWithIPAddress"]["value"].asBool());
    std::string list = readFile(local / "Video" / "VideoListInfo.json");
    std::string served = list;
    // Drops the CR of each CR LF, since the list fetched with curl is expected to have plain line
    // feeds. Each pass removes one pair, so the loop ends.
    for (size_t at; (at = served.find("\r\n")) != std::string::npos;) {
        served.erase(at, 1);
    }
    EXPECT_EQ(steps["curl.list"]["value"].asString(), served);
    // Searches the file's own text, not the converted copy, so it also proves the CR LF line ends.
    // The path is the bare file name and not the full path given as a parameter.
    EXPECT_NE(list.find("\"videopath\": \"7.mp4\",\r\n"), std::string::npos) << list;
    EXPECT_EQ(steps["ffprobe.video"]["value"].asString(), "320,240\n") << text(steps["ffprobe.video"]);
    EXPECT_TRUE(steps["closeTCPServer"]["value"].asBool());

    EXPECT_EQ(steps["startUDPBroadcastSocket"]["value"].asInt(), 0);
    EXPECT_TRUE(steps["sendBroadcast"]["value"].asBool());
    char buffer[64];
    ssize_t n = ::recv(listener.fd, buffer, sizeof buffer, 0);
    // A failed recv returns -1, which is turned into length 0, so the comparison fails on an empty
    // string instead of building one of a huge length. The expected text has at most 13 characters
    // and fits the buffer.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "tervalo:" + std::to_string(port));
    EXPECT_TRUE(steps["closeSocketUDP"]["value"].asBool());
}

} // namespace
