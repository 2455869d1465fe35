// TervaloService as a process: its life around the connection, the envelope rules, and the file and
// application requests, all through the real channel.
#include "testing/ServiceProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace tervalo::service::testing;
using namespace std::chrono_literals;

namespace {

// A stand-in for the desktop's opener that records what it was asked to open. A held opener marks that
// it has started, then waits (at most 20 s) until the test lets it go, so that a request is known to be
// in the service while the test acts.
class SpyOpener {
public:
    enum class Mode { Immediate, Held };
    explicit SpyOpener(const fs::path& folder, Mode mode = Mode::Immediate)
        : script_(folder / "opener.sh"), log_(folder / "opened.txt"), started_(folder / "opener-started"),
          release_(folder / "opener-release") {
        std::ofstream script(script_);
        script << "#!/bin/sh\n";
        // The start mark is written before the loop, so waitUntilStarted proves that the service
        // has launched the script. The loop then polls for the release file: 2000 naps of 0.01 s
        // make up the 20 s limit, after which a forgotten script goes on by itself.
        if (mode == Mode::Held) {
            script << ": > '" << started_.string() << "'\n"
                   << "i=0\nwhile [ ! -e '" << release_.string() << "' ] && [ $i -lt 2000 ]; do\n"
                   << "  sleep 0.01\n  i=$((i + 1))\ndone\n";
        }
        // Only the first argument is logged, one line per call, so a path split at a space would
        // show up cut short. A held opener logs after its wait, not when it starts.
        script << "printf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
        // The script must be closed before the service runs it: its text has to be on file, and
        // Linux refuses to execute a file that is still open for writing.
        script.close();
        fs::permissions(script_, fs::perms::owner_all);
    }
    // Lets a held opener go on, also when a test ends early.
    ~SpyOpener() { release(); }
    std::string script() const { return script_.string(); }
    std::string opened() const { return readFile(log_); }
    bool waitUntilStarted() const {
        return eventually([this] { return fs::exists(started_); }, 10s);
    }
    // The file's existence is the whole signal, so releasing twice, by the test and then by the
    // destructor, does no harm.
    void release() const { std::ofstream(release_).close(); }

private:
    fs::path script_;
    fs::path log_;
    fs::path started_;
    fs::path release_;
};

class ServiceTest : public ::testing::Test {
protected:
    // Writing a name again replaces the old content, which the upgrade list tests use to put a new
    // list at the same path.
    fs::path write(const std::string& name, const std::string& content) {
        fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // dir_ refers into this object, so folder_ has to be declared, and thereby constructed, first.
    TempFolder folder_;
    const fs::path& dir_ = folder_.path();
};

TEST_F(ServiceTest, StartedOutsideItsPackageExitsAtOnce) {
    // The endpoint is served here, so the missing identity is the only thing that can keep the
    // service from connecting.
    ServiceProcess service({.withIdentity = false, .serveEndpoint = true, .environment = {}});
    EXPECT_EQ(service.waitForExit(5s), 0);
    EXPECT_EQ(service.debugOutput().find("Connected to AppService."), std::string::npos);
    EXPECT_NE(service.debugOutput().find("no package identity"), std::string::npos);
}

TEST_F(ServiceTest, NoAppListeningExitsAtOnceWithoutConnecting) {
    ServiceProcess service({.withIdentity = true, .serveEndpoint = false, .environment = {}});
    EXPECT_EQ(service.waitForExit(5s), 0);
    EXPECT_EQ(service.debugOutput().find("Connected to AppService."), std::string::npos);
}

TEST_F(ServiceTest, ExitsSoonAfterTheAppClosesTheConnection) {
    ServiceProcess service;
    ASSERT_TRUE(service.waitForConnection());
    // The debugger line follows the open's continuation, which runs just after the app sees the connection.
    for (int i = 0; i < 100 && service.debugOutput().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // The exact comparison also shows that the service wrote nothing else to the channel by then.
    EXPECT_EQ(service.debugOutput(), "Connected to AppService.\n");
    service.closeConnection();
    // The clock starts after the close, so the 3 s limit covers the exit alone. The longer wait of
    // 5 s lets a slow exit still report its code while the limit fails.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.waitForExit(5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(ServiceTest, UnknownMissingOrMistypedServiceTypesGetAnEmptyReply) {
    ServiceProcess service;
    for (const auto& message :
         {makeMessage({{u"REQUEST_SERVICE_TYPE", 7}}), makeMessage({{u"REQUEST_SERVICE_TYPE", 0}}),
          makeMessage({{u"METHOD_NAME", "deleteFile"}}),
          makeMessage({{u"REQUEST_SERVICE_TYPE", "2"}, {u"filePath", "/"}})}) {
        auto response = service.request(message);
        // replyKeys gives an empty list for a null message too, so this check is what tells an
        // empty reply from no message at all.
        ASSERT_NE(response.Message(), nullptr);
        EXPECT_TRUE(replyKeys(response).empty());
    }
}

TEST_F(ServiceTest, FileExistsTellsFilesFromFoldersAndMissingPaths) {
    ServiceProcess service;
    auto file = write("a.mp4", "x");
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {{file.string(), true}, {dir_.string(), false}, {(dir_ / "missing.mp4").string(), false}};
    // "success" says that the request was usable and "exists" carries the answer, so a folder or a
    // missing path gives success true with exists false. A path that is absent or not a text gives
    // success false and no "exists" key.
    for (const auto& c : cases) {
        auto response = service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 2}, {u"filePath", c.path}}));
        EXPECT_EQ(replyKeys(response), (std::vector<std::string>{"success", "exists"})) << c.path;
        EXPECT_TRUE(replyBool(response, u"success"));
        EXPECT_EQ(replyBool(response, u"exists"), c.exists) << c.path;
    }
    for (const auto& bad : {makeMessage({{u"REQUEST_SERVICE_TYPE", 2}}),
                            makeMessage({{u"REQUEST_SERVICE_TYPE", 2}, {u"filePath", 5}})}) {
        auto response = service.request(bad);
        EXPECT_EQ(replyKeys(response), std::vector<std::string>{"success"});
        EXPECT_FALSE(replyBool(response, u"success"));
    }
}

