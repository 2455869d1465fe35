// "OrvelHttpServer" for a test bundle in Node.js with the real service: the list written with its exact
// bytes and served at /list, a video fetched by the list's name with curl and ffprobe, the port checks, and
// a datagram sent to a listener of the test on 127.0.0.1.
#include "RNOrvelHttpServer/ReactPackageProvider.h"

#include "reactnative/JSValueJson.h"
#include "testing/ModuleTesting.h"
#include "testing/ServiceProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>

namespace {

using namespace tervalo::modules::testing;
using tervalo::testing::LoopbackSocket;
using winrt::Microsoft::ReactNative::JSValueObject;
using winrt::Microsoft::ReactNative::ToJsonText;

const char* const kBundle =
    TERVALO_SOURCE_DIR "/windows/modules/RNOrvelHttpServer/tests/bundles/HttpServerTest.js";

// Runs one scenario of the bundle against a service process and returns the script's report. The
// run is declared before the service because the connection callback holds a reference to it; the
// service is destroyed first. If either fails to start, a plain text comes back, which the
// callers' check for an object rejects and prints.
JSValue runScenario(const std::string& scenario, JSValue parameters) {
    ScriptRun run({std::make_shared<winrt::RNOrvelHttpServer::ReactPackageProvider>()}, kBundle, scenario,
                  std::move(parameters));
    tervalo::service::testing::ServiceProcess service(
        {}, [&run](const AppServiceConnection& connection) { run.StoreConnection(connection); });
    // The script starts only once the service has connected, because the module rejects calls made
    // without a connection. When the wait fails, Start is not called at all.
    if (!service.waitForConnection() || !run.Start()) {
        return JSValue("the service or the script did not start");
    }
    return run.WaitForReport();
}

TEST(OrvelHttpServerScriptTest, SharesTheListAndAVideoWithRealClients) {
    ::setenv("LC_ALL", "C", 1); // the golden bytes hold "." as the decimal separator
    AppDataRoot data;
    std::string shared = data.Root() + "/shared";
    std::filesystem::create_directories(shared);
    std::string video = shared + "/7.mp4";
    ASSERT_TRUE(tervalo::testing::makeTestVideo(video));
    // The script's report must return exactly this text as the poster, which shows that the file's
    // content was served and not just its name.
    tervalo::testing::writeFile(shared + "/7.jpg", "poster bytes");
    tervalo::testing::writeFile(shared + "/7.srt", "1\n");
    int port = tervalo::testing::freeLoopbackPort();

    JSValue r =
        runScenario("http", JSValueObject{{"port", port}, {"video", video}, {"poster", shared + "/7.jpg"}});
    // A failure inside the script is checked first so that its own message is printed. A report
    // that is no object at all is caught by the next assertion.
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();
    ASSERT_TRUE(r.TryGetObject()) << ToJsonText(r);

    // Numbers cross the bridge as the script prints them: 1e15 as a whole number, NaN as null.
    const std::string expected = "{\r\n"
                                 "  \"number\": \"2\",\r\n"
                                 "  \"items\": [\r\n"
                                 "    {\r\n"
                                 "      \"index\": \"0\",\r\n"
                                 "      \"length\": \"1.5\",\r\n"
                                 "      \"poster\": \"null\",\r\n"
                                 "      \"posterpath\": \"7.jpg\",\r\n"
                                 "      \"posterpathreal\": \"" +
                                 shared +
                                 "/7.jpg\",\r\n"
                                 "      \"size\": \"1048576\",\r\n"
                                 "      \"video\": \"\",\r\n"
                                 "      \"videopath\": \"7.mp4\",\r\n"
                                 "      \"videopathreal\": \"" +
                                 video +
                                 "\"\r\n"
                                 "    },\r\n"
                                 "    {\r\n"
                                 "      \"index\": \"1E-05\",\r\n"
                                 "      \"length\": \"1000000000000000\",\r\n"
                                 "      \"poster\": \"null\",\r\n"
                                 "      \"posterpath\": \"\",\r\n"
                                 "      \"posterpathreal\": \"true\",\r\n"
                                 "      \"size\": \"C:\\\\v\\\\b.mp4\",\r\n"
                                 "      \"video\": \"caf\xc3\xa9 \\\"8\\\"\",\r\n"
                                 "      \"videopath\": \"8.mp4\",\r\n"
                                 "      \"videopathreal\": \"C:\\\\v\\\\b.mp4\"\r\n"
                                 "    }\r\n"
                                 "  ]\r\n"
                                 "}";
    std::string file =
        tervalo::testing::readFile(data.LocalFolder() + "/defaultUser/Video/VideoListInfo.json");
    // The same conversion gives "1E-05" for a fraction but all sixteen digits for 1e15, since that
    // value arrives as a whole number. As a floating-point value it would have become "1E+15".
    EXPECT_EQ(file, expected);
    std::string served = expected;
    // Erasing one character at the match removes the carriage return and keeps the line feed. Each
    // pass removes one pair, so the search ends when none is left.
    for (size_t at; (at = served.find("\r\n")) != std::string::npos;) {
        served.erase(at, 1);
    }
    EXPECT_EQ(r["list"].AsString(), served) << "/list sends the file with LF line ends";

    // From here the expectations follow the server's life: the port is free, the list and formats
    // load, the server starts and takes the port, and closing it succeeds once.
    EXPECT_EQ(ToJsonText(r["freeBefore"]), R"({"resolved":true})");
    EXPECT_EQ(ToJsonText(r["load"]), R"({"resolved":null})");
    EXPECT_EQ(ToJsonText(r["formats"]), R"({"resolved":null})");
    EXPECT_EQ(ToJsonText(r["start"]), R"({"resolved":true})");
    EXPECT_EQ(ToJsonText(r["running"]), R"({"resolved":true})");
    EXPECT_EQ(ToJsonText(r["freeWhileRunning"]), R"({"resolved":false})");
    EXPECT_EQ(r["poster"].AsString(), "poster bytes");
    EXPECT_EQ(r["subtitles"].AsString(), R"(["7.srt"])");
    // Width and height of the test video as read through the server; the line feed at the end is
    // part of the probe's output.
    EXPECT_EQ(r["probe"].AsString(), "320,240\n");
    EXPECT_EQ(ToJsonText(r["close"]), R"({"resolved":true})");
    // With nothing left to close, the second call resolves false and does not reject.
    EXPECT_EQ(ToJsonText(r["closeAgain"]), R"({"resolved":false})");
    EXPECT_EQ(ToJsonText(r["runningAfter"]), R"({"resolved":false})");
    EXPECT_EQ(ToJsonText(r["emptyAddress"]), R"({"resolved":false})");
}

TEST(OrvelHttpServerScriptTest, BroadcastSocketSendsToAListenerOnLoopback) {
    AppDataRoot data;
    // Stays open for the whole test, so its port is the one the script must find busy, and also
    // the target of the datagram.
    LoopbackSocket listener(SOCK_DGRAM);
    // A datagram port that was free a moment ago: the probe is closed before the script checks it.
    int freePort = LoopbackSocket(SOCK_DGRAM).port;
    JSValue r = runScenario("udp", JSValueObject{{"listenerPort", listener.port}, {"freePort", freePort}});
    ASSERT_FALSE(r["fatal"].TryGetString()) << r["fatal"].AsString();
    ASSERT_TRUE(r.TryGetObject()) << ToJsonText(r);

    // -1 means that there is no socket. The first socket started gets the number 0, so 0 must not
    // be read as a failure.
    EXPECT_EQ(ToJsonText(r["numBefore"]), R"({"resolved":-1})");
    EXPECT_EQ(ToJsonText(r["busy"]), R"({"resolved":false})");
    EXPECT_EQ(ToJsonText(r["free"]), R"({"resolved":true})");
    EXPECT_EQ(ToJsonText(r["start"]), R"({"resolved":0})");
    EXPECT_EQ(ToJsonText(r["running"]), R"({"resolved":true})");
    EXPECT_EQ(ToJsonText(r["num"]), R"({"resolved":0})");
    EXPECT_EQ(ToJsonText(r["send"]), R"({"resolved":true})");
    char buffer[64];
    ssize_t n = ::recv(listener.fd, buffer, sizeof buffer, 0);
    // The received bytes have no terminating zero, so the length comes from recv. An error returns
    // -1, which would turn into a huge size if it were cast; it is compared as an empty text
    // instead and fails.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "tervalo:8080");
    EXPECT_EQ(ToJsonText(r["close"]), R"({"resolved":true})");
    EXPECT_EQ(ToJsonText(r["closeAgain"]), R"({"resolved":false})");
    // Sending on a closed socket resolves false, whereas starting one on the refused port rejects
    // with a code and a message.
    EXPECT_EQ(ToJsonText(r["sendAfterClose"]), R"({"resolved":false})");
    EXPECT_EQ(ToJsonText(r["runningAfter"]), R"({"resolved":false})");
    EXPECT_EQ(ToJsonText(r["refusedPort"]),
              R"({"rejected":{"code":"StartUDPSocketFailed","message":"start UDP socket failed"}})");
    // The machine's own interfaces decide the list; either outcome has its fixed form.
    const auto& addresses = r["addresses"];
    // An array of addresses is accepted whatever it holds, even with no further check of its
    // entries; only the other outcome has a text to compare.
    if (addresses["resolved"].TryGetArray() == nullptr) {
        EXPECT_EQ(ToJsonText(addresses),
                  R"({"rejected":{"code":"-1","message":"getSocketUDPBroadcastAddressest failed"}})");
    }
}

} // namespace
