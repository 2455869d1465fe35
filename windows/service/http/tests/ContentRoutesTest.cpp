// The content routes over HTTP: the video list, posters, video bytes in every range form a player
// sends, multipart replies, refused ranges, subtitle listing and subtitle files.
#include "testing/HttpTestSupport.h"

#include <json/json.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;

// The error tests compare bodies with this text byte for byte, so a change to the markup of the
// served page has to be made here as well.
std::string page(int status) {
    return "<p>Error Status: <span style='color:red;'>" + std::to_string(status) + "</span></p>";
}

class ContentRoutesTest : public ::testing::Test {
protected:
    // The list is written after the files it names, and the server starts last, when everything it
    // will read is in place. Video 12 is the complete item. The others each lack something: 11 has
    // no poster path, 3 has a missing poster and a folder as its video, 4 has an empty video, and
    // 5 lies in a folder that is never created.
    void SetUp() override {
        writeFile(folder_ / "v" / "12.mp4", video_);
        // The upper-case extension shows that subtitle formats match whatever the case: the
        // listing test expects this name in the reply.
        writeFile(folder_ / "v" / "a.SRT", "subtitle a");
        writeFile(folder_ / "v" / "b.ass", "subtitle b");
        writeFile(folder_ / "v" / "c.txt", "not a subtitle");
        // A folder with a subtitle's name: the listing goes by name and includes it, while a
        // request for it as a file gets 404.
        fs::create_directories(folder_ / "v" / "d.srt");
        writeFile(folder_ / "p" / "12.jpg", "\xFF\xD8 poster");
        writeFile(folder_ / "w" / "11.mp4", "eleven");
        writeFile(folder_ / "w" / "empty.mp4", "");
        writeVideoList(
            folder_ / "list.json",
            {{"a/12.jpg", (folder_ / "p" / "12.jpg").string(), "a/12.mp4",
              (folder_ / "v" / "12.mp4").string()},
             {"b/11.jpg", "", "b/11.mp4", (folder_ / "w" / "11.mp4").string()},
             {"3.jpg", (folder_ / "p" / "missing.jpg").string(), "3.mp4", (folder_ / "v").string()},
             {"4.jpg", "", "4.mp4", (folder_ / "w" / "empty.mp4").string()},
             {"5.jpg", "", "5.mp4", (folder_ / "gone" / "5.mp4").string()}});
        running_ = std::make_unique<RunningServer>(folder_ / "list.json");
    }
    // Takes the headers by value because it adds one. With Connection: close each call is a single
    // exchange, so no test that uses it depends on a connection kept from an earlier request.
    RawReply get(const std::string& path, std::vector<std::string> headers = {}) {
        headers.push_back("Connection: close");
        return rawGet(running_->port(), path, headers);
    }
    // Leaves the Connection field out, so that the reply shows what the server answers when the
    // client does not ask for a close.
    RawReply getKeepingConnection(const std::string& path, const std::vector<std::string>& headers = {}) {
        return rawGet(running_->port(), path, headers);
    }

    TempFolder folder_;
    std::string video_ = patternBytes(1000);
    // Declared last and therefore destroyed first: the server is gone before the folder it serves
    // from.
    std::unique_ptr<RunningServer> running_;
};

// A request without Range is still answered 206, with a Content-Range that spans the file: 1000
// bytes give offsets 0 to 999. An empty video is the exception, see EmptyVideoHasNoRangeToServe.
TEST_F(ContentRoutesTest, VideoWithoutRangeIsTheWholeFileAsOneRange) {
    RawReply reply = getKeepingConnection("/video/12.mp4");
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.header("Content-Range"), "bytes 0-999/1000");
    EXPECT_EQ(reply.header("Content-Length"), "1000");
    EXPECT_EQ(reply.header("Connection"), "Keep-Alive");
    EXPECT_EQ(reply.headerCount("Connection"), 1u);
    EXPECT_EQ(reply.header("Content-Transfer-Encoding"), "binary");
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(reply.body, video_);
}

