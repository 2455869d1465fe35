// Finding the shared item that a request path names, and the rules for the subtitle files beside its
// video. Pure functions over the request path, the video list and file names.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

namespace tervalo::service {

// The part of a path after its last "/" (the whole path when it has none).
[[nodiscard]] std::string lastSegment(const std::string& path);

// A subtitle request path split into the item name (the segment before the last "/") and the file
// name (the part after it): /subtitle/12.mp4/a.srt gives 12.mp4 and a.srt.
struct SubtitleName {
    std::string item;
    std::string file;
};
[[nodiscard]] SubtitleName splitSubtitlePath(const std::string& path);

// The first item of list["items"] (an array or an object; anything else holds no item) whose text
// under matchKey ends with name, byte for byte; an empty name matches the first item. Answers that
// item's text under valueKey, or no value. Throws Json::LogicError where jsoncpp refuses the access
// (a root that is not an object, an item that is not an object, a value that is no text).
[[nodiscard]] std::optional<std::string> selectItem(const Json::Value& list, const std::string& name,
                                                    const char* matchKey, const char* valueKey);

// The folder part of a path: up to, not including, its last "\" or "/"; the whole text when it has neither.
[[nodiscard]] std::string folderOf(const std::string& path);

// Whether a name can only name an entry directly inside a folder: not empty, not "." or "..", and
// without "\", "/", ":" or a zero byte.
[[nodiscard]] bool isPlainFileName(const std::string& name);

// How many times a folder entry is listed as a subtitle: once for every non-empty format that ends
// with the name's extension (the text after its last ".", ASCII letters lower-cased). A name without
// an extension is never listed. Formats are taken as given, with or without a leading dot.
[[nodiscard]] std::size_t subtitleMatchCount(const std::string& name,
                                             const std::vector<std::string>& formats);

} // namespace tervalo::service
