// The network server, crash library and video information requests through the real service: what the
// app sees in the replies, and what the service does on the machine (loopback only).
#include "testing/ServiceProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tervalo::service::testing;
using namespace std::chrono_literals;

namespace {

// Starts a real service process in each test, sends it request messages and checks both the
// reply's keys and values and the effects outside the reply: datagrams, HTTP answers, log files
// and images. The network helper builds the type 4 messages, while the crash library (type 5) and
// video (type 1) tests use small lambdas for theirs. Within a test the requests share one service,
// so their order matters: many expectations rest on state left by the request before. The tests
// run curl, ffmpeg and ffprobe as outside programs.
std::string run(const std::vector<std::string>& arguments) {
    return runProgram(arguments).output;
}

// Builds a type 4 request from the method name plus any further keys. With no keys it gives the
// bare request that the missing-key checks need.
ValueSet network(const char* method,
                 std::initializer_list<std::pair<const char16_t*, MessageValue>> keys = {}) {
    ValueSet message = makeMessage({{u"REQUEST_SERVICE_TYPE", 4}, {u"METHOD_NAME", method}});
    for (const auto& [key, value] : keys) {
        // Each pair goes through makeMessage on its own, so the extra values get the same
        // conversion as the two fixed ones before being copied over.
        for (const auto& [k, v] : makeMessage({{key, value}}).Entries()) {
            message.Insert(k, v);
        }
    }
    return message;
}

class ServiceRequestsTest : public ::testing::Test {
protected:
    TempFolder folder_;
    // Bound to the path held by folder_, so folder_ must stay declared first: members are
    // initialized in declaration order.
    const fs::path& dir_ = folder_.path();
};

TEST_F(ServiceRequestsTest, NetworkServerEnvelope) {
    ServiceProcess service;
    auto noMethod = service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 4}}));
    EXPECT_EQ(replyKeys(noMethod), std::vector<std::string>{"success"});
    EXPECT_FALSE(replyBool(noMethod, u"success"));
    // Method names are matched by case. This spelling matches none and still answers true, whereas
    // closeTCPServer with no server running answers false, as the HTTP test shows.
    auto lowerCase = service.request(network("closetcpserver"));
    EXPECT_EQ(replyKeys(lowerCase), std::vector<std::string>{"success"});
    EXPECT_TRUE(replyBool(lowerCase, u"success"));
    // A missing key replaces the first "success" with false and keeps nothing else.
    auto noPort = service.request(network("startUDPBroadcastSocket"));
    EXPECT_EQ(replyKeys(noPort), std::vector<std::string>{"success"});
    EXPECT_FALSE(replyBool(noPort, u"success"));
}

// Follows one socket from before its first start to after its close. The number goes from -1 to 0
// at the start and stays 0 after the close, so it can't tell whether the socket is open;
// getSocketUDPIsRunning and the result of a send do that.
TEST_F(ServiceRequestsTest, BroadcastSocketLifecycleOnLoopback) {
    ServiceProcess service;
    EXPECT_EQ(replyInt(service.request(network("getSocketUDPNum")), u"socketUDPNum"), -1);
    EXPECT_FALSE(replyBool(service.request(network("closeSocketUDP", {{u"socketUDPNum", 0}})), u"success"));
    EXPECT_FALSE(replyBool(service.request(network("getSocketUDPIsRunning")), u"socketUDPRunning"));

    // These two sockets are the receivers. The service is given their port numbers as the
    // destination of its datagrams, so both must stay open for the whole test.
    LoopbackSocket first(SOCK_DGRAM), second(SOCK_DGRAM);
    auto started = service.request(network("startUDPBroadcastSocket", {{u"port", first.port}}));
    EXPECT_EQ(replyKeys(started), (std::vector<std::string>{"success", "socketUDPNum"}));
    EXPECT_TRUE(replyBool(started, u"success"));
    EXPECT_EQ(replyInt(started, u"socketUDPNum"), 0);
    EXPECT_TRUE(replyBool(service.request(network("getSocketUDPIsRunning")), u"socketUDPRunning"));

    auto send = [&](const std::string& text) {
        return replyBool(service.request(network("sendBroadcast", {{u"message", text},
                                                                   {u"broadcastAddresses",
                                                                    std::vector<std::string>{"127.0.0.1"}}})),
                         u"success");
    };
    // The explicit length of 19 keeps the NUL in the string: 12 characters, the NUL and the 6 of
    // "hidden". Only the first 12 may arrive.
    EXPECT_TRUE(send(std::string("tervalo:8080\0hidden", 19)));
    char buffer[64];
    ssize_t n = ::recv(first.fd, buffer, sizeof buffer, 0);
    // A failed recv gives -1, which as a size_t would be a huge length. Treating it as 0 yields an
    // empty string, so the comparison fails normally.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "tervalo:8080");

    // A second start moves the datagrams to the new port.
    EXPECT_TRUE(
        replyBool(service.request(network("startUDPBroadcastSocket", {{u"port", second.port}})), u"success"));
    EXPECT_TRUE(send("again"));
    n = ::recv(second.fd, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "again");

    EXPECT_TRUE(replyBool(service.request(network("closeSocketUDP", {{u"socketUDPNum", 0}})), u"success"));
    // The number is no longer valid after the first close, so repeating the same request answers
    // false.
    EXPECT_FALSE(replyBool(service.request(network("closeSocketUDP", {{u"socketUDPNum", 0}})), u"success"));
    EXPECT_FALSE(send("after close"));
    EXPECT_EQ(replyInt(service.request(network("getSocketUDPNum")), u"socketUDPNum"), 0);
}

