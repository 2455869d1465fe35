// Creation times kept in an extended attribute, the birth-time fallback, and last-write times.
#include "storage/FileTimes.h"

#include "storage/FileFailure.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace winrt::Windows::Storage;
using namespace std::chrono;
namespace fs = std::filesystem;

// File times are written and read back on a real file, made anew for each test. The tests cover
// exact round trips, the creation time of a file that never had one set, and the exceptions for
// paths or times that can't be used.
class FileTimesTest : public ::testing::Test {
protected:
    void SetUp() override { tervalo::testing::writeFile(file_, "x"); }
    tervalo::testing::TempFolder folder_;
    const std::string root_ = folder_.path().string();
    const std::string file_ = root_ + "/f";
};

TEST_F(FileTimesTest, CreationAndLastWriteTimesRoundTripToTheHundredNanoseconds) {
    // 1,234,567 ticks of 100 ns are 0.1234567 s, so rounding to microseconds would show.
    const FileTime created = FileTime(seconds(1'000'000'000) + FileTime::duration(1'234'567));
    // This is -86,399.5 s. A timespec needs non-negative nanoseconds, so it has to be split as
    // -86,400 s plus 500,000,000 ns.
    const FileTime written = FileTime(seconds(-86'400) + milliseconds(500)); // before 1970
    SetCreationTime(file_, created);
    SetLastWriteTime(file_, written);
    EXPECT_EQ(GetCreationTime(file_), created);
    EXPECT_EQ(GetLastWriteTime(file_), written);
    EXPECT_EQ(GetCreationTime(root_ + "\\f"), created) << "either separator";
    const FileTime late = FileTime(seconds(13'569'465'600)); // 2400-01-01, past what nanoseconds can count
    SetLastWriteTime(file_, late);
    EXPECT_EQ(GetLastWriteTime(file_), late);
}

TEST_F(FileTimesTest, WithoutTheAttributeTheBirthTimeIsTheCreationTime) {
    // The five seconds allow for file timestamps lagging slightly behind the system clock.
    const auto before = time_point_cast<FileTime::duration>(system_clock::now() - seconds(5));
    FileTime created = GetCreationTime(file_);
    EXPECT_GT(created, before);
    EXPECT_LE(created, time_point_cast<FileTime::duration>(system_clock::now() + seconds(1)));
    // Moves the last write to 1970, so a creation time taken from it would fall before the bound.
    SetLastWriteTime(file_, FileTime(seconds(10)));
    EXPECT_GT(GetCreationTime(file_), before) << "a birth time is not the last-write time";
}

TEST_F(FileTimesTest, FailuresOfMissingPaths) {
    EXPECT_THROW(GetCreationTime(root_ + "/missing"), FileNotFoundException);
    EXPECT_THROW(SetCreationTime(root_ + "/no/x", FileTime()), DirectoryNotFoundException);
    EXPECT_THROW(SetLastWriteTime("", FileTime()), ArgumentException);
    // 376,980 days reach past the year 3000, which file systems may silently clamp; the call has
    // to report that.
    EXPECT_THROW(SetLastWriteTime(file_, FileTime(hours(24 * 366 * 1030))), IOException)
        << "clamped, not kept";
}

} // namespace