TEST_F(ServiceTest, UserNameComesFromTheEnvironmentOrTheLogin) {
    {
        // The two escaped bytes are one non-ASCII letter in UTF-8, so the name must survive both
        // conversions to and from hstring. The letter after them is no hex digit and so ends the
        // escape.
        ServiceProcess service({.environment = {{"USERNAME", "J\xC3\xBCrgen"}}});
        auto response = service.request(
            makeMessage({{u"REQUEST_SERVICE_TYPE", 3}, {u"METHOD_NAME", "getCurrentUserName"}}));
        EXPECT_EQ(replyKeys(response), (std::vector<std::string>{"userName", "success"}));
        EXPECT_EQ(replyText(response, u"userName"), "J\xC3\xBCrgen");
    }
    ::unsetenv("USERNAME");
    // USERNAME was removed from this process before the spawn, so the child can't inherit it. The
    // login name depends on the machine, so the test asks only for some text.
    ServiceProcess service;
    auto response =
        service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 3}, {u"METHOD_NAME", "getCurrentUserName"}}));
    EXPECT_FALSE(replyText(response, u"userName").empty());
    EXPECT_TRUE(replyBool(response, u"success"));
}

TEST_F(ServiceTest, ShellRequestsOpenOnlyExistingFiles) {
    SpyOpener opener(dir_);
    ServiceProcess service({.environment = {{"TERVALO_SHELL_OPENER", opener.script()}}});
    // The space in the name checks that the path reaches the opener as one argument. The URL below
    // does the same for ? and ;, at which a shell would cut or expand it.
    auto file = write("clip one.mp4", "x");
    auto app = [&](const char* method, const std::string& path) {
        return service.request(
            makeMessage({{u"REQUEST_SERVICE_TYPE", 3}, {u"METHOD_NAME", method}, {u"filePath", path}}));
    };
    auto url = service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 3},
                                            {u"METHOD_NAME", "openURL"},
                                            {u"url", "https://example.invalid/a?b=1;c"}}));
    EXPECT_TRUE(replyBool(url, u"success"));
    EXPECT_FALSE(replyBool(app("ShowFileInFinder", dir_.string()), u"success"));
    EXPECT_FALSE(replyBool(app("PreviewFile", (dir_ / "missing.mp4").string()), u"success"));
    EXPECT_TRUE(replyBool(app("ShowFileInFinder", file.string()), u"success"));
    EXPECT_TRUE(replyBool(app("PreviewFile", file.string()), u"success"));
    EXPECT_TRUE(replyBool(app("relaunchNewVersion", file.string()), u"success"));
    // An unknown method on an existing file gets a reply without keys, while the unknown method on
    // a missing path below gets success false, so a bad path is reported even when the method is
    // not known.
    auto unknown = app("closeTCPServer", file.string());
    EXPECT_TRUE(replyKeys(unknown).empty());
    EXPECT_FALSE(replyBool(app("somethingElse", (dir_ / "missing").string()), u"success"));
    EXPECT_TRUE(fs::exists(file));
    // Four requests succeed and four lines are expected: the URL, the folder that holds the file
    // for ShowFileInFinder, then the file itself for PreviewFile and for relaunchNewVersion. The
    // refused requests must leave no line.
    EXPECT_EQ(opener.opened(), "https://example.invalid/a?b=1;c\n" + dir_.string() + "\n" + file.string() +
                                   "\n" + file.string() + "\n");
}

