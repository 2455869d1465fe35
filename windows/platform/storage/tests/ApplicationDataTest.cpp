// The data folders and storage operations on a real disk in a temporary folder.
#include "storage/ApplicationData.h"

#include "foundation/Errors.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace winrt::Windows::Storage;
using winrt::hstring;
namespace fs = std::filesystem;
using tervalo::testing::readFile;

// Each fixture test points TERVALO_APPDATA_ROOT at its own temporary folder, so
// ApplicationData::Current() works there and not in the user's data. The tests make folders and
// files through the storage calls, then look at the disk with stat, std::filesystem or readFile.
// Storage operations end in get(), which is where a stored failure is thrown. The last test stays
// outside the fixture, since it needs the variable unset.
class ApplicationDataTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TERVALO_APPDATA_ROOT", root_.c_str(), 1); }
    // Unset so that a later test doesn't inherit a folder that is about to be removed.
    void TearDown() override { ::unsetenv("TERVALO_APPDATA_ROOT"); }
    tervalo::testing::TempFolder folder_;
    // Has to stay below folder_: members are initialised in the order of declaration, and this one
    // reads the folder's path.
    const std::string root_ = folder_.path().string();
};

TEST_F(ApplicationDataTest, FoldersAreMadePrivateOnFirstUse) {
    auto data = ApplicationData::Current();
    for (const auto& folder :
         {data.LocalFolder(), data.LocalCacheFolder(), data.RoamingFolder(), data.TemporaryFolder()}) {
        struct stat st {};
        ASSERT_EQ(::stat(winrt::to_string(folder.Path()).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask drops the file type bits from st_mode and leaves the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A second call finds the folder already made and has to answer the same path.
    EXPECT_EQ(data.LocalFolder().Path(), data.LocalFolder().Path());
    EXPECT_NE(data.LocalFolder().Path(), data.TemporaryFolder().Path());
}

TEST_F(ApplicationDataTest, AFolderOthersCanOpenIsRefused) {
    // This first call makes the folder with private permissions; the chmod then opens it to
    // others, and the next call has to notice.
    std::string local = winrt::to_string(ApplicationData::Current().LocalFolder().Path());
    ::chmod(local.c_str(), 0755);
    try {
        ApplicationData::Current().LocalFolder();
        FAIL() << "a folder open to others was used";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), winrt::E_ACCESSDENIED);
    }
}

TEST_F(ApplicationDataTest, NestedFolderWithBackslashesIsMadeAndOpenedAgain) {
    StorageFolder local = ApplicationData::Current().LocalFolder();
    // Three levels are made in one call, and the leading separator doesn't turn the name into an
    // absolute path.
    StorageFolder made =
        local.CreateFolderAsync(u"\\defaultUser\\Video\\thumbnail", CreationCollisionOption::OpenIfExists)
            .get();
    EXPECT_TRUE(fs::is_directory(winrt::to_string(made.Path())));
    EXPECT_EQ(made.Name(), hstring(u"thumbnail"));
    // The same levels joined by "/" have to lead to the same folder, opened this time rather than
    // made.
    EXPECT_EQ(local.CreateFolderAsync(u"defaultUser/Video/thumbnail", CreationCollisionOption::OpenIfExists)
                  .get()
                  .Path(),
              made.Path());
    // "defaultUser" was an intermediate level above; here it is the last one, so FailIfExists
    // applies to it.
    EXPECT_THROW(local.CreateFolderAsync(u"defaultUser", CreationCollisionOption::FailIfExists).get(),
                 winrt::hresult_error);
    // The ".." level is refused as an invalid name before any folder is made.
    EXPECT_THROW(local.CreateFolderAsync(u"..\\escape", CreationCollisionOption::OpenIfExists).get(),
                 winrt::hresult_invalid_argument);
    EXPECT_FALSE(fs::exists(fs::path(root_) / "data" / "escape"));
}

TEST_F(ApplicationDataTest, FileIsReplacedAndItsTextWritten) {
    StorageFolder local = ApplicationData::Current().LocalFolder();
    // A folder named by appending a Windows-style relative path works unchanged.
    local.CreateFolderAsync(u"\\defaultUser\\Video", CreationCollisionOption::OpenIfExists).get();
    // The constructor touches no disk; the path, with both kinds of separator in it, is converted
    // when the file is created.
    StorageFolder video(hstring(local.Path().str() + u"\\defaultUser\\Video"));
    StorageFile file =
        video.CreateFileAsync(u"VideoListInfo.json", CreationCollisionOption::ReplaceExisting).get();
    FileIO::WriteTextAsync(file, u"{\"number\":\"10\"} \u00e9").get();
    std::string native = winrt::to_string(file.Path());
    std::replace(native.begin(), native.end(), '\\', '/');
    // The text is stored as UTF-8, so the single UTF-16 unit U+00E9 becomes the two bytes C3 A9.
    EXPECT_EQ(readFile(native), "{\"number\":\"10\"} \xc3\xa9");
    FileIO::WriteTextAsync(file, u"{}").get();
    EXPECT_EQ(readFile(native), "{}"); // an older, longer text leaves nothing behind
    EXPECT_THROW(video.CreateFileAsync(u"VideoListInfo.json", CreationCollisionOption::FailIfExists).get(),
                 winrt::hresult_error);
    // The name is taken by now, so the number goes in before the extension.
    StorageFile second =
        video.CreateFileAsync(u"VideoListInfo.json", CreationCollisionOption::GenerateUniqueName).get();
    EXPECT_EQ(second.Name(), hstring(u"VideoListInfo (2).json"));
}

TEST_F(ApplicationDataTest, FailuresCarryTheWindowsCode) {
    try {
        StorageFolder::GetFolderFromPathAsync(winrt::to_hstring(root_ + "/missing")).get();
        FAIL() << "a missing folder was opened";
    } catch (const winrt::hresult_error& error) {
        // ENOENT maps to Win32 code 2, placed in the low bits of 0x80070000.
        EXPECT_EQ(error.code(), static_cast<winrt::hresult>(0x80070002)); // ERROR_FILE_NOT_FOUND
    }
}

// A plain TEST, so SetUp doesn't set the root; both variables are cleared because the environment
// of the test run may hold them.
TEST(ApplicationDataWithoutPackage, NeedsAnIdentity) {
    ::unsetenv("TERVALO_APPDATA_ROOT");
    ::unsetenv("TERVALO_PACKAGE_ROOT");
    try {
        ApplicationData::Current();
        FAIL() << "application data without a package";
    } catch (const winrt::hresult_error& error) {
        EXPECT_EQ(error.code(), winrt::APPMODEL_E_NO_PACKAGE);
    }
}

} // namespace
