// The work behind "file exists" and the application requests.
#include "control/AppOperations.h"

#include "text/TextConversions.h"
#include "win32/Win32.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tervalo::service {
namespace {

constexpr DWORD kUserNameBuffer = 1024;

bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

// One upgrade list entry's "videopathreal" as text; throws for a value the list can't hold.
std::string videoPathOf(const Json::Value& item) {
    if (item.isNull()) {
        return {};
    }
    if (!item.isObject()) {
        throw std::runtime_error("upgrade list item is not an object");
    }
    const Json::Value& path = item["videopathreal"];
    if (path.isArray() || path.isObject()) {
        throw std::runtime_error("upgrade list \"videopathreal\" is not a text");
    }
    return path.isNull() ? std::string() : path.asString();
}

// The whole content of a regular file. O_NONBLOCK keeps a pipe or device put in its place from holding the
// request; such a file is refused before anything is read from it.
std::string readRegularFile(const std::u16string& path) {
    int fd = ::open(PosixPathFromWide(path.c_str()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string content;
    struct stat st {};
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (regular) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (!regular) {
        throw std::runtime_error("the upgrade list is not a regular file");
    }
    return content;
}

// UTF-8 to UTF-16 keeping embedded NULs, so that a value reaches the app whole rather than cut.
std::u16string wholeUtf8ToWstring(const std::string& text) {
    std::u16string wide;
    size_t start = 0;
    for (;;) {
        size_t nul = text.find('\0', start);
        std::string piece = text.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        if (!piece.empty()) {
            wide += utf8ToWstring(piece);
        }
        if (nul == std::string::npos) {
            return wide;
        }
        wide.push_back(u'\0');
        start = nul + 1;
    }
}

} // namespace

bool isRegularFile(const std::u16string& path) {
    struct stat st {};
    return ::stat(PosixPathFromWide(path.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool fileExists(const std::u16string& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

winrt::hstring currentUserName() {
    std::vector<char> buffer(kUserNameBuffer, '\0');
    DWORD length = GetEnvironmentVariableA("USERNAME", buffer.data(), kUserNameBuffer);
    std::string name;
    if (length >= kUserNameBuffer) {
        // Longer than the buffer: read it whole rather than cut it.
        buffer.assign(length, '\0');
        length = GetEnvironmentVariableA("USERNAME", buffer.data(), length);
    }
    name = length == 0 ? std::string() : std::string(buffer.data());
    return isAscii(name) ? widenToPlatformString(name) : winrt::to_hstring(name);
}

void openURL(const std::u16string& url) {
    ShellExecuteW(nullptr, u"open", url.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
}

void showFileInFinder(const std::u16string& path) {
    std::u16string parameters = u"/select, " + path;
    ShellExecuteW(nullptr, u"open", u"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

void openFile(const std::u16string& path) {
    ShellExecuteW(nullptr, u"open", path.c_str(), nullptr, nullptr, SW_SHOWDEFAULT);
}

std::vector<winrt::hstring> readUpgradeVideoPathList(const std::u16string& path) {
    std::istringstream in(readRegularFile(path));
    Json::Value root;
    // The parse result is not checked: what was read before an error counts.
    Json::CharReaderBuilder builder;
    std::string errors;
    (void)Json::parseFromStream(builder, in, &root, &errors);
    if (!root.isNull() && !root.isObject()) {
        throw std::runtime_error("upgrade list root is not an object");
    }
    const Json::Value items = root.isObject() ? root["items"] : Json::Value();
    std::vector<Json::Value> values;
    if (items.isArray()) {
        values.assign(items.begin(), items.end());
    } else if (items.isObject()) {
        for (const auto& name : items.getMemberNames()) {
            values.push_back(items[name]);
        }
    }
    std::vector<winrt::hstring> list;
    for (const auto& item : values) {
        std::string text = videoPathOf(item);
        replaceAll(text, "/", "\\");
        list.push_back(winrt::hstring(wholeUtf8ToWstring(text)));
    }
    return list;
}

bool deleteFile(const std::u16string& path) {
    return DeleteFileW(path.c_str()) != FALSE;
}

} // namespace tervalo::service