TEST_F(ServiceTest, DeleteFileSaysWhetherTheFileWentAway) {
    ServiceProcess service;
    auto file = write("old.mp4", "x");
    auto locked = write("locked.mp4", "x");
    // On POSIX systems the folder's permissions decide whether a file can be unlinked, so a bare
    // unlink would remove this read-only file. The service has to look at the file's own
    // permissions to refuse.
    fs::permissions(locked, fs::perms::owner_read);
    auto del = [&](const fs::path& path) {
        return replyBool(service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 3},
                                                      {u"METHOD_NAME", "deleteFile"},
                                                      {u"filePath", path.string()}})),
                         u"success");
    };
    EXPECT_TRUE(del(file));
    EXPECT_FALSE(fs::exists(file));
    // The file is already gone, so a second delete reports false: success means that this request
    // removed it.
    EXPECT_FALSE(del(file));
    EXPECT_FALSE(del(locked));
    EXPECT_TRUE(fs::exists(locked));
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(ServiceTest, UpgradeListReaderFollowsTheListsShape) {
    ServiceProcess service;
    // The items may be an array or an object, whose entries come in key order: "b" then "a" yields
    // "1", "2". An entry that is null or lacks the path gives an empty text, so positions are
    // kept; the number 12 becomes "12", and C:/v/a.mp4 becomes C:\v\a.mp4. A trailing // note is
    // accepted. Text that is no JSON and an empty file count as an empty list, while a root array,
    // an array as an item or an object as a path fails the request.
    struct Case {
        const char* name;
        std::string content;
        bool success;
        std::vector<std::string> videoList;
    } cases[] = {
        {"empty items", R"({"items": []})", true, {}},
        {"paths and missing key",
         R"({"items": [{"videopathreal": "C:/v/a.mp4"}, {"other": 1}, null, {"videopathreal": 12}]})",
         true,
         {"C:\\v\\a.mp4", "", "", "12"}},
        {"items as object",
         R"({"items": {"b": {"videopathreal": "2"}, "a": {"videopathreal": "1"}}} // note)",
         true,
         {"1", "2"}},
        {"not json", "this is not json", true, {}},
        {"empty file", "", true, {}},
        {"root array", R"([{"videopathreal": "a"}])", false, {}},
        {"item array", R"({"items": [[1]]})", false, {}},
        {"path object", R"({"items": [{"videopathreal": {"x": 1}}]})", false, {}},
    };
    for (const auto& c : cases) {
        // All cases use one path. After a success the loop waits until the file is gone, or that
        // late removal could hit the file written for the next case.
        auto path = write("upgrade.json", c.content);
        auto response =
            service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 3},
                                         {u"METHOD_NAME", "getCompatibleUpgradeJSONFileVideoPathList"},
                                         {u"filePath", path.string()}}));
        EXPECT_EQ(replyBool(response, u"success"), c.success) << c.name;
        if (c.success) {
            EXPECT_EQ(replyKeys(response), (std::vector<std::string>{"videoList", "success"})) << c.name;
            EXPECT_EQ(replyTextArray(response, u"videoList"), c.videoList) << c.name;
            // The file goes once the reply has been sent, just after the app has it.
            EXPECT_TRUE(eventually([&] { return !fs::exists(path); })) << c.name;
        } else {
            // A failed request has delivered nothing, so it must leave the file in place.
            EXPECT_EQ(replyKeys(response), std::vector<std::string>{"success"}) << c.name;
            EXPECT_TRUE(fs::exists(path)) << c.name;
        }
    }
}

