// Renames with and without replacing, and the failures Windows reports.
#include "win32/MoveFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

std::u16string wide(const std::string& path) {
    return std::u16string(path.begin(), path.end());
}

std::string content(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class MoveFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/movefile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ + "/new") << "new";
        std::ofstream(dir_ + "/old") << "old and longer";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(MoveFileTest, ReplacesTheTargetWholeOnlyWhenAsked) {
    EXPECT_FALSE(MoveFileExW(wide(dir_ + "/new").c_str(), wide(dir_ + "/old").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(content(dir_ + "/old"), "old and longer");

    // Windows separators work too.
    std::string windowsStyle = dir_ + "\\old";
    EXPECT_TRUE(
        MoveFileExW(wide(dir_ + "/new").c_str(), wide(windowsStyle).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(content(dir_ + "/old"), "new");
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
    EXPECT_EQ(content(dir_ + "/new"), "new");
}

} // namespace
