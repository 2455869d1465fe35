// The file kept for a connection's next request: reused while the path names it unchanged, let go and
// opened anew otherwise, and never anything but a regular file.
#include "http/RecentFile.h"

#include "testing/HttpTestSupport.h"
#include "text/TextConversions.h"

#include <gtest/gtest.h>

using namespace tervalo::service;

namespace {

using namespace tervalo::service::testing;

// Opens files through RecentFile and compares the returned pointers to tell reuse from a new
// opening. Further tests cover refused paths and the per-thread scope through which a request
// finds its RecentFile. The helper converts test paths to the UTF-16 strings that open takes.
std::u16string wide(const fs::path& path) {
    return utf8ToWstring(path.string());
}

TEST(RecentFileTest, UnchangedFileIsReusedAndAnotherPathOpensItsOwn) {
    TempFolder folder;
    writeFile(folder / "a.mp4", "aaaa");
    writeFile(folder / "b.mp4", "bb");
    RecentFile recent;
    // Holding this pointer to the end keeps its address from being used again, so the later
    // inequality is reliable.
    auto first = recent.open(wide(folder / "a.mp4"));
    ASSERT_TRUE(first);
    EXPECT_EQ(recent.open(wide(folder / "a.mp4")), first);
    auto other = recent.open(wide(folder / "b.mp4"));
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->length(), 2u);
}

TEST(RecentFileTest, GoneOrIrregularFilesAreNotServedAndNotHeld) {
    TempFolder folder;
    writeFile(folder / "a.mp4", "aaaa");
    fs::create_directory(folder / "d.mp4");
    RecentFile recent;
    // A weak pointer does not keep the file open itself, so it shows whether RecentFile still
    // does.
    std::weak_ptr<const ReadOnlyFile> kept = recent.open(wide(folder / "a.mp4"));
    ASSERT_FALSE(kept.expired());
    fs::remove(folder / "a.mp4");
    EXPECT_FALSE(recent.open(wide(folder / "a.mp4")));
    EXPECT_TRUE(kept.expired()) << "the removed file is still held open";
    EXPECT_FALSE(recent.open(wide(folder / "d.mp4")));
    EXPECT_FALSE(recent.open(u"/dev/null"));
    EXPECT_FALSE(recent.open(u""));
    // An earlier refusal must not stick to the path.
    writeFile(folder / "a.mp4", "new");
    auto again = recent.open(wide(folder / "a.mp4"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->readAll(), "new");
}

TEST(RecentFileTest, ScopeNamesTheRecentFileOfTheRequestOnThisThread) {
    EXPECT_EQ(RecentFileScope::current(), nullptr);
    RecentFile outer;
    RecentFile inner;
    {
        RecentFileScope a(outer);
        {
            // Scopes nest: leaving the inner one brings back the outer.
            RecentFileScope b(inner);
            EXPECT_EQ(RecentFileScope::current(), &inner);
        }
        EXPECT_EQ(RecentFileScope::current(), &outer);
    }
    EXPECT_EQ(RecentFileScope::current(), nullptr);
}

} // namespace