TEST_F(ServiceTest, ASlowRequestDoesNotHoldBackAnother) {
    SpyOpener slowOpener(dir_, SpyOpener::Mode::Held);
    ServiceProcess service({.environment = {{"TERVALO_SHELL_OPENER", slowOpener.script()}}});
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    // Sent on the connection itself because ServiceProcess::request blocks until the reply, and
    // this one can't come before the opener is released.
    auto slow = connection.SendMessageAsync(makeMessage(
        {{u"REQUEST_SERVICE_TYPE", 3}, {u"METHOD_NAME", "openURL"}, {u"url", "https://example.invalid/"}}));
    ASSERT_TRUE(slowOpener.waitUntilStarted());
    auto quick = connection.SendMessageAsync(makeMessage({{u"REQUEST_SERVICE_TYPE", 2}, {u"filePath", "/"}}));
    EXPECT_TRUE(replyBool(quick.get(), u"success"));
    // Checked before the release: a slow request that is still pending after the quick reply
    // proves that the two overlapped.
    EXPECT_EQ(slow.Status(), winrt::Windows::Foundation::AsyncStatus::Started);
    slowOpener.release();
    EXPECT_TRUE(replyBool(slow.get(), u"success"));
}

TEST_F(ServiceTest, AppClosingMidRequestStillLetsTheServiceExit) {
    SpyOpener slowOpener(dir_, SpyOpener::Mode::Held);
    ServiceProcess service({.environment = {{"TERVALO_SHELL_OPENER", slowOpener.script()}}});
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    auto inFlight = connection.SendMessageAsync(makeMessage(
        {{u"REQUEST_SERVICE_TYPE", 3}, {u"METHOD_NAME", "openURL"}, {u"url", "https://example.invalid/"}}));
    ASSERT_TRUE(slowOpener.waitUntilStarted()); // the request is in the service's hands
    // The close has to come while the opener is still held, so that the request is unanswered at
    // that moment. Releasing it afterwards keeps the script from waiting out its 20 s.
    service.closeConnection();
    slowOpener.release();
    // get() must return here rather than hang: a request cut off by the close ends with a status
    // other than Success.
    EXPECT_NE(inFlight.get().Status(),
              winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus::Success);
    EXPECT_EQ(service.waitForExit(5s), 0);
}

} // namespace

