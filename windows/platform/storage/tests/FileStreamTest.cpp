// Open modes and share modes on a real disk: within this process and against a second process.
#include "storage/FileStream.h"

#include "LockHolderProcess.h"
#include "storage/FileFailure.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace winrt::Windows::Storage;
using tervalo::testing::readFile;

// Every test starts from a file of ten known bytes, so a byte lost or kept by mistake shows in the
// content. The sharing tests keep one stream or another process on the file while they try to open
// it again, and the lifetime of that holder decides what is refused. The remaining tests follow
// the file's content through the open modes and check the exception type of each failed open.
class FileStreamTest : public ::testing::Test {
protected:
    void SetUp() override { tervalo::testing::writeFile(file_, "0123456789"); }
    tervalo::testing::TempFolder folder_;
    const std::string root_ = folder_.path().string();
    const std::string file_ = root_ + "/f.bin";
};

TEST_F(FileStreamTest, ReadersShareWithReadersOnly) {
    // Stays open to the end of the test. The stream on the next line is a temporary that closes at
    // once, so the refusal after it is due to this reader alone.
    FileStream reader(file_, FileMode::Open, FileAccess::Read, FileShare::Read);
    EXPECT_NO_THROW(FileStream(file_, FileMode::Open, FileAccess::Read, FileShare::Read));
    EXPECT_THROW(FileStream(file_, FileMode::OpenOrCreate, FileAccess::Write, FileShare::None),
                 SharingViolationException);
}

TEST_F(FileStreamTest, AWriterSharesWithNobodyAndARefusedCreateDoesNotEmptyTheFile) {
    {
        // The inner block ends the writer's life, so the checks after it see the file released.
        FileStream writer(file_, FileMode::OpenOrCreate, FileAccess::Write, FileShare::None);
        try {
            // Create empties the file, so the sharing check has to come before the cut; the
            // content check after the block shows whether it did.
            FileStream second(file_, FileMode::Create, FileAccess::Write, FileShare::None);
            FAIL() << "second writer opened";
        } catch (const SharingViolationException& failure) {
            EXPECT_EQ(std::string(failure.what()), "The process cannot access the file '" + file_ +
                                                       "' because it is being used by another process.");
        }
        EXPECT_THROW(FileStream(file_, FileMode::Open, FileAccess::Read, FileShare::Read),
                     SharingViolationException);
    }
    EXPECT_EQ(readFile(file_), "0123456789");
    EXPECT_NO_THROW(FileStream(file_, FileMode::Open, FileAccess::Read, FileShare::Read))
        << "released on close";
}

TEST_F(FileStreamTest, ShareModesHoldAgainstAnotherProcess) {
    for (const std::string mode : {"read", "write"}) {
        // A new holder for each mode; it goes at the end of the pass, before the next one starts.
        tervalo::storage::testing::LockHolderProcess holder(file_, mode);
        // The opens below mean something only once the other process has the file, hence ASSERT
        // and not EXPECT.
        ASSERT_EQ(holder.said(), "held");
        // An unshared writer is refused by either holder, while a reader gets in beside a reading
        // one.
        EXPECT_THROW(FileStream(file_, FileMode::Append, FileAccess::Write, FileShare::None),
                     SharingViolationException)
            << mode;
        if (mode == "read") {
            EXPECT_NO_THROW(FileStream(file_, FileMode::Open, FileAccess::Read, FileShare::Read));
        } else {
            EXPECT_THROW(FileStream(file_, FileMode::Open, FileAccess::Read, FileShare::Read),
                         SharingViolationException);
        }
        EXPECT_EQ(holder.release(), 0);
    }
}

TEST_F(FileStreamTest, OpenModes) {
    {
        // Writing starts at offset 0 without a cut: "ab" replaces "01" and the other eight bytes
        // stay.
        FileStream file(file_, FileMode::OpenOrCreate, FileAccess::Write, FileShare::None);
        file.Write("ab", 2);
    }
    EXPECT_EQ(readFile(file_), "ab23456789") << "OpenOrCreate keeps the tail";
    {
        // Append starts at the end, so the "!" becomes the eleventh byte.
        FileStream file(file_, FileMode::Append, FileAccess::Write, FileShare::None);
        file.Write("!", 1);
    }
    EXPECT_EQ(readFile(file_), "ab23456789!");
    {
        FileStream file(file_, FileMode::Create, FileAccess::Write, FileShare::None);
        // The file is empty after Create, so offset 3 lies past its end; one byte written there
        // makes it four long.
        file.Seek(3);
        file.Write("z", 1);
    }
    // The length is given because a plain C string would end at the first zero byte.
    EXPECT_EQ(readFile(file_), std::string("\0\0\0z", 4)) << "Create cuts; a gap is zero bytes";
    FileStream reader(file_, FileMode::Open, FileAccess::Read, FileShare::Read);
    char buffer[8] = {};
    // Eight bytes are asked for and four exist.
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 4u) << "a short read answers the bytes there";
}

TEST_F(FileStreamTest, OpenFailuresAreTheRuntimesKinds) {
    EXPECT_THROW(FileStream(root_ + "/missing", FileMode::Open, FileAccess::Read, FileShare::Read),
                 FileNotFoundException);
    // The missing part is a folder, so even a mode that creates files fails, and with the folder's
    // exception.
    EXPECT_THROW(
        FileStream(root_ + "\\nofolder\\x", FileMode::OpenOrCreate, FileAccess::Write, FileShare::None),
        DirectoryNotFoundException);
    // On Linux a read-only open of a folder succeeds by itself, so this refusal can't be left to
    // open's errno.
    EXPECT_THROW(FileStream(root_, FileMode::Open, FileAccess::Read, FileShare::Read),
                 UnauthorizedAccessException);
    EXPECT_THROW(FileStream(root_ + "/", FileMode::OpenOrCreate, FileAccess::Write, FileShare::None),
                 UnauthorizedAccessException);
    EXPECT_THROW(FileStream("", FileMode::Open, FileAccess::Read, FileShare::Read), ArgumentException);
}

} // namespace