TEST_F(ServiceRequestsTest, PortChecksSeeThisMachinesSockets) {
    ServiceProcess service;
    LoopbackSocket udp(SOCK_DGRAM);
    LoopbackSocket tcp(SOCK_STREAM);
    // The TCP port is held by a listening socket, the state a running server would be in when the
    // app asks.
    ASSERT_EQ(::listen(tcp.fd, 1), 0);
    EXPECT_FALSE(
        replyBool(service.request(network("checkUDPPortAvailable", {{u"port", udp.port}})), u"success"));
    EXPECT_FALSE(
        replyBool(service.request(network("checkTCPPortAvailable", {{u"port", tcp.port}})), u"success"));
    int free = freeLoopbackPort();
    EXPECT_TRUE(replyBool(service.request(network("checkTCPPortAvailable", {{u"port", free}})), u"success"));
}

// Walks the server through its whole life. The list and the subtitle formats are loaded before any
// server runs, and the later start serves that list.
TEST_F(ServiceRequestsTest, HttpServerStartsServesAndStops) {
    fs::path video = dir_ / "clip.mp4";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the service reads it. The 1000 bytes are what curl must count below.
    std::ofstream(video, std::ios::binary) << std::string(1000, 'v');
    fs::path list = dir_ / "VideoListInfo.json";
    // The list maps the public name 12.mp4 to the real path of clip.mp4. Its CRLF line ends are
    // deliberate, since the served list is expected with LF only.
    std::ofstream(list)
        << "{\r\n  \"number\": \"1\",\r\n  \"items\": [\r\n    {\r\n      \"posterpath\": \"12.jpg\",\r\n"
           "      \"posterpathreal\": \"\",\r\n      \"videopath\": \"12.mp4\",\r\n      \"videopathreal\": "
           "\""
        << video.string() << "\"\r\n    }\r\n  ]\r\n}";
    ServiceProcess service;
    auto empty = service.request(network("startTCPServerWithIPAddress", {{u"ipAddress", ""}, {u"port", 1}}));
    EXPECT_EQ(replyKeys(empty), std::vector<std::string>{"success"});
    EXPECT_FALSE(replyBool(empty, u"success"));
    EXPECT_FALSE(
        replyBool(service.request(network("loadTCPServerVideoListInfo",
                                          {{u"videoListInfoFilePath", (dir_ / "none.json").string()}})),
                  u"success"));
    EXPECT_TRUE(replyBool(
        service.request(network("loadTCPServerVideoListInfo", {{u"videoListInfoFilePath", list.string()}})),
        u"success"));
    EXPECT_TRUE(replyBool(service.request(network("loadTCPServerSubtitleFileFormats",
                                                  {{u"formats", std::vector<std::string>{"srt"}}})),
                          u"success"));
    // Loading the list and the formats doesn't count as starting: there is still nothing to close.
    EXPECT_FALSE(replyBool(service.request(network("closeTCPServer")), u"success"));

    int port = freeLoopbackPort();
    auto start = std::chrono::steady_clock::now();
    auto started = service.request(
        network("startTCPServerWithIPAddress", {{u"ipAddress", "127.0.0.1"}, {u"port", port}}));
    // A successful start is slow by design of the reply: it comes only after about half a second,
    // while a failed one comes early. The bound of 400ms leaves room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_TRUE(replyBool(started, u"success"));
    EXPECT_TRUE(replyBool(service.request(network("getTcpServerIsRunning")), u"tcpServerIsRunning"));

    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string listText = readFile(list);
    std::string withLf;
    for (size_t i = 0; i < listText.size(); ++i) {
        // Drops a CR only when an LF follows, so "{\r\n" becomes "{\n" and a lone CR would be
        // kept.
        if (!(listText[i] == '\r' && i + 1 < listText.size() && listText[i + 1] == '\n')) {
            withLf += listText[i];
        }
    }
    EXPECT_EQ(run({"curl", "-s", base + "/list"}), withLf);
    // curl prints the status and the number of body bytes. The answer is 206 even though the
    // request carries no Range header, and it still holds the full 1000 bytes.
    EXPECT_EQ(
        run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", base + "/video/12.mp4"}),
        "206 1000");
    EXPECT_EQ(run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/foo"}), "501");

    // The port is taken now: a start on it answers false, well before the half second.
    LoopbackSocket taken(SOCK_STREAM);
    ASSERT_EQ(::listen(taken.fd, 1), 0);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(replyBool(service.request(network("startTCPServerWithIPAddress",
                                                   {{u"ipAddress", "127.0.0.1"}, {u"port", taken.port}})),
                           u"success"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 450ms);
    // The server started earlier is gone too: a failed start doesn't leave the previous one
    // running. The next start can therefore take the first port again.
    EXPECT_FALSE(replyBool(service.request(network("getTcpServerIsRunning")), u"tcpServerIsRunning"));

    EXPECT_TRUE(replyBool(service.request(network("startTCPServerWithIPAddress",
                                                  {{u"ipAddress", "127.0.0.1"}, {u"port", port}})),
                          u"success"));
    EXPECT_TRUE(replyBool(service.request(network("closeTCPServer")), u"success"));
    EXPECT_FALSE(replyBool(service.request(network("closeTCPServer")), u"success"));
}

TEST_F(ServiceRequestsTest, CrashLibraryIsSetUpOnceAndTakesLogLines) {
    fs::path root = dir_ / "Kestrin";
    fs::path trace = dir_ / "trace.txt";
    // The variable gives the path of the trace file in which the calls to the crash library are
    // counted below.
    ServiceProcess service({.environment = {{"TERVALO_KESTRIN_TRACE", trace.string()}}});
    auto log = [&](const char* tag, const char* text) {
        return service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 5},
                                            {u"METHOD_NAME", "writeTreLog"},
                                            {u"logLevel", 2},
                                            {u"tag", tag},
                                            {u"message", text}}));
    };
    // Logging before the setup answers true but reaches no library, as the absent trace file
    // shows. The line is dropped rather than kept for later, which the last check of this test
    // confirms.
    EXPECT_TRUE(replyBool(log("Early", "before init"), u"success"));
    EXPECT_FALSE(fs::exists(trace));
    // Builds a complete setup message, or one without osVersion to show that a single missing key
    // makes the request fail.
    auto init = [&](bool withOsVersion) {
        ValueSet message = makeMessage({{u"REQUEST_SERVICE_TYPE", 5},
                                        {u"METHOD_NAME", "initKestrine"},
                                        {u"appId", 7},
                                        {u"isOverseas", false},
                                        {u"deviceID", "dev"},
                                        {u"uuid", "u-1"},
                                        {u"appVersion", "1.2.3"},
                                        {u"osVersion", "10.0"},
                                        {u"instanceName", "main"},
                                        {u"rootDirect", root.string()},
                                        {u"processId", "4242"}});
        if (!withOsVersion) {
            message.Remove(u"osVersion");
        }
        return message;
    };
    EXPECT_FALSE(replyBool(service.request(init(false)), u"success"));
    // Two at once: both succeed, and the library is set up once.
    auto connection = service.waitForConnection();
    // Both messages are sent before either reply is awaited, so the two setups can overlap in the
    // service. Waiting for the first reply before sending the second would test only a repeated
    // call.
    auto first = connection.SendMessageAsync(init(true));
    auto second = connection.SendMessageAsync(init(true));
    EXPECT_TRUE(replyBool(first.get(), u"success"));
    EXPECT_TRUE(replyBool(second.get(), u"success"));
    EXPECT_TRUE(replyBool(log("Player", "started"), u"success"));
    // An unknown method of type 5 gets a reply with no keys at all, unlike type 4, where the reply
    // still carries success.
    EXPECT_TRUE(
        replyKeys(service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 5}, {u"METHOD_NAME", "other"}})))
            .empty());

    std::string calls = readFile(trace);
    size_t creations = 0;
    for (size_t at = calls.find("CreateKestrinWrapper"); at != std::string::npos;
         at = calls.find("CreateKestrinWrapper", at + 1)) {
        ++creations;
    }
    // The count covers the rejected setup as well as the two overlapping ones.
    EXPECT_EQ(creations, 1u);
    // The log's place follows from the setup message: the log folder under rootDirect, and a file
    // named after instanceName.
    std::string lines = readFile(root / "log" / "main.log");
    EXPECT_NE(lines.find("Init\tKestrin Init Over"), std::string::npos);
    EXPECT_NE(lines.find("Player\tstarted"), std::string::npos);
    EXPECT_EQ(lines.find("before init"), std::string::npos);
}