namespace {

std::string withNul(const std::string& before, const std::string& after) {
    // The NUL is added as a counted string, since a literal "\0" converted to std::string would
    // end at once and add nothing.
    return before + std::string(1, '\0') + after;
}

// A path with a NUL names no file: every file function would act on the part before it.
TEST_F(ServiceTest, PathsHoldingANulAreRefusedAndTouchNothing) {
    ServiceProcess service;
    auto real = write("real", "x");
    // The part before the NUL names a file that exists, so a function that stopped there would
    // find, open or delete it. The last check of the test shows that it survived.
    std::string cut = withNul(real.string(), ".json");
    auto exists = service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 2}, {u"filePath", cut}}));
    EXPECT_EQ(replyKeys(exists), std::vector<std::string>{"success"});
    EXPECT_FALSE(replyBool(exists, u"success"));
    for (const char* method : {"deleteFile", "PreviewFile", "getCompatibleUpgradeJSONFileVideoPathList"}) {
        auto reply = service.request(
            makeMessage({{u"REQUEST_SERVICE_TYPE", 3}, {u"METHOD_NAME", method}, {u"filePath", cut}}));
        EXPECT_FALSE(replyBool(reply, u"success")) << method;
    }
    auto video = service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 1},
                                              {u"videoFilePath", cut},
                                              {u"thumbnailPath", (dir_ / "t.jpg").string()},
                                              {u"thumbnailWidth", 160},
                                              {u"thumbnailHeight", 0}}));
    // A refused path gives success alone. A readable file that is no video gets success true with
    // sizes of zero instead, so the two outcomes can be told apart.
    EXPECT_EQ(replyKeys(video), std::vector<std::string>{"success"});
    EXPECT_FALSE(replyBool(video, u"success"));
    EXPECT_TRUE(fs::exists(real));
}

TEST_F(ServiceTest, UpgradeListValuesHoldingANulArriveWhole) {
    ServiceProcess service;
    auto path = write("upgrade.json", R"({"items": [{"videopathreal": "C:/v/a\u0000.mp4"}]})");
    auto reply = service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 3},
                                              {u"METHOD_NAME", "getCompatibleUpgradeJSONFileVideoPathList"},
                                              {u"filePath", path.string()}}));
    EXPECT_TRUE(replyBool(reply, u"success"));
    EXPECT_EQ(replyTextArray(reply, u"videoList"), std::vector<std::string>{withNul("C:\\v\\a", ".mp4")});
}

// Asks for the upgrade list at path.
auto askUpgradeList(const AppServiceConnection& connection, const fs::path& path) {
    // Hands back the pending operation without waiting for it, so that a caller can have several
    // requests under way.
    return connection.SendMessageAsync(
        makeMessage({{u"REQUEST_SERVICE_TYPE", 3},
                     {u"METHOD_NAME", "getCompatibleUpgradeJSONFileVideoPathList"},
                     {u"filePath", path.string()}}));
}

// The list exists only in its file, which goes once a reply has carried it: requests that overlap, or one
// sent the moment the previous reply arrived, get it once between them.
TEST_F(ServiceTest, UpgradeListReachesTheAppOnceWhenAsked) {
    ServiceProcess service;
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    auto ask = [&](const fs::path& path) { return askUpgradeList(connection, path); };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto path = write("upgrade.json", R"({"items": [{"videopathreal": "C:/v/a.mp4"}]})");
        // decltype only names the operation's type; the call inside it is not made and sends no
        // request.
        std::vector<decltype(ask(path))> overlapping;
        for (int i = 0; i < 8; ++i) {
            overlapping.push_back(ask(path));
        }
        int delivered = 0;
        for (auto& request : overlapping) {
            auto response = request.get();
            ASSERT_EQ(response.Status(),
                      winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus::Success);
            if (replyBool(response, u"success")) {
                ++delivered;
                EXPECT_EQ(replyTextArray(response, u"videoList"), std::vector<std::string>{"C:\\v\\a.mp4"});
            }
        }
        // Of the eight overlapping requests one carries the list, and the other seven must answer
        // success false because the file has been claimed or is gone.
        EXPECT_EQ(delivered, 1);

        // All eight replies are in by now, so no earlier request can still take or remove this
        // second list.
        path = write("upgrade.json", R"({"items": [{"videopathreal": "C:/v/b.mp4"}]})");
        EXPECT_TRUE(replyBool(ask(path).get(), u"success"));
        // Sent as soon as the reply before it arrived, when the removal may still be under way. It
        // must wait for that outcome and not deliver the list again, so the file's absence can
        // then be checked without polling.
        EXPECT_FALSE(replyBool(ask(path).get(), u"success"));
        EXPECT_FALSE(fs::exists(path));
    }
}

