// Win32 stand-in: the Win32 meaning of each call over a real temporary folder.
#include "win32/Win32.h"
#include "win32/Unicode.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tervalo::testing::writeFile;

// Runs the Win32 calls against real files, environment variables and a real child process, and
// compares results and error codes with those of Windows. The fixture gives each test its own
// temporary folder, and wide() builds the UTF-16 paths the calls take. Error codes are read right
// after the call that failed, since a later call may replace them. Tests that change the
// environment change it for the whole process, so variables other tests may need are saved first
// and put back at the end.
class Win32Test : public ::testing::Test {
protected:
    std::u16string wide(const fs::path& p, bool backslashes = false) {
        std::string text = p.string();
        // With backslashes set, the path takes its Windows form, so a test can prove that both
        // separators reach the same file.
        if (backslashes) {
            std::replace(text.begin(), text.end(), '/', '\\');
        }
        return win32::Utf16FromUtf8(text);
    }
    tervalo::testing::TempFolder folder_;
    // Initialised from folder_, so it must stay declared after it.
    const fs::path root_ = folder_.path();
};

TEST_F(Win32Test, AttributesTellFilesFromFoldersAndMissingPaths) {
    writeFile(root_ / "a.txt", "abc");
    EXPECT_EQ(GetFileAttributesW(wide(root_ / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(GetFileAttributesW(wide(root_).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    DWORD file = GetFileAttributesW(wide(root_ / "a.txt", true).c_str());
    ASSERT_NE(file, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(file & FILE_ATTRIBUTE_DIRECTORY, 0u);

    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(wide(root_ / "a.txt").c_str(), GetFileExInfoStandard, &data));
    // The size is split into two 32-bit halves; three bytes fit in the low one and leave the high
    // one 0.
    EXPECT_EQ(data.nFileSizeLow, 3u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
}

TEST_F(Win32Test, DeleteRefusesFoldersAndReadOnlyFiles) {
    writeFile(root_ / "a.txt", "abc");
    writeFile(root_ / "ro.txt", "abc");
    // On POSIX, deleting depends on the folder's permissions, not the file's, so a bare unlink
    // would remove this file. The refusal below has to come from a check of the read-only state.
    fs::permissions(root_ / "ro.txt", fs::perms::owner_read);
    EXPECT_TRUE(DeleteFileW(wide(root_ / "a.txt", true).c_str()));
    EXPECT_FALSE(fs::exists(root_ / "a.txt"));
    EXPECT_FALSE(DeleteFileW(wide(root_ / "a.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileW(wide(root_).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(wide(root_ / "ro.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::exists(root_ / "ro.txt"));
}

TEST_F(Win32Test, FolderListingStartsWithDotsAndFollowsNameOrder) {
    writeFile(root_ / "b.ass", "");
    writeFile(root_ / "a.SRT", "");
    fs::create_directory(root_ / "d.srt");
    writeFile(root_ / "C.txt", "");
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(wide(root_ / "*", true).c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FindFirstFileW has already filled data with the first entry, so the loop stores a name
    // before it asks for the next one.
    std::vector<std::string> names;
    do {
        names.push_back(win32::Utf8FromUtf16(data.cFileName));
    } while (FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    // The order ignores case: "C.txt" comes after "b.ass", whereas plain byte order would put it
    // ahead of "a.SRT".
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.SRT", "b.ass", "C.txt", "d.srt"}));
    EXPECT_EQ(FindFirstFileW(wide(root_ / "nope" / "*").c_str(), &data), INVALID_HANDLE_VALUE);
}

TEST_F(Win32Test, EnvironmentReportsSizesLikeWin32) {
    ::setenv("WIN32TEST_VALUE", "hello", 1);
    char small[3];
    // Too small a buffer yields the size needed with the NUL, 5 + 1 = 6; the call that fits yields
    // the length without it, 5.
    EXPECT_EQ(GetEnvironmentVariableA("WIN32TEST_VALUE", small, sizeof small), 6u);
    char big[16];
    EXPECT_EQ(GetEnvironmentVariableA("WIN32TEST_VALUE", big, sizeof big), 5u);
    EXPECT_STREQ(big, "hello");
    ::unsetenv("WIN32TEST_VALUE");
    EXPECT_EQ(GetEnvironmentVariableA("WIN32TEST_VALUE", big, sizeof big), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

// Windows always has USERNAME; missing here, both forms read the login name, and a set one wins.
TEST_F(Win32Test, MissingUserNameReadsTheLoginName) {
    const char* saved = std::getenv("USERNAME");
    // Copied because changing the environment may invalidate the pointer getenv returned.
    std::string kept = saved != nullptr ? saved : "";
    ::unsetenv("USERNAME");
    passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    char narrow[256];
    EXPECT_EQ(GetEnvironmentVariableA("USERNAME", narrow, sizeof narrow), std::strlen(entry->pw_name));
    EXPECT_STREQ(narrow, entry->pw_name);
    char16_t wide[256];
    // The wide form counts UTF-16 units, which equals strlen for an ASCII login name.
    EXPECT_EQ(GetEnvironmentVariableW(u"USERNAME", wide, 256), std::strlen(entry->pw_name));
    ::setenv("USERNAME", "set-one", 1);
    EXPECT_EQ(GetEnvironmentVariableA("USERNAME", narrow, sizeof narrow), 7u);
    EXPECT_STREQ(narrow, "set-one");
    if (saved != nullptr) {
        ::setenv("USERNAME", kept.c_str(), 1);
    } else {
        ::unsetenv("USERNAME");
    }
}

TEST_F(Win32Test, ModuleFileNameTruncatesToTheBuffer) {
    WCHAR full[1024];
    DWORD length = GetModuleFileNameW(nullptr, full, 1024);
    ASSERT_GT(length, 4u);
    EXPECT_NE(win32::Utf8FromUtf16(full).find("Win32Test"), std::string::npos);
    WCHAR cut[4];
    // A truncated name returns the buffer size itself, 4, with three characters and a NUL stored.
    // Building a string from cut below finds 3 characters only if that NUL is there.
    EXPECT_EQ(GetModuleFileNameW(nullptr, cut, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(cut).size(), 3u);
}

TEST_F(Win32Test, ConversionsReplaceMalformedInputAndCountTheTerminator) {
    EXPECT_EQ(win32::Utf16FromUtf8("a\xC3\xA9"), u"a\u00e9");
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape.
    EXPECT_EQ(win32::Utf16FromUtf8("a\xFF"
                                   "b"),
              u"a\uFFFDb");
    EXPECT_EQ(win32::Utf16FromUtf8("\xF0\x9F\x8E\xAC"), u"\U0001F3AC");
    // A high surrogate with no low one after it becomes U+FFFD, which is EF BF BD in UTF-8; the
    // "x" after it survives.
    EXPECT_EQ(win32::Utf8FromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");
    // A count of -1 means NUL-terminated input, and the NUL is counted too: an empty string needs
    // 1 and "ab" needs 3, so two units are too few below.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"", -1, nullptr, 0, nullptr, nullptr), 1);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
    WCHAR tooSmall[2];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, tooSmall, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(Win32Test, ShellOpenHandsTheOpenerOneArgument) {
    fs::path record = root_ / "record.txt";
    fs::path opener = root_ / "opener.sh";
    // The script appends its argument count and first argument to the record, so a path split into
    // several arguments would show a count other than 1.
    writeFile(opener, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record.string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
    ::setenv("TERVALO_SHELL_OPENER", opener.c_str(), 1);
    // The space, ";" and "$(x)" would each be acted on by a shell; they must arrive unchanged.
    std::u16string file = wide(root_ / "a b;$(x).mp4", true);
    std::u16string select = u"/select, " + file;
    auto ok = [](HINSTANCE h) { return reinterpret_cast<std::intptr_t>(h) > 32; };
    EXPECT_TRUE(
        ok(ShellExecuteW(nullptr, u"open", u"https://example.invalid/?a=1&b=2", nullptr, nullptr, 10)));
    EXPECT_TRUE(ok(ShellExecuteW(nullptr, u"open", file.c_str(), nullptr, nullptr, 10)));
    EXPECT_TRUE(ok(ShellExecuteW(nullptr, u"open", u"explorer.exe", select.c_str(), nullptr, 1)));
    ::unsetenv("TERVALO_SHELL_OPENER");
    // Read without waiting, so the test relies on each script having written its line before
    // ShellExecuteW returns.
    auto lines = tervalo::testing::linesOf(record);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1|https://example.invalid/?a=1&b=2");
    EXPECT_EQ(lines[1], "1|" + (root_ / "a b;$(x).mp4").string());
    // For "/select, " the opener receives the folder holding the file, not the file.
    EXPECT_EQ(lines[2], "1|" + root_.string());
}

// With USERPROFILE unset, an absolute HOME is used as it stands; a relative one is passed over for
// the home folder in the user database.
TEST_F(Win32Test, MissingUserProfileReadsTheHomeFolder) {
    const char* saved = std::getenv("HOME");
    std::string kept = saved != nullptr ? saved : "";
    ::unsetenv("USERPROFILE");
    char narrow[4096];
    ::setenv("HOME", "/srv/users/someone", 1);
    EXPECT_EQ(GetEnvironmentVariableA("USERPROFILE", narrow, sizeof narrow), 18u);
    EXPECT_STREQ(narrow, "/srv/users/someone");
    ::setenv("HOME", "relative", 1); // not a folder Windows would name: the user database's
    passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(GetEnvironmentVariableA("USERPROFILE", narrow, sizeof narrow), std::strlen(entry->pw_dir));
    EXPECT_STREQ(narrow, entry->pw_dir);
    if (saved != nullptr) {
        ::setenv("HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

} // namespace