TEST_F(ServiceRequestsTest, VideoInformationAndThumbnail) {
    fs::path video = dir_ / "clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i testsrc=size=1280x720:rate=25:duration=3 -c:v "
                           "libx264 -pix_fmt yuv420p " +
                           video.string())
                              .c_str()),
              0);
    fs::path notVideo = dir_ / "notes.mp4";
    std::ofstream(notVideo) << "not a video at all";
    ServiceProcess service;
    // The height is sent as 0, which leaves the service to work it out from the width and the
    // video's proportions.
    auto info = [&](const fs::path& path, const fs::path& thumbnail, int width) {
        return service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 1},
                                            {u"videoFilePath", path.string()},
                                            {u"thumbnailPath", thumbnail.string()},
                                            {u"thumbnailWidth", width},
                                            {u"thumbnailHeight", 0}}));
    };
    auto good = info(video, dir_ / "t.jpg", 320);
    EXPECT_EQ(replyKeys(good),
              (std::vector<std::string>{"success", "videoWidth", "videoHeight", "videoDuration", "videoSize",
                                        "thumbnailWidth", "thumbnailHeight"}));
    EXPECT_EQ(replyInt(good, u"videoWidth"), 1280);
    EXPECT_EQ(replyInt(good, u"videoHeight"), 720);
    EXPECT_EQ(replyInt(good, u"videoDuration"), 3);
    // The size travels as text, unlike the other numbers in the reply.
    EXPECT_EQ(replyText(good, u"videoSize"), std::to_string(fs::file_size(video)));
    EXPECT_EQ(replyInt(good, u"thumbnailWidth"), 320);
    // 720 * 320 / 1280 = 180.
    EXPECT_EQ(replyInt(good, u"thumbnailHeight"), 180);
    // Reads the dimensions from the written image itself, so the reply's numbers are checked
    // against the file.
    EXPECT_NE(run({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                   (dir_ / "t.jpg").string()})
                  .find("320,180"),
              std::string::npos);

    auto unreadable = info(notVideo, dir_ / "u.jpg", 320);
    // A file that can't be decoded is still a success: the dimensions are 0 and the size is the
    // true 18 bytes of its text.
    EXPECT_TRUE(replyBool(unreadable, u"success"));
    EXPECT_EQ(replyInt(unreadable, u"videoWidth"), 0);
    EXPECT_EQ(replyInt(unreadable, u"thumbnailHeight"), 0);
    EXPECT_EQ(replyText(unreadable, u"videoSize"), "18");

    // A folder is refused outright, with none of the video keys in the reply.
    auto folder = info(dir_, dir_ / "f.jpg", 320);
    EXPECT_EQ(replyKeys(folder), std::vector<std::string>{"success"});
    EXPECT_FALSE(replyBool(folder, u"success"));
}

} // namespace