// A list too large for one reply can't reach the app; the file is then its only copy and stays.
TEST_F(ServiceTest, UpgradeListIsKeptWhenItsReplyCannotBeSent) {
    ServiceProcess service;
    std::string items;
    // A hundred items of 100,000 characters make a list of about ten million characters, too much
    // for one reply.
    const std::string longPath(100000, 'v');
    for (int i = 0; i < 100; ++i) {
        items += std::string(i == 0 ? "" : ",") + "{\"videopathreal\": \"" + longPath + "\"}";
    }
    auto path = write("upgrade.json", "{\"items\": [" + items + "]}");
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    auto response = askUpgradeList(connection, path).get();
    EXPECT_EQ(response.Status(),
              winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus::MessageSizeTooLarge);
    // A second request for the list waits until the first reply's fate is settled, then finds the file.
    auto again = askUpgradeList(connection, path).get();
    // The same status as before, rather than a reply with success false, shows that the file was
    // found and read again.
    EXPECT_EQ(again.Status(),
              winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus::MessageSizeTooLarge);
    EXPECT_TRUE(fs::exists(path));
}

// A pipe or a device at a path is not read: it would block the request (or the helper) indefinitely.
TEST_F(ServiceTest, OnlyRegularFilesAreReadAndOthersFailAtOnce) {
    // The helper's time-out of 20 s lies far above the 5 s limit checked below, so a request that
    // failed only by timing out would break the test.
    ServiceProcess service({.environment = {{"TERVALO_THUMBNAILER_TIMEOUT_MS", "20000"}}});
    // Opening a pipe that has no writer blocks the reader, and /dev/zero never ends. The .mp4 name
    // keeps the extension from being the reason for the refusal.
    fs::path fifo = dir_ / "clip.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto start = std::chrono::steady_clock::now();
    for (const std::string& video : {fifo.string(), std::string("/dev/zero")}) {
        auto reply = service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 1},
                                                  {u"videoFilePath", video},
                                                  {u"thumbnailPath", (dir_ / "t.jpg").string()},
                                                  {u"thumbnailWidth", 160},
                                                  {u"thumbnailHeight", 0}}));
        EXPECT_EQ(replyKeys(reply), std::vector<std::string>{"success"}) << video;
        EXPECT_FALSE(replyBool(reply, u"success")) << video;
    }
    auto list = service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 3},
                                             {u"METHOD_NAME", "getCompatibleUpgradeJSONFileVideoPathList"},
                                             {u"filePath", fifo.string()}}));
    EXPECT_FALSE(replyBool(list, u"success"));
    // The limit covers all three requests together, both videos and the list.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(fs::exists(fifo));
}

} // namespace

