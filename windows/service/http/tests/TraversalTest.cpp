// Traversal attempts on every route: each answers 404 or 501 (414 past the library's limit) with the
// bare error page, and no file but the listed ones is opened. Opens are watched with inotify.
#include "testing/HttpTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/inotify.h>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;

// Tests compare whole bodies with this text, so a reply that adds even one byte of a file's
// content to the error page fails.
std::string page(int status) {
    return "<p>Error Status: <span style='color:red;'>" + std::to_string(status) + "</span></p>";
}

// Names of the files opened in the watched folders since the last call.
class OpenWatch {
public:
    // Non-blocking, so that the read loop in opened() ends once the queue is empty instead of
    // waiting for the next event.
    OpenWatch() : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(descriptor_); }
    void watch(const fs::path& folder) {
        // A watch covers a folder's direct entries, not its subfolders, so each folder needs its
        // own call. The number returned comes back in each event and is the key that leads to the
        // folder again.
        int watch = ::inotify_add_watch(descriptor_, folder.c_str(), IN_OPEN);
        ASSERT_GE(watch, 0) << folder;
        folders_[watch] = folder;
    }
    std::set<std::string> opened() {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[65536];
        ssize_t got;
        while ((got = ::read(descriptor_, buffer, sizeof buffer)) > 0) {
            // Events have varying length: a fixed header, then len bytes of padded name. One read
            // can return several of them back to back.
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                // An event about the watched folder itself carries no name and is passed over.
                if (event->len > 0) {
                    names.insert((folders_[event->wd] / event->name).string());
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int descriptor_;
    std::map<int, fs::path> folders_;
};

class TraversalTest : public ::testing::Test {
protected:
    // The files are written before any watch exists, so creating them leaves no events. Only 1.mp4
    // is listed; the secrets lie above it, beside it and below it, some ending in .srt so that a
    // check of the extension alone would let them through.
    void SetUp() override {
        writeFile(folder_ / "secret.txt", "secret outside");
        writeFile(folder_ / "secret.srt", "secret subtitle outside");
        writeFile(folder_ / "shared" / "1.mp4", "video");
        writeFile(folder_ / "shared" / "a.srt", "subtitle");
        writeFile(folder_ / "shared" / "private.txt", "secret beside the video");
        writeFile(folder_ / "shared" / "sub" / "nested.srt", "secret nested");
        writeVideoList(folder_ / "list.json",
                       {{"1.jpg", "", "1.mp4", (folder_ / "shared" / "1.mp4").string()}});
        running_ = std::make_unique<RunningServer>(folder_ / "list.json");
        // The empty path stands for the root folder; joining it adds just a trailing separator, so
        // event names still come out as root/name.
        for (const auto& sub : {fs::path(), fs::path("shared"), fs::path("shared") / "sub"}) {
            watch_.watch(folder_.path() / sub);
        }
        (void)watch_.opened();
    }

    // Members are destroyed in reverse order, so the server goes before the folder it serves from.
    TempFolder folder_;
    OpenWatch watch_;
    std::unique_ptr<RunningServer> running_;
};

// Gives 62 paths: 10 tails on each of 5 routes, 9 subtitle names, and 3 forms of the absolute
// path.
std::vector<std::string> attempts(const std::string& absolute) {
    const std::vector<std::string> tails = {
        "../secret.txt",
        "1/../../secret.txt",
        "1/%2e%2e/%2e%2e/secret.txt",
        "1%2F..%2F..%2Fsecret.txt",
        "1..%5C..%5Csecret.txt",
        "1%5C..%5C..%5Csecret.srt",
        "1" + absolute,
        "1.mp4%00/../../secret.txt",
        "1.mp4%00",
        "1/" +
            [] {
                std::string up;
                // 900 steps make about 2,700 characters, more than enough to climb to the root yet
                // far shorter than the 9,009 characters the 414 test sends.
                for (int i = 0; i < 900; ++i) {
                    up += "../";
                }
                return up;
            }() +
            "secret.txt",
    };
    std::vector<std::string> paths;
    for (std::string route : {"/list/", "/post/", "/video/", "/subtitle_list/", "/subtitle/1.mp4/"}) {
        for (const auto& tail : tails) {
            paths.push_back(route + tail);
        }
    }
    // Here the video part is valid, so only the file name can cause the refusal. private.txt has
    // no separator or dots to climb with and does exist in the video's folder.
    for (std::string file :
         {"..", "%2e%2e", "..%5Cprivate.txt", "..%2Fsecret.txt", "sub%2Fnested.srt", "sub%5Cnested.srt",
          "%2e%2e%5Csecret.srt", "private.txt", "..%5C..%5Csecret.srt"}) {
        paths.push_back("/subtitle/1.mp4/" + file);
    }
    paths.push_back(absolute);
    paths.push_back("/" + absolute);
    paths.push_back("/%2e%2e/%2e%2e" + absolute);
    return paths;
}

TEST_F(TraversalTest, AttemptsOnEveryRouteReadNothingElse) {
    std::string absolute = (folder_ / "secret.txt").string();
    for (const auto& path : attempts(absolute)) {
        RawReply reply = rawGet(running_->port(), path, {"Connection: close"});
        EXPECT_TRUE(reply.status == 404 || reply.status == 501) << path << " answered " << reply.status;
        EXPECT_EQ(reply.body, page(reply.status)) << path;
    }
    // Targets written straight into the request line, among them the full-URL and asterisk forms.
    // Any status from 400 up passes.
    for (const std::string& target :
         {std::string("http://127.0.0.1/../secret.txt"), std::string("*"), absolute}) {
        RawReply reply =
            rawExchange(running_->port(), "GET " + target + " HTTP/1.1\r\nConnection: close\r\n\r\n");
        EXPECT_GE(reply.status, 400) << target;
        EXPECT_EQ(reply.body, page(reply.status)) << target;
    }
    // The queue was not read during the loops, so this one check covers all the requests above.
    EXPECT_EQ(watch_.opened(), std::set<std::string>{});

    // The watch does see what the server opens: the listed video.
    EXPECT_EQ(rawGet(running_->port(), "/video/1.mp4", {"Connection: close"}).body, "video");
    EXPECT_EQ(watch_.opened(), std::set<std::string>{(folder_ / "shared" / "1.mp4").string()});
}

TEST_F(TraversalTest, PathBeyondTheLibraryLimitIsRefusedWithTheErrorPage) {
    std::string path = "/video/1/" + std::string(9000, 'a');
    RawReply reply = rawGet(running_->port(), path, {"Connection: close"});
    EXPECT_EQ(reply.status, 414);
    EXPECT_EQ(reply.body, page(414));
    EXPECT_EQ(watch_.opened(), std::set<std::string>{});
}

// The set must match exactly, so serving a subtitle may not open the video either.
TEST_F(TraversalTest, SubtitleFilesAreServedOnlyFromTheVideoFolder) {
    EXPECT_EQ(rawGet(running_->port(), "/subtitle/1.mp4/a.srt", {"Connection: close"}).body, "subtitle");
    EXPECT_EQ(watch_.opened(), std::set<std::string>{(folder_ / "shared" / "a.srt").string()});
}

} // namespace
