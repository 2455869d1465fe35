// Renames with and without replacing, and the failures Windows reports.
#include "win32/MoveFile.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using tervalo::testing::readFile;
using tervalo::testing::writeFile;

// Moves real files inside a temporary folder and checks what MoveFileExW answers. Each test starts
// with the two files the fixture writes, and judges a move by its return value, by GetLastError()
// read straight after the failing call, and by what is left on disk. wide() turns each byte into
// one UTF-16 unit, so it fits ASCII paths only.
std::u16string wide(const std::string& path) {
    return std::u16string(path.begin(), path.end());
}

class MoveFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir_ + "/new", "new");
        // The target is longer than the source, so overwriting only its first bytes would show as
        // "new and longer".
        writeFile(dir_ + "/old", "old and longer");
    }
    tervalo::testing::TempFolder folder_;
    // Members are initialised in declaration order, so folder_ must stay above dir_.
    const std::string dir_ = folder_.path().string();
};

TEST_F(MoveFileTest, ReplacesTheTargetWholeOnlyWhenAsked) {
    EXPECT_FALSE(MoveFileExW(wide(dir_ + "/new").c_str(), wide(dir_ + "/old").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(readFile(dir_ + "/old"), "old and longer");

    // Windows separators work too.
    std::string windowsStyle = dir_ + "\\old";
    EXPECT_TRUE(
        MoveFileExW(wide(dir_ + "/new").c_str(), wide(windowsStyle).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(readFile(dir_ + "/old"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/new"));
}

TEST_F(MoveFileTest, MissingSourceAndFolderTargetFail) {
    EXPECT_FALSE(
        MoveFileExW(wide(dir_ + "/none").c_str(), wide(dir_ + "/x").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::filesystem::create_directory(dir_ + "/folder");
    EXPECT_FALSE(
        MoveFileExW(wide(dir_ + "/new").c_str(), wide(dir_ + "/folder").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A refused move must leave the source in place.
    EXPECT_EQ(readFile(dir_ + "/new"), "new");
}

} // namespace
