// The Win32 calls over POSIX; see Win32.h for the meaning each keeps.
#include "Win32.h"

#include "Unicode.h"
#include "foundation/ChildProcess.h"
#include "foundation/FdIo.h"
#include "foundation/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// Answers Win32 calls for files, listings, environment, debug output, program launching and text
// conversion with their POSIX counterparts. Wide arguments are turned into UTF-8 first, and paths
// also get forward slashes. Failing file calls translate errno and leave the code in this
// per-thread variable, so one thread's error does not disturb another's. Open listings live in a
// table shared by all threads under findMutex, from FindFirstFileW until FindClose.
thread_local DWORD lastError = ERROR_SUCCESS;

// A string view can't be built from a null pointer, so null is read as empty text.
std::u16string_view wideView(LPCWSTR text) {
    return text == nullptr ? std::u16string_view{} : std::u16string_view{text};
}

FILETIME fileTimeFrom(const struct timespec& ts) {
    // FILETIME counts from 1601 and timespec from 1970; this is the distance in seconds.
    constexpr std::uint64_t epochDifference = 11644473600ULL;
    // One tick is 100 ns, so a second has 10,000,000 of them and a remainder of 250 ns counts as
    // 2.
    std::uint64_t ticks = (static_cast<std::uint64_t>(ts.tv_sec) + epochDifference) * 10000000ULL +
                          static_cast<std::uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

// "/a/.b" gives ".b", while a path ending in a slash gives an empty name.
std::string lastSegment(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

DWORD attributesFrom(const struct stat& st, const std::string& name) {
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    // Read-only reflects the owner's write bit, whoever runs the process.
    if ((st.st_mode & S_IWUSR) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    // These two stand in only when no other attribute applies, so a read-only file is reported
    // without the archive bit.
    if (attributes == 0) {
        attributes = S_ISREG(st.st_mode) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_NORMAL;
    }
    return attributes;
}

void fillFindData(const std::string& folder, const std::string& name, WIN32_FIND_DATAW* data) {
    *data = WIN32_FIND_DATAW{};
    struct stat st {};
    std::string full = folder.empty() ? name : folder + "/" + name;
    // stat describes what a link points to; lstat steps in for a link whose target is gone. If
    // both fail, the entry keeps its zeroed fields but still gets its name.
    if (::stat(full.c_str(), &st) == 0 || ::lstat(full.c_str(), &st) == 0) {
        data->dwFileAttributes = attributesFrom(st, name);
        data->ftCreationTime = fileTimeFrom(st.st_ctim);
        data->ftLastAccessTime = fileTimeFrom(st.st_atim);
        data->ftLastWriteTime = fileTimeFrom(st.st_mtim);
        auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    }
    std::u16string wide = win32::Utf16FromUtf8(name);
    // One unit is kept back for the terminator, so a longer name is cut at MAX_PATH - 1 units.
    size_t count = std::min<size_t>(wide.size(), MAX_PATH - 1);
    std::copy_n(wide.begin(), count, data->cFileName);
    data->cFileName[count] = 0;
}

// Open listings, keyed by the handle value handed out.
struct FindState {
    std::string folder;
    // The names are read once when the listing opens; later changes to the folder do not alter the
    // sequence.
    std::vector<std::string> names;
    // Index of the name to hand out next; it starts at 1 because opening the listing already
    // delivers the first.
    size_t next = 0;
};
// Guards both the table and the counter below.
std::mutex findMutex;
std::map<std::uintptr_t, std::unique_ptr<FindState>> findStates;
// Counts upwards with each listing, so a closed handle's value is not given to the next one.
std::uintptr_t nextFindHandle = 0x1000;

// Apart from the two catch-all patterns the whole name must match, including its case.
bool matchesPattern(const std::string& pattern, const std::string& name) {
    if (pattern == "*" || pattern == "*.*") {
        return true;
    }
    return pattern == name;
}

// Bytes outside a to z stay as they are, which keeps multi-byte UTF-8 sequences intact.
std::string upperAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    return text;
}

// Held for the whole write, so that lines from different threads do not mix.
std::mutex debugMutex;

void writeDebug(const std::string& text) {
    std::scoped_lock lock(debugMutex);
    const char* logPath = std::getenv("TERVALO_DEBUG_LOG");
    // Stays empty when no log is configured or it can't be opened, and the text then goes to
    // standard error. Otherwise it closes the log again on return.
    tervalo::UniqueFd opened;
    if (logPath != nullptr && *logPath != '\0') {
        opened = tervalo::UniqueFd(::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    // A signal is no reason to cut the line short; a failing log has nowhere to report to.
    static_cast<void>(tervalo::WriteAll(opened ? opened.get() : STDERR_FILENO, text.data(), text.size()));
}

bool isUrl(const std::string& target) {
    auto colon = target.find(':');
    // A colon at position 1 is a drive letter, as in "C:\a", so a scheme needs at least two
    // characters before it.
    if (colon == std::string::npos || colon < 2) {
        return false;
    }
    return std::all_of(target.begin(), target.begin() + static_cast<long>(colon),
                       [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Runs the opener with one argument and waits until it has taken the request.
bool runOpener(const std::string& argument) {
    const char* configured = std::getenv("TERVALO_SHELL_OPENER");
    std::string opener = configured != nullptr && *configured != '\0' ? configured : "xdg-open";
    try {
        auto child = tervalo::ChildProcess::Spawn(opener, {argument}, {});
        // Not bounded: an opener without a desktop to hand the request to may run the viewer itself and
        // return only when it closes, and that viewer is the user's.
        auto status = child->WaitFor(std::chrono::hours(24 * 365));
        // Without this the child would not be left running once its owner goes out of scope.
        if (!status) {
            child->KeepRunningAfterOwner();
        }
        // A missing status does not equal 0, so an opener that has not ended counts as a failure.
        return status == 0;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

// Several errno values share one Win32 code, so the original can't be recovered from it. Callers
// that know more about the context choose a code themselves: FindFirstFileW, for one, reports
// ENOENT as a missing path.
DWORD Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    // Whatever has no case above ends here, for example EXDEV from a rename across file systems.
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// Each backslash becomes a slash, so a file whose POSIX name contains a backslash can't be
// addressed through these calls.
std::string PosixPathFromUtf8(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// A null path comes out empty; the file calls test for that before they touch the file system.
std::string PosixPathFromWide(LPCWSTR path) {
    return PosixPathFromUtf8(win32::Utf8FromUtf16(wideView(path)));
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // The last error set by the call is left in place for the caller.
    if (!GetFileAttributesExW(fileName, GetFileExInfoStandard, &data)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return data.dwFileAttributes;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS, void* fileInformation) {
    std::string path = PosixPathFromWide(fileName);
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    struct stat st {};
    // stat follows links, so the attributes and size are the target's, while the hidden bit comes
    // from the name that was asked for.
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
    data->dwFileAttributes = attributesFrom(st, lastSegment(path));
    data->ftCreationTime = fileTimeFrom(st.st_ctim);
    data->ftLastAccessTime = fileTimeFrom(st.st_atim);
    data->ftLastWriteTime = fileTimeFrom(st.st_mtim);
    auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
    std::string path = PosixPathFromWide(fileName);
    struct stat st {};
    // lstat looks at a link itself, so deleting a link leaves its target alone.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    // unlink depends on the folder's permissions and would remove a read-only file, which Windows
    // refuses, so the file's own write bit is tested here. Links are exempt because their mode
    // bits say nothing about being writable.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR fileName, WIN32_FIND_DATAW* findFileData) {
    std::string path = PosixPathFromWide(fileName);
    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        // opendir failing with ENOENT means the folder is missing, not the file searched for,
        // hence the path error.
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto state = std::make_unique<FindState>();
    state->folder = folder;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && matchesPattern(pattern, name)) {
            names.push_back(name);
        }
    }
    // readdir promises no order, so names are sorted without regard to ASCII case. Names that
    // differ only in case fall back to byte order, which makes "b", "a", "A" come out as "A", "a",
    // "b".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        auto ua = upperAscii(a), ub = upperAscii(b);
        return ua != ub ? ua < ub : a < b;
    });
    // These go in after sorting so that they stay in front. They also mean that a catch-all search
    // of an empty folder succeeds, while an exact name without a match fails below.
    if (pattern == "*" || pattern == "*.*") {
        state->names = {".", ".."};
    }
    state->names.insert(state->names.end(), names.begin(), names.end());
    if (state->names.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Has to happen before the state is moved into the table.
    fillFindData(folder, state->names[0], findFileData);
    state->next = 1;
    // The folder has been read by now, so a slow disk does not hold up other listings here.
    std::scoped_lock lock(findMutex);
    std::uintptr_t id = nextFindHandle++;
    findStates.emplace(id, std::move(state));
    return reinterpret_cast<HANDLE>(id);
}

BOOL FindNextFileW(HANDLE findFile, WIN32_FIND_DATAW* findFileData) {
    // Held until the entry is filled, because a FindClose on another thread would otherwise
    // destroy the state in use.
    std::scoped_lock lock(findMutex);
    auto it = findStates.find(reinterpret_cast<std::uintptr_t>(findFile));
    if (it == findStates.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    FindState& state = *it->second;
    // The handle stays valid after the last name; it is FindClose that frees the listing.
    if (state.next >= state.names.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    fillFindData(state.folder, state.names[state.next++], findFileData);
    return TRUE;
}

BOOL FindClose(HANDLE findFile) {
    std::scoped_lock lock(findMutex);
    if (findStates.erase(reinterpret_cast<std::uintptr_t>(findFile)) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The effective user's login name or home folder; empty when the user database has none.
std::string userEntry(bool home) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no limit to give, so a fixed size takes over.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error to getpwuid_r: it returns 0 and leaves found null, so
    // both are tested.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return {};
    }
    const char* field = home ? found->pw_dir : found->pw_name;
    // The field points into buffer, so it is copied into the returned string before buffer goes
    // away.
    return field != nullptr ? field : "";
}

// A variable's value. Windows sets USERNAME and USERPROFILE for every process; here they stand for the login
// name and the home folder ($HOME when it is absolute, else the user database's).
const char* environmentValue(const char* name, std::string& storage) {
    if (name == nullptr) {
        return nullptr;
    }
    // A variable that is really set wins over the values made up below.
    if (const char* value = std::getenv(name)) {
        return value;
    }
    if (std::strcmp(name, "USERNAME") == 0 || std::strcmp(name, "USERPROFILE") == 0) {
        // The fifth letter tells the two names apart: N in USERNAME, P in USERPROFILE.
        bool home = name[4] == 'P';
        const char* variable = home ? std::getenv("HOME") : nullptr;
        storage = variable != nullptr && *variable == '/' ? variable : userEntry(home);
        // The pointer refers to the caller's storage, which must outlive its use.
        return storage.empty() ? nullptr : storage.c_str();
    }
    return nullptr;
}

} // namespace

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
    std::string storage;
    const char* value = environmentValue(name, storage);
    if (value == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    size_t length = std::strlen(value);
    // For the value "abc" a size of 3 returns 4, the room needed with the terminator, and writes
    // nothing; a size of 4 copies it and returns 3, the length without it.
    if (buffer == nullptr || length + 1 > size) {
        return static_cast<DWORD>(length + 1);
    }
    std::memcpy(buffer, value, length + 1);
    return static_cast<DWORD>(length);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    std::string narrow = win32::Utf8FromUtf16(wideView(name));
    std::string storage;
    const char* value = environmentValue(narrow.c_str(), storage);
    if (value == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::u16string wide = win32::Utf16FromUtf8(value);
    // Sizes here count UTF-16 units rather than bytes: "é" takes two bytes in UTF-8 but one unit,
    // so a size of 2 is enough.
    if (buffer == nullptr || wide.size() + 1 > size) {
        return static_cast<DWORD>(wide.size() + 1);
    }
    std::copy(wide.begin(), wide.end(), buffer);
    buffer[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

void OutputDebugStringW(LPCWSTR outputString) {
    writeDebug(win32::Utf8FromUtf16(wideView(outputString)));
}

void OutputDebugStringA(LPCSTR outputString) {
    writeDebug(outputString == nullptr ? "" : outputString);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    // Only the running program itself, named by a null module, can be asked for.
    if (module != nullptr || fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char> buffer(4096);
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return 0;
    }
    // readlink adds no terminator, so the length comes from its return value.
    std::u16string wide = win32::Utf16FromUtf8(std::string_view(buffer.data(), static_cast<size_t>(n)));
    // Dealt with before the truncation below, where size - 1 would wrap around.
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A 10-unit path with size 10 is cut to 9 units and a terminator, and the return value equals
    // size, which tells the caller that it was cut.
    if (wide.size() >= size) {
        std::copy_n(wide.begin(), size - 1, fileName);
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::copy(wide.begin(), wide.end(), fileName);
    fileName[wide.size()] = 0;
    return static_cast<DWORD>(wide.size());
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR, int) {
    std::string verb = win32::Utf8FromUtf16(wideView(operation));
    // An empty or null operation counts as "open"; other verbs are turned down before anything is
    // started.
    if (!verb.empty() && verb != "open") {
        return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(SE_ERR_NOASSOC));
    }
    std::string target = win32::Utf8FromUtf16(wideView(file));
    std::string params = win32::Utf8FromUtf16(wideView(parameters));
    if (upperAscii(target) == "EXPLORER.EXE" && upperAscii(params.substr(0, 8)) == "/SELECT,") {
        // The file manager opens the folder that holds the file.
        std::string selected = params.substr(8);
        // If only blanks follow the comma, the search gives npos and everything is erased, which
        // makes the target "." below.
        selected.erase(0, selected.find_first_not_of(' '));
        std::string path = PosixPathFromUtf8(selected);
        // The opener gets the folder: "C:\a\b.txt" has become "C:/a/b.txt" and is cut to "C:/a".
        auto slash = path.find_last_of('/');
        target = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    } else if (!isUrl(target)) {
        target = PosixPathFromUtf8(target);
    }
    // A name starting with "-" would read as an option to the opener.
    if (!target.empty() && target[0] == '-') {
        target = "./" + target;
    }
    if (target.empty()) {
        return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(SE_ERR_FNF));
    }
    bool taken = runOpener(target);
    // ShellExecute callers take a value above 32 as success, which 42 satisfies.
    return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(taken ? 42 : SE_ERR_NOASSOC));
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wideCharStr, int wideCharCount, LPSTR multiByteStr,
                        int multiByteCount, LPCSTR, BOOL* usedDefaultChar) {
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || wideCharStr == nullptr || multiByteCount < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means that the input ends at its terminator, which the output then
    // includes. With an explicit count none is added.
    std::u16string_view input = wideCharCount < 0
                                    ? std::u16string_view(wideCharStr)
                                    : std::u16string_view(wideCharStr, static_cast<size_t>(wideCharCount));
    std::string out = win32::Utf8FromUtf16(input);
    if (wideCharCount < 0) {
        out.push_back('\0');
    }
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = FALSE;
    }
    // A zero size only asks for the room needed: "é" with a count of -1 answers 3, two bytes and
    // the terminator.
    if (multiByteCount == 0) {
        return static_cast<int>(out.size());
    }
    // Checked before copying, so a buffer that is too small is left untouched.
    if (static_cast<size_t>(multiByteCount) < out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(multiByteStr, out.data(), out.size());
    return static_cast<int>(out.size());
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR multiByteStr, int multiByteCount, LPWSTR wideCharStr,
                        int wideCharCount) {
    if ((codePage != CP_UTF8 && codePage != CP_ACP) || multiByteStr == nullptr || wideCharCount < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // As in the opposite conversion, a negative count reads up to the terminator and passes it on.
    std::string_view input = multiByteCount < 0
                                 ? std::string_view(multiByteStr)
                                 : std::string_view(multiByteStr, static_cast<size_t>(multiByteCount));
    std::u16string out = win32::Utf16FromUtf8(input);
    if (multiByteCount < 0) {
        out.push_back(u'\0');
    }
    // The answer counts UTF-16 units: a four-byte character with a count of -1 needs 3, a
    // surrogate pair and the terminator.
    if (wideCharCount == 0) {
        return static_cast<int>(out.size());
    }
    if (static_cast<size_t>(wideCharCount) < out.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(out.begin(), out.end(), wideCharStr);
    return static_cast<int>(out.size());
}
