// Route handlers: item selection, file checks, and the byte-range framing of every reply.
#include "http/ContentRoutes.h"

#include "http/HttpHooks.h"
#include "http/ItemSelection.h"
#include "http/RangeCheck.h"
#include "http/ReadOnlyFile.h"
#include "http/RecentFile.h"
#include "http/VideoChunkSource.h"
#include "text/TextConversions.h"
#include "win32/Win32.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tervalo::service {

namespace {

constexpr const char* jsonType = "application/json;charset=UTF-8";
constexpr const char* binaryType = "application/octet-stream";

// A folder listing handle, closed with its owner.
struct FindCloser {
    void operator()(HANDLE handle) const { FindClose(handle); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

void refuseRanges(httplib::Response& response, std::uint64_t length) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(length));
}

// Checks the request's ranges against a body of `length` bytes and leaves the library at most one
// range to frame. Answers the checked ranges (empty: no Range header), or no value after a 416.
std::optional<std::vector<ByteRange>> takeRanges(const httplib::Request& request, httplib::Response& response,
                                                 std::uint64_t length) {
    httplib::Ranges& ranges = rangesToFrame(request);
    if (ranges.empty()) {
        return std::vector<ByteRange>{};
    }
    auto checked = checkRanges(ranges, length);
    if (!checked) {
        refuseRanges(response, length);
        return std::nullopt;
    }
    ranges.clear();
    for (const auto& range : *checked) {
        ranges.emplace_back(static_cast<ssize_t>(range.first), static_cast<ssize_t>(range.last));
    }
    return checked;
}

// A small text body; the library frames its ranges once they are checked.
void sendText(const httplib::Request& request, httplib::Response& response, const std::string& text,
              const char* contentType) {
    if (!takeRanges(request, response, text.size())) {
        return;
    }
    response.set_content(text, contentType);
}

// A file streamed in chunks. A request for several ranges gets our own multipart body (the library's
// would give each part a total length of 0); a single range is framed by the library. A video reply
// without a Range header is the whole file as one range, status 206.
void sendFile(const httplib::Request& request, httplib::Response& response,
              std::shared_ptr<const ReadOnlyFile> file, const char* contentType, bool video) {
    std::uint64_t length = file->length();
    bool askedRanges = !request.ranges.empty();
    auto ranges = takeRanges(request, response, length);
    if (!ranges) {
        return;
    }
    if (video) {
        response.set_header("Accept-Ranges", "bytes");
    }
    if (length == 0) {
        response.set_content("", contentType);
        return;
    }
    if (ranges->size() > 1) {
        rangesToFrame(request).clear();
        std::string boundary = makeBoundary();
        VideoChunkSource source(std::move(file), multipartBody(*ranges, length, boundary, contentType));
        auto bodyLength = source.bodyLength();
        response.status = 206;
        response.set_content_provider(bodyLength, "multipart/byteranges; boundary=" + boundary,
                                      std::move(source));
        return;
    }
    if (video && !askedRanges) {
        rangesToFrame(request) = {{0, static_cast<ssize_t>(length - 1)}};
        response.status = 206;
        response.set_header("Connection", "Keep-Alive");
        response.set_header("Content-Transfer-Encoding", "binary");
    }
    response.set_content_provider(length, contentType, VideoChunkSource(std::move(file)));
}

// The file a list text names, when it is an existing file (not a folder) that can be opened. On a
// connection, the file its last request was served from is reused while it is unchanged.
std::shared_ptr<const ReadOnlyFile> openListedFile(const std::string& path) {
    std::u16string widePath = utf8ToWstring(path);
    if (RecentFile* recent = RecentFileScope::current()) {
        return recent->open(widePath);
    }
    RecentFile once;
    return once.open(widePath);
}

std::string withoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// A file name as a JSON string. Windows file names need no escape; other systems' names may hold
// quotation marks, backslashes or control characters, which must not break the array.
std::string jsonQuoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

} // namespace

void handleList(const VideoListStore& store, const httplib::Request& request, httplib::Response& response) {
    auto snapshot = store.snapshot();
    if (snapshot.videoListJson->isNull()) {
        response.status = 501;
        return;
    }
    auto file = openListedFile(snapshot.videoListPath);
    if (!file) {
        response.status = 501;
        return;
    }
    sendText(request, response, withoutCarriageReturns(file->readAll()), jsonType);
}

void handlePost(const VideoListStore& store, const httplib::Request& request, httplib::Response& response) {
    auto snapshot = store.snapshot();
    auto path =
        selectItem(*snapshot.videoListJson, lastSegment(request.path), "posterpath", "posterpathreal");
    if (!path || path->empty()) {
        response.status = 404;
        return;
    }
    auto file = ReadOnlyFile::open(utf8ToWstring(*path));
    if (!file) {
        response.status = 404;
        return;
    }
    sendFile(request, response, std::move(file), "image/jpeg", false);
}

void handleVideo(const VideoListStore& store, const httplib::Request& request, httplib::Response& response) {
    auto snapshot = store.snapshot();
    auto path = selectItem(*snapshot.videoListJson, lastSegment(request.path), "videopath", "videopathreal");
    if (!path || path->empty()) {
        response.status = 404;
        return;
    }
    auto file = openListedFile(*path);
    if (!file) {
        response.status = 404;
        return;
    }
    sendFile(request, response, std::move(file), binaryType, true);
}

void handleSubtitleList(const VideoListStore& store, const httplib::Request& request,
                        httplib::Response& response) {
    auto snapshot = store.snapshot();
    auto path = selectItem(*snapshot.videoListJson, lastSegment(request.path), "videopath", "videopathreal");
    std::string folder = path ? folderOf(*path) : std::string();
    if (folder.empty()) {
        response.status = 404;
        return;
    }
    std::u16string wideFolder = utf8ToWstring(folder);
    if (GetFileAttributesW(wideFolder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        response.status = 404;
        return;
    }
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    HANDLE first = FindFirstFileW((wideFolder + u"\\*").c_str(), &entry);
    FindHandle find(first == INVALID_HANDLE_VALUE ? nullptr : first);
    for (bool more = find != nullptr; more; more = FindNextFileW(find.get(), &entry) != FALSE) {
        std::u16string wideName(entry.cFileName);
        if (wideName == u"." || wideName == u"..") {
            continue;
        }
        OutputDebugStringW((wideName + u"\n").c_str());
        std::string name = wstringToUtf8(wideName);
        names.insert(names.end(), subtitleMatchCount(name, *snapshot.subtitleFormats), name);
    }
    std::string body = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        body += (i == 0 ? "" : ",") + jsonQuoted(names[i]);
    }
    body += "]";
    sendText(request, response, body, jsonType);
}

void handleSubtitle(const VideoListStore& store, const httplib::Request& request,
                    httplib::Response& response) {
    auto snapshot = store.snapshot();
    SubtitleName name = splitSubtitlePath(request.path);
    auto path = selectItem(*snapshot.videoListJson, name.item, "videopath", "videopathreal");
    std::string folder = path ? folderOf(*path) : std::string();
    // Only a subtitle file directly in the video's folder: nothing else there is shared.
    if (folder.empty() || !isPlainFileName(name.file) ||
        subtitleMatchCount(name.file, *snapshot.subtitleFormats) == 0) {
        response.status = 404;
        return;
    }
    auto file = openListedFile(folder + "\\" + name.file);
    if (!file) {
        response.status = 404;
        return;
    }
    sendFile(request, response, std::move(file), binaryType, false);
}

} // namespace tervalo::service
