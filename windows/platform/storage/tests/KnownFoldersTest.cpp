// Known folders from the user's folders, an access refusal as Windows reports it, and free space.
#include "storage/KnownFolders.h"

#include "foundation/Errors.h"
#include "storage/StorageItemProperties.h"
#include "testing/TestSupport.h"
#include "win32/Win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace winrt::Windows::Storage;
namespace fs = std::filesystem;

// Each test resolves known folders against a fresh temporary folder: the fixture points HOME, the
// XDG configuration folder and the removable media root into it before the body runs, and undoes
// that afterwards. A test then makes just the folders and files its case needs and compares the
// lookup with them. The environment belongs to the whole process, so these tests must not run
// beside other threads that read it.
class KnownFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the pointer from getenv may no longer hold once setenv
        // changes HOME.
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ + "/.config").c_str(), 1);
        ::setenv("TERVALO_REMOVABLE_MEDIA_ROOT", (root_ + "/media").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", oldHome_.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("TERVALO_REMOVABLE_MEDIA_ROOT");
    }
    tervalo::testing::TempFolder folder_;
    // Initialised from folder_, so folder_ has to stay declared above it.
    const std::string root_ = folder_.path().string();
    std::string oldHome_;
};

TEST_F(KnownFoldersTest, PicturesFollowUserDirsElseHomePictures) {
    // Neither a user-dirs file nor a Pictures folder exists yet, so the lookup has to fail.
    EXPECT_THROW(KnownFolders::PicturesLibrary(), winrt::hresult_error) << "no such folder";
    fs::create_directories(root_ + "/Pictures");
    EXPECT_EQ(winrt::to_string(KnownFolders::PicturesLibrary().Path()), root_ + "/Pictures");
    fs::create_directories(root_ + "/.config");
    fs::create_directories(root_ + "/Bilder");
    // Both Pictures and Bilder exist by now, so the answer shows that the configured entry wins,
    // and that $HOME inside its quotes is replaced.
    tervalo::testing::writeFile(root_ + "/.config/user-dirs.dirs",
                                "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(winrt::to_string(KnownFolders::PicturesLibrary().Path()), root_ + "/Bilder");
}

TEST_F(KnownFoldersTest, RemovableDevicesListTheirItemsAndMayBeMissing) {
    auto none = GetItemsAsync(KnownFolders::RemovableDevices()).get();
    EXPECT_TRUE(none.empty()) << "no mount folder yet: nothing mounted";
    fs::create_directories(root_ + "/media/USB1");
    // A plain file beside the folder shows that the listing is not limited to folders.
    tervalo::testing::writeFile(root_ + "/media/stray", "");
    auto items = GetItemsAsync(KnownFolders::RemovableDevices()).get();
    std::vector<std::string> paths;
    for (const auto& item : items) {
        paths.push_back(winrt::to_string(item.Path()));
    }
    // Sorting makes the comparison independent of the listing's order; "USB1" comes before "stray"
    // because capitals have lower byte values.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{root_ + "/media/USB1", root_ + "/media/stray"}));
}

// Root opens any folder, so the refusal is seen from a child that has given up root.
TEST_F(KnownFoldersTest, AFolderTheUserMayNotOpenIsAccessDenied) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to drop to another user";
    }
    // mkdtemp makes the root with mode 0700, so it is widened to 0755 to let the other user pass
    // through; the two folders stay at 0700, and so the refusal comes from them.
    fs::create_directories(root_ + "/media");
    fs::create_directories(root_ + "/Pictures");
    ::chmod(root_.c_str(), 0755);
    ::chmod((root_ + "/media").c_str(), 0700);
    ::chmod((root_ + "/Pictures").c_str(), 0700);
    // Giving up root can't be undone, so a child does it and the parent keeps the rights to clean
    // up. The child leaves through _exit, which skips the fixture's teardown and destructors.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: after setuid the process has no right left to change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(10);
        }
        // The two failures are separate bits, so one folder opening and the other giving a wrong
        // code ends as 1 | 2 = 3.
        int result = 0;
        for (auto getter : {&KnownFolders::RemovableDevices, &KnownFolders::PicturesLibrary}) {
            try {
                getter();
                result |= 1;
            } catch (const winrt::hresult_error& error) {
                if (error.code() != HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
                    result |= 2;
                }
            }
        }
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened anyway, 2: another HRESULT, 10: could not drop root";
}

TEST_F(KnownFoldersTest, FreeSpaceAndCapacityAgreeWithDf) {
    auto values = StorageItemContentProperties(StorageFolder(winrt::to_hstring(root_)))
                      .RetrievePropertiesAsync({u"System.FreeSpace", u"System.Capacity", u"System.Other"})
                      .get();
    // Three names are asked for and two come back: the unknown one is left out rather than
    // reported as an error.
    ASSERT_EQ(values.size(), 2u);
    auto freeSpace = winrt::unbox_value<std::uint64_t>(values.at(u"System.FreeSpace"));
    auto capacity = winrt::unbox_value<std::uint64_t>(values.at(u"System.Capacity"));
    auto df = tervalo::testing::diskSpaceByDf(root_);
    ASSERT_TRUE(df);
    EXPECT_EQ(capacity, df->size);
    // Other engineers write to the same disk meanwhile.
    EXPECT_NEAR(static_cast<double>(freeSpace), static_cast<double>(df->available), 256.0 * 1024 * 1024);
    // No get() here: the exception must come before a result is waited for.
    EXPECT_THROW(StorageItemContentProperties(StorageFolder(u"/no/such/folder"))
                     .RetrievePropertiesAsync({u"System.FreeSpace"}),
                 winrt::hresult_error);
}

} // namespace
