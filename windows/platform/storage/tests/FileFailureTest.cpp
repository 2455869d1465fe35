// The errno table of the file failures, and the wording of each kind.
#include "storage/FileFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <typeinfo>

namespace {

using namespace winrt::Windows::Storage;

// The failure mapping is checked from errno to kind, message and exception type. Each table row
// goes through FileFailureKindFromErrno and through ThrowFileFailure, so the two can't drift apart
// for the listed values. The separate tests cover what a row can't show: the exception's own type,
// and an ENOENT whose cause is a missing folder on the path.
struct Row {
    int error;
    FileFailureKind kind;
    std::string message; // for the path "/tmp/x"
};

class FileFailureTable : public ::testing::TestWithParam<Row> {};

TEST_P(FileFailureTable, ErrnoGivesTheKindAndTheRuntimesWording) {
    const Row& row = GetParam();
    EXPECT_EQ(FileFailureKindFromErrno(row.error), row.kind);
    // Caught as the base type, so one body serves the rows of every kind.
    try {
        ThrowFileFailure(row.error, "/tmp/x");
        FAIL() << "nothing thrown";
    } catch (const FileFailure& failure) {
        EXPECT_EQ(failure.Kind(), row.kind);
        EXPECT_EQ(std::string(failure.what()), row.message);
    }
}

// The ENOENT row counts on /tmp being there: with the parent folder missing, the same errno is
// reported as DirectoryNotFound.
INSTANTIATE_TEST_SUITE_P(
    Errno, FileFailureTable,
    ::testing::Values(
        Row{ENOENT, FileFailureKind::FileNotFound, "Could not find file '/tmp/x'."},
        Row{ENOTDIR, FileFailureKind::DirectoryNotFound, "Could not find a part of the path '/tmp/x'."},
        Row{EACCES, FileFailureKind::AccessDenied, "Access to the path '/tmp/x' is denied."},
        Row{EPERM, FileFailureKind::AccessDenied, "Access to the path '/tmp/x' is denied."},
        Row{EISDIR, FileFailureKind::AccessDenied, "Access to the path '/tmp/x' is denied."},
        Row{EROFS, FileFailureKind::AccessDenied, "Access to the path '/tmp/x' is denied."},
        Row{EAGAIN, FileFailureKind::SharingViolation,
            "The process cannot access the file '/tmp/x' because it is being used by another process."},
        Row{EBUSY, FileFailureKind::SharingViolation,
            "The process cannot access the file '/tmp/x' because it is being used by another process."},
        Row{EEXIST, FileFailureKind::IOError, "The file '/tmp/x' already exists."},
        Row{ENOTEMPTY, FileFailureKind::IOError, "The directory is not empty. : '/tmp/x'"},
        Row{ENOSPC, FileFailureKind::IOError, "There is not enough space on the disk. : '/tmp/x'"},
        Row{EIO, FileFailureKind::IOError, "Input/output error : '/tmp/x'"},
        Row{EINVAL, FileFailureKind::InvalidArgument, "The parameter is incorrect. : '/tmp/x'"}));

TEST(FileFailureTest, MissingFolderOnThePathIsNotAMissingFile) {
    try {
        // The parent folder doesn't exist, which turns ENOENT into the folder failure. The message
        // repeats the path with its backslash, as the caller gave it.
        ThrowFileFailure(ENOENT, "no-such-folder\\x");
    } catch (const DirectoryNotFoundException& failure) {
        EXPECT_STREQ(failure.what(), "Could not find a part of the path 'no-such-folder\\x'.");
        // Leaves before the FAIL below, which is reached when nothing, or another type, was
        // thrown.
        return;
    } catch (...) {
    }
    FAIL() << "not a DirectoryNotFoundException";
}

TEST(FileFailureTest, EachKindIsItsOwnType) {
    // "x" has no folder part that could be missing, so ENOENT stays a missing file.
    EXPECT_THROW(ThrowFileFailure(ENOENT, "x"), FileNotFoundException);
    EXPECT_THROW(ThrowFileFailure(EACCES, "x"), UnauthorizedAccessException);
    EXPECT_THROW(ThrowFileFailure(EAGAIN, "x"), SharingViolationException);
    EXPECT_THROW(ThrowFileFailure(EIO, "x"), IOException);
}

} // namespace
