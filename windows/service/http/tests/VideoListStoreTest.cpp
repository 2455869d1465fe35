// Loading the video list: missing files, files that are not valid JSON, and replaced formats.
#include "http/VideoListStore.h"

#include "testing/HttpTestSupport.h"

#include <gtest/gtest.h>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;

TEST(VideoListStoreTest, MissingFileKeepsThePreviousListAndPath) {
    TempFolder folder;
    VideoListStore store;
    EXPECT_FALSE(store.load((folder / "missing.json").string()));
    EXPECT_TRUE(store.snapshot().videoListJson->isNull());
    writeVideoList(folder / "a.json", {{"1.jpg", "/p/1.jpg", "1.mp4", "/v/1.mp4"}});
    ASSERT_TRUE(store.load((folder / "a.json").string()));
    EXPECT_FALSE(store.load((folder / "missing.json").string()));
    auto snapshot = store.snapshot();
    EXPECT_EQ(snapshot.videoListPath, (folder / "a.json").string());
    EXPECT_EQ((*snapshot.videoListJson)["items"][0]["videopathreal"].asString(), "/v/1.mp4");
}

TEST(VideoListStoreTest, TextThatIsNotJsonStillLoads) {
    TempFolder folder;
    VideoListStore store;
    writeVideoList(folder / "a.json", {{"1.jpg", "/p/1.jpg", "1.mp4", "/v/1.mp4"}});
    ASSERT_TRUE(store.load((folder / "a.json").string()));
    // No value at all: the previous list stays, the new path is kept.
    writeFile(folder / "empty.json", "");
    EXPECT_TRUE(store.load((folder / "empty.json").string()));
    EXPECT_EQ((*store.snapshot().videoListJson)["items"][0]["videopath"].asString(), "1.mp4");
    EXPECT_EQ(store.snapshot().videoListPath, (folder / "empty.json").string());
    // An error later in the text: what was read up to there.
    writeFile(folder / "cut.json", R"({"number": "2", "items": [)");
    EXPECT_TRUE(store.load((folder / "cut.json").string()));
    EXPECT_EQ((*store.snapshot().videoListJson)["number"].asString(), "2");
    // Nesting beyond the reader's limit is a parse error like any other.
    writeFile(folder / "deep.json", std::string(100000, '['));
    EXPECT_TRUE(store.load((folder / "deep.json").string()));
}

TEST(VideoListStoreTest, FormatsAreReplacedWhole) {
    VideoListStore store;
    EXPECT_TRUE(store.snapshot().subtitleFormats->empty());
    store.setSubtitleFormats({"srt", ".ASS"});
    auto before = store.snapshot();
    store.setSubtitleFormats({"vtt"});
    EXPECT_EQ(*before.subtitleFormats, (std::vector<std::string>{"srt", ".ASS"}));
    EXPECT_EQ(*store.snapshot().subtitleFormats, (std::vector<std::string>{"vtt"}));
}

TEST(VideoListStoreTest, PathsTakeBackslashesAndNonAsciiNames) {
    TempFolder folder;
    VideoListStore store;
    writeVideoList(folder / "vidéos" / "list.json", {{"1.jpg", "", "1.mp4", ""}});
    EXPECT_TRUE(store.load(folder.path().string() + "\\vidéos\\list.json"));
}

} // namespace