TEST_F(ContentRoutesTest, VideoRangeFromAnOffsetToTheEnd) {
    RawReply reply = get("/video/12.mp4", {"Range: bytes=100-"});
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.header("Content-Range"), "bytes 100-999/1000");
    EXPECT_EQ(reply.header("Content-Length"), "900");
    // Content-Transfer-Encoding belongs to the reply for a request without Range; a reply to a
    // requested range must not carry it.
    EXPECT_FALSE(reply.header("Content-Transfer-Encoding"));
    EXPECT_EQ(reply.body, video_.substr(100));
}

// A range without a first offset counts from the end: the last 100 of 1000 bytes start at 1000 -
// 100 = 900.
TEST_F(ContentRoutesTest, VideoRangeOfTheLastBytes) {
    RawReply reply = get("/video/12.mp4", {"Range: bytes=-100"});
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.header("Content-Range"), "bytes 900-999/1000");
    EXPECT_EQ(reply.body, video_.substr(900));
}

// Only the start decides whether a range can be served. 990 lies inside the file, so the end of
// 5000 is lowered to 999 and ten bytes are sent.
TEST_F(ContentRoutesTest, VideoRangeEndingBeyondTheFileIsCutToIt) {
    RawReply reply = get("/video/12.mp4", {"Range: bytes=990-5000"});
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.header("Content-Range"), "bytes 990-999/1000");
    EXPECT_EQ(reply.body, video_.substr(990));
}

TEST_F(ContentRoutesTest, MultipleRangesServeEveryRange) {
    // The field mixes a comma with a space, a comma without one and an open end, which must become
    // 990-999 in the last part.
    RawReply reply = get("/video/12.mp4", {"Range: bytes=0-9, 500-509,990-"});
    ASSERT_EQ(reply.status, 206);
    std::string type = reply.header("Content-Type").value_or("");
    const std::string prefix = "multipart/byteranges; boundary=";
    // rfind from position 0 can match only at the start, so this tests for a prefix. It has to be
    // an ASSERT, because substr below throws if the type is shorter than the prefix.
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    // The server chooses the boundary, so the expected body can only be built once it has been
    // read from the reply.
    std::string boundary = type.substr(prefix.size());
    std::string expected;
    const std::vector<std::pair<int, int>> ranges = {{0, 9}, {500, 509}, {990, 999}};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        auto [first, last] = ranges[i];
        // The line break before a delimiter belongs to the delimiter and not to the part before
        // it, which is why the first part has none. Both ends of a range are included: 500 to 509
        // is 509 - 500 + 1 = 10 bytes.
        expected +=
            std::string(i == 0 ? "" : "\r\n") + "--" + boundary +
            "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " + std::to_string(first) +
            "-" + std::to_string(last) + "/1000\r\n\r\n" +
            video_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
    }
    expected += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(reply.body, expected);
    // The length covers the delimiters and part headers too, not just the 30 bytes of video.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(expected.size()));
}

struct RefusedRange {
    const char* name;
    std::string range;
    // Whether the reply must state the file size in Content-Range. Where this is false the test
    // checks nothing about that header, not even that it is absent.
    bool withContentRange;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusedRange. Without it a failure would print the parameter as raw bytes.
void PrintTo(const RefusedRange& c, std::ostream* out) {
    *out << c.range;
}

// Through the fixture each refused range gets its own folder and server, so no case can be
// influenced by the one before.
class RefusedRangeTest : public ContentRoutesTest, public ::testing::WithParamInterface<RefusedRange> {};

TEST_P(RefusedRangeTest, AnswersRangeNotSatisfiableWithTheErrorPage) {
    const RefusedRange& c = GetParam();
    RawReply reply = get("/video/12.mp4", {"Range: " + c.range});
    EXPECT_EQ(reply.status, 416);
    EXPECT_EQ(reply.body, page(416));
    EXPECT_EQ(reply.header("Content-Type"), "text/html");
    // The length is that of the page: the refused range must not cut the error body as it would
    // cut a video.
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(page(416).size()));
    if (c.withContentRange) {
        // The asterisk stands where the range would be, so the client learns the size of 1000 and
        // can ask again with offsets that fit.
        EXPECT_EQ(reply.header("Content-Range"), "bytes */1000");
    }
}