namespace {

ValueSet videoRequest(const fs::path& video, const fs::path& thumbnail) {
    return makeMessage({{u"REQUEST_SERVICE_TYPE", 1},
                        {u"videoFilePath", video.string()},
                        {u"thumbnailPath", thumbnail.string()},
                        {u"thumbnailWidth", 160},
                        {u"thumbnailHeight", 0}});
}

// Helpers that never answer (the test helper's "fault-hang"), as on a disk that stopped responding.
const std::map<std::string, std::string> kHangingHelpers = {
    {"TERVALO_THUMBNAILER", TERVALO_FAULTY_THUMBNAILER}, {"TERVALO_THUMBNAILER_TIMEOUT_MS", "60000"}};

// True once a helper holds each video's request: a hanging helper marks it with "<video>.hung". A loaded
// machine may take seconds to start two dozen helpers.
bool helpersHang(const std::vector<fs::path>& videos) {
    return eventually(
        [&] {
            // An empty list of videos would count as true at once, so callers pass at least one.
            // The 30 s are for all the helpers together, not for each.
            return std::all_of(videos.begin(), videos.end(),
                               [](const fs::path& video) { return fs::exists(video.string() + ".hung"); });
        },
        30s);
}

TEST_F(ServiceTest, StuckVideoRequestsHoldUpNoOtherRequest) {
    ServiceProcess service({.environment = kHangingHelpers});
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    std::vector<winrt::Windows::Foundation::IAsyncOperation<AppServiceResponse>> stuck;
    std::vector<fs::path> videos;
    for (int i = 0; i < 24; ++i) {
        // The files are empty: the "fault-hang" in the name is what makes the test helper hang.
        // Each name is unique, so each request gets its own ".hung" mark.
        videos.push_back(write("fault-hang-" + std::to_string(i) + ".mp4", ""));
        stuck.push_back(connection.SendMessageAsync(videoRequest(videos.back(), dir_ / "stuck.jpg")));
    }
    // Waiting here keeps the start of 24 helpers out of the time measured below and makes sure
    // that all of them are stuck before the other requests go out.
    ASSERT_TRUE(helpersHang(videos));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(replyBool(service.request(makeMessage({{u"REQUEST_SERVICE_TYPE", 2}, {u"filePath", "/"}})),
                          u"success"));
    // Not a video: the helper fails it at once, and the reply says so with zeros.
    auto plain = service.request(videoRequest(write("plain.mp4", "not a video"), dir_ / "plain.jpg"));
    EXPECT_TRUE(replyBool(plain, u"success"));
    EXPECT_EQ(replyInt(plain, u"videoWidth"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // No stuck request may have ended, or the quick replies could have come through a slot that it
    // freed. The helpers' 60 s time-out is far off. When the test ends, the service must still
    // exit within the destructor's 15 s with all 24 pending.
    for (const auto& request : stuck) {
        EXPECT_EQ(request.Status(), winrt::Windows::Foundation::AsyncStatus::Started);
    }
}

// Closing ends the helper work still waiting; the service is gone within about a second, as when idle.
TEST_F(ServiceTest, AppClosingWithAStuckVideoRequestExitsAtOnce) {
    ServiceProcess service({.environment = kHangingHelpers});
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    auto video = write("fault-hang.mp4", "");
    auto stuck = connection.SendMessageAsync(videoRequest(video, dir_ / "t.jpg"));
    // Without this wait the close could arrive before a helper holds the request, and the test
    // would measure an idle exit.
    ASSERT_TRUE(helpersHang({video}));
    service.closeConnection();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(service.waitForExit(10s), 0);
    // The helper's own time-out is 60 s, so leaving within 2.5 s means that the service did not
    // wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_NE(stuck.get().Status(),
              winrt::Windows::ApplicationModel::AppService::AppServiceResponseStatus::Success);
}

// Stopped by the user or the system: the same teardown as a closed connection, and exit code 0.
TEST_F(ServiceTest, StopSignalEndsTheServiceLikeAClose) {
    ServiceProcess service({.environment = kHangingHelpers});
    auto connection = service.waitForConnection();
    ASSERT_TRUE(connection);
    // Atomic because the handler sets it on the connection's thread while the test polls it from
    // its own.
    std::atomic<bool> closed = false;
    connection.ServiceClosed([&closed](auto&&...) { closed = true; });
    auto video = write("fault-hang.mp4", "");
    auto stuck = connection.SendMessageAsync(videoRequest(video, dir_ / "t.jpg"));
    ASSERT_TRUE(helpersHang({video}));
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    // Exit code 0 shows that the service handles SIGTERM, since the default action would end the
    // process by the signal and not by an exit.
    EXPECT_EQ(service.waitForExit(15s), 0);
    // The stuck request ends too: with the failure reply, or with the connection. This side reads the
    // connection's end on its own thread, which may come a moment after the process has gone.
    EXPECT_TRUE(
        eventually([&] { return stuck.Status() != winrt::Windows::Foundation::AsyncStatus::Started; }, 10s));
    EXPECT_TRUE(eventually([&] { return closed.load(); }, 10s));
}

} // namespace