// Builds 0-1,10-11 and so on up to 160-161. The ranges are in order, do not overlap and lie inside
// the 1000 bytes, so their number is the only reason left to refuse them.
std::string seventeenRanges() {
    std::string range = "bytes=";
    for (int i = 0; i < 17; ++i) {
        range += (i ? "," : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1);
    }
    return range;
}

// The last offset of the file is 999, so 1000- is the nearest start that cannot be served.
// 0-100,50-150 share the bytes 50 to 100, and 0-0,0-0 share a single one. -0 asks for the last
// zero bytes.
INSTANTIATE_TEST_SUITE_P(Ranges, RefusedRangeTest,
                         ::testing::Values(RefusedRange{"StartAtTheEnd", "bytes=1000-", true},
                                           RefusedRange{"StartFarBeyondTheEnd", "bytes=2000000000-", true},
                                           RefusedRange{"StartBeyondTheEndWithLast", "bytes=1500-1600", true},
                                           RefusedRange{"Overlapping", "bytes=0-100,50-150", true},
                                           RefusedRange{"SameRangeAgain", "bytes=0-0,0-0", true},
                                           RefusedRange{"MoreThanSixteen", seventeenRanges(), true},
                                           RefusedRange{"ZeroSuffix", "bytes=-0", true},
                                           RefusedRange{"NoBound", "bytes=-", true},
                                           RefusedRange{"Unparsable", "bytes=abc", false},
                                           RefusedRange{"FirstAfterLast", "bytes=9-1", false},
                                           RefusedRange{"OtherUnit", "items=0-1", false}),
                         [](const ::testing::TestParamInfo<RefusedRange>& info) {
                             // The result becomes part of the test's name, so the names in the
                             // list must be unique and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The server parses the Range field itself, before the path check as the library did: a field that does
// not parse is answered 416 whatever the path, and of two fields the first counts.
TEST_F(ContentRoutesTest, RangeFieldIsReadBeforeThePathAndTheFirstOfTwoCounts) {
    struct Case {
        std::string path;
        std::vector<std::string> headers;
        int status;
        std::string body;
    };
    // The two /foo cases show the order of the checks: with a valid range the unknown path decides
    // and gives 501, with an invalid one the answer is 416 before the path counts. The lower-case
    // field shows that the case of its name does not matter. The last two cases differ only in
    // which field comes first.
    const std::vector<Case> cases = {
        {"/foo", {"Range: bytes=abc"}, 416, page(416)},
        {"/foo", {"Range: bytes=0-1"}, 501, page(501)},
        {"/list/extra", {"Range: bytes=9-1"}, 416, page(416)},
        {"/video/12.mp4", {"range: bytes=10-19"}, 206, video_.substr(10, 10)},
        {"/video/12.mp4", {"Range: bytes=abc", "Range: bytes=0-1"}, 416, page(416)},
        {"/video/12.mp4", {"Range: bytes=0-1", "Range: bytes=abc"}, 206, video_.substr(0, 2)},
    };
    for (const auto& c : cases) {
        RawReply reply = get(c.path, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.headers.front();
        EXPECT_EQ(reply.body, c.body) << c.path << " " << c.headers.front();
    }
}

TEST_F(ContentRoutesTest, HeadOfAVideoGivesItsHeadersOnly) {
    RawReply reply = rawExchange(running_->port(),
                                 "HEAD /video/12.mp4 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true);
    EXPECT_EQ(reply.status, 206);
    // The length is what a GET would send, although no body follows; a client that waited for 1000
    // bytes here would wait in vain.
    EXPECT_EQ(reply.header("Content-Length"), "1000");
    EXPECT_EQ(reply.header("Content-Range"), "bytes 0-999/1000");
    EXPECT_EQ(reply.body, "");
}

// Covers both ways a connection ends: the client asks for it, or the library reaches its limit of
// requests. In both the reply must hold one Connection header, not a Keep-Alive beside a close.
TEST_F(ContentRoutesTest, ClosingReplyHasOneConnectionHeader) {
    RawReply asked = get("/video/12.mp4");
    EXPECT_EQ(asked.headerCount("Connection"), 1u);
    EXPECT_EQ(asked.header("Connection"), "close");
    RawConnection connection(running_->port());
    for (int request = 1; request <= 5; ++request) { // the library closes after the fifth
        ASSERT_TRUE(connection.send("GET /video/12.mp4 HTTP/1.1\r\nHost: x\r\n\r\n"));
        RawReply reply = connection.read();
        EXPECT_EQ(reply.headerCount("Connection"), 1u) << request;
        // The fifth reply has to announce the close, or the client would send its next request on
        // a connection that is about to end.
        EXPECT_EQ(reply.header("Connection"), request < 5 ? "Keep-Alive" : "close") << request;
        EXPECT_EQ(reply.body, video_) << request;
    }
    EXPECT_TRUE(connection.closedByServer());
}

// The replies share one connection, so each must be framed exactly: one byte too many or too few
// after the multipart body would spoil the reading of the next reply.
TEST_F(ContentRoutesTest, ConnectionStaysOpenForTheNextRequest) {
    RawConnection connection(running_->port());
    ASSERT_TRUE(connection.send("GET /video/12.mp4 HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9,20-29\r\n\r\n"));
    EXPECT_EQ(connection.read().status, 206);
    ASSERT_TRUE(connection.send("GET /video/12.mp4 HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(connection.read().body, video_);
    ASSERT_TRUE(connection.send("GET /video/12.mp4 HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\n\r\n"));
    EXPECT_EQ(connection.read().body, video_.substr(10, 10));
}

// The second request of a connection may reuse the file of the first: whatever happened to the file
// in between, it gets the file as it is now.
TEST_F(ContentRoutesTest, VideoChangedBetweenRequestsOfAConnectionIsServedAsItIsNow) {
    const fs::path video = folder_ / "v" / "12.mp4";
    // One thing that can happen to the file between two requests; status and body describe the
    // reply to the second.
    struct Change {
        const char* name;
        std::function<void()> make;
        int status;
        std::string body;
    };
    // As long as video_ but with other bytes, so a rewritten or replaced file cannot be told from
    // the first by its size.
    const std::string other = patternBytes(1000, 7);
    const std::vector<Change> changes = {
        {"Unchanged", [] {}, 206, video_},
        {"RewrittenInPlace",
         [&] {
             // Opening for both reading and writing keeps the file and its length; a plain output
             // stream would empty it first. Size and identity of the file stay the same, only the
             // content differs.
             std::fstream file(video, std::ios::in | std::ios::out | std::ios::binary);
             file.write(other.data(), static_cast<std::streamsize>(other.size()));
         },
         206, other},
        {"Grown", [&] { std::ofstream(video, std::ios::app | std::ios::binary) << "more"; }, 206,
         video_ + "more"},
        {"Cut", [&] { fs::resize_file(video, 10); }, 206, video_.substr(0, 10)},
        {"ReplacedByRename",
         [&] {
             // The rename puts a different file under the old name. A handle opened for the first
             // request would still read the old bytes, so the server has to notice that the path
             // now leads elsewhere.
             writeFile(folder_ / "v" / "new.mp4", other);
             fs::rename(folder_ / "v" / "new.mp4", video);
         },
         206, other},
        {"Removed", [&] { fs::remove(video); }, 404, page(404)},
        {"ReplacedByAFolder",
         [&] {
             fs::remove(video);
             fs::create_directory(video);
         },
         404, page(404)},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        // Clears whatever the previous change left at the path, be it a file, a folder or nothing,
        // before the original is written again.
        fs::remove_all(video);
        writeFile(video, video_);
        RawConnection connection(running_->port());
        ASSERT_TRUE(connection.send("GET /video/12.mp4 HTTP/1.1\r\nHost: x\r\n\r\n"));
        // Reading the first reply to its end makes sure that the change falls between the two
        // requests and not into the middle of a transfer.
        ASSERT_EQ(connection.read().body, video_);
        change.make();
        ASSERT_TRUE(connection.send("GET /video/12.mp4 HTTP/1.1\r\nHost: x\r\n\r\n"));
        RawReply reply = connection.read();
        EXPECT_EQ(reply.status, change.status);
        EXPECT_EQ(reply.body, change.body);
        if (change.status == 206) {
            // The size must be the new one in both places: after the cut to 10 bytes the header
            // reads bytes 0-9/10.
            EXPECT_EQ(reply.header("Content-Range"), "bytes 0-" + std::to_string(change.body.size() - 1) +
                                                         "/" + std::to_string(change.body.size()));
        }
    }
}

// The list holds a/12.mp4 and b/11.mp4, so the short names are found by the end of the path.
// Further segments in front of the name are accepted too.
TEST_F(ContentRoutesTest, ItemIsTheFirstWhoseVideoPathEndsWithTheName) {
    EXPECT_EQ(get("/video/12.mp4").body, video_);
    EXPECT_EQ(get("/video/11.mp4").body, "eleven");
    EXPECT_EQ(get("/video/1/b/11.mp4").body, "eleven");
    RawReply unknown = get("/video/99.mp4");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, page(404));
}

// Both items are in the list, so these 404 replies come from the state of the disk and not from a
// failed lookup as with 99.mp4.
TEST_F(ContentRoutesTest, VideoThatIsAFolderOrMissingIsNotFound) {
    EXPECT_EQ(get("/video/3.mp4").status, 404);
    EXPECT_EQ(get("/video/5.mp4").status, 404);
}

// A range names a first and a last byte, which an empty file does not have. The whole file is
// therefore answered 200 instead of 206, and even 0- is refused because offset 0 is not below the
// size 0.
TEST_F(ContentRoutesTest, EmptyVideoHasNoRangeToServe) {
    RawReply whole = get("/video/4.mp4");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), "0");
    RawReply ranged = get("/video/4.mp4", {"Range: bytes=0-"});
    EXPECT_EQ(ranged.status, 416);
    EXPECT_EQ(ranged.header("Content-Range"), "bytes */0");
}

// Unlike a video, a poster without Range is answered 200. The file has nine bytes, so 0-1 yields
// its first two and 50- starts beyond the end.
TEST_F(ContentRoutesTest, PosterIsServedAsJpeg) {
    RawReply reply = get("/post/12.jpg");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(reply.body, "\xFF\xD8 poster");
    RawReply ranged = get("/post/12.jpg", {"Range: bytes=0-1"});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, "\xFF\xD8");
    EXPECT_EQ(get("/post/12.jpg", {"Range: bytes=50-"}).status, 416);
}

TEST_F(ContentRoutesTest, PosterWithoutFileIsNotFound) {
    // Three different causes: an item with an empty poster path, a poster file that does not
    // exist, and a name that no item has as its poster.
    for (const char* path : {"/post/11.jpg", "/post/3.jpg", "/post/12.mp4"}) {
        RawReply reply = get(path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, page(404)) << path;
    }
}

TEST_F(ContentRoutesTest, SubtitleListNamesMatchingEntriesInFolderOrder) {
    RawReply reply = get("/subtitle_list/12.mp4");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(reply.body, R"(["a.SRT","b.ass","d.srt"])");
    // The new formats replace the old ones, so b.ass drops out. A format matches with or without
    // its dot, and a file is listed once for each format it matches, which is why both names
    // appear twice in a row.
    running_->server().setSubtitleFormats({"srt", ".srt"});
    EXPECT_EQ(get("/subtitle_list/12.mp4").body, R"(["a.SRT","a.SRT","d.srt","d.srt"])");
    // Without formats nothing matches, and the reply is an empty array; 404 is kept for an unknown
    // video or a missing folder.
    running_->server().setSubtitleFormats({});
    EXPECT_EQ(get("/subtitle_list/12.mp4").body, "[]");
    EXPECT_EQ(get("/subtitle_list/99.mp4").status, 404);
    EXPECT_EQ(get("/subtitle_list/5.mp4").status, 404); // its folder does not exist
}

TEST_F(ContentRoutesTest, SubtitleListIsValidJsonForAnyFileName) {
    // A quote, a backslash and a control character must each be escaped in a JSON string; if one
    // were copied as it is, the reply would be broken or the name altered.
    writeFile(folder_ / "v" / "say \"hi\"\\\x01.srt", "x");
    Json::Value names;
    ASSERT_TRUE(Json::Reader().parse(get("/subtitle_list/12.mp4").body, names));
    ASSERT_TRUE(names.isArray());
    // Index 3 relies on the order of the names: this one comes after a.SRT, b.ass and d.srt.
    EXPECT_EQ(names[3].asString(), "say \"hi\"\\\x01.srt");
}

TEST_F(ContentRoutesTest, SubtitleFileIsServedFromTheVideoFolder) {
    RawReply reply = get("/subtitle/12.mp4/a.SRT");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(reply.body, "subtitle a");
    EXPECT_EQ(get("/subtitle/1/x/12.mp4/b.ass").body, "subtitle b");
}

TEST_F(ContentRoutesTest, SubtitleRequestsForOtherFilesAreNotFound) {
    // Some of these exist on disk and are refused all the same: c.txt and 12.mp4 have no subtitle
    // extension, and d.srt is a folder. The escaped forms matter because the path is decoded
    // before it is matched: %2e%2e becomes two dots and %5C a backslash.
    for (std::string path :
         {"/subtitle/12.mp4/..", "/subtitle/12.mp4/%2e%2e", "/subtitle/12.mp4/.",
          "/subtitle/12.mp4/..%5C..%5Clist.json", "/subtitle/12.mp4/C:a.srt", "/subtitle/12.mp4/",
          "/subtitle/12.mp4/c.txt", "/subtitle/12.mp4/12.mp4", "/subtitle/12.mp4/d.srt",
          "/subtitle/12.mp4/missing.srt", "/subtitle/99.mp4/a.SRT", "/subtitle/12.mp4/a.SRT%00.txt"}) {
        RawReply reply = get(path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body, page(404)) << path;
    }
}

TEST_F(ContentRoutesTest, ListIsReadFromDiskForEveryRequest) {
    RawReply reply = get("/list");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type"), "application/json;charset=UTF-8");
    std::string text = readFile(folder_ / "list.json");
    std::string expected;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return only in front of a line feed, as the server is expected to do
        // when it sends the list. The bound on i + 1 keeps the look ahead inside the text.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            expected += text[i];
        }
    }
    EXPECT_EQ(reply.body, expected);
    EXPECT_EQ(reply.body.find('\r'), std::string::npos);

    // Nothing tells the server to reload, so the new text can only arrive if the file is read for
    // this request. It is not a video list either, which shows that the text is passed on as it
    // stands.
    writeFile(folder_ / "list.json", "{\"number\": \"changed\"}\r\n");
    EXPECT_EQ(get("/list").body, "{\"number\": \"changed\"}\n");
    // A load of a missing path keeps the list and the path in use.
    EXPECT_FALSE(running_->server().loadVideoListInfo((folder_ / "missing.json").string()));
    EXPECT_EQ(get("/list").body, "{\"number\": \"changed\"}\n");
    // Comes last because the server has no list file afterwards. The reply is an error and not the
    // text read before.
    fs::remove(folder_ / "list.json");
    EXPECT_EQ(get("/list").status, 501);
}

} // namespace
