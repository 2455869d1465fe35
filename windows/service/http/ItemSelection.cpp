// Item selection by the end of "posterpath"/"videopath", and subtitle name rules.
#include "http/ItemSelection.h"

#include <algorithm>
#include <iterator>

namespace tervalo::service {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    return tail.size() <= text.size() && std::equal(tail.rbegin(), tail.rend(), text.rbegin());
}

// Whether a list value read as text ends with tail. A text is compared where it lies: every request
// walks the whole list, and a copy of each path would cost an allocation per item. Other values read
// as jsoncpp's asString reads them, or throw as it throws.
bool valueEndsWith(const Json::Value& value, const std::string& tail) {
    const char* begin = nullptr;
    const char* end = nullptr;
    if (value.isString() && value.getString(&begin, &end)) {
        return tail.size() <= static_cast<std::size_t>(end - begin) &&
               std::equal(tail.rbegin(), tail.rend(), std::make_reverse_iterator(end));
    }
    return endsWith(value.asString(), tail);
}

} // namespace

std::string lastSegment(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

SubtitleName splitSubtitlePath(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    std::string head = path.substr(0, slash);
    return {lastSegment(head), path.substr(slash + 1)};
}

std::optional<std::string> selectItem(const Json::Value& list, const std::string& name, const char* matchKey,
                                      const char* valueKey) {
    const Json::Value& items = list["items"];
    if (!items.isArray() && !items.isObject()) {
        return std::nullopt;
    }
    for (const Json::Value& item : items) {
        if (valueEndsWith(item[matchKey], name)) {
            return item[valueKey].asString();
        }
    }
    return std::nullopt;
}

std::string folderOf(const std::string& path) {
    auto separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(0, separator);
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("\\/:\0", 4)) == std::string::npos;
}

std::size_t subtitleMatchCount(const std::string& name, const std::vector<std::string>& formats) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size()) {
        return 0;
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return static_cast<std::size_t>(
        std::count_if(formats.begin(), formats.end(), [&](const std::string& format) {
            return !format.empty() && endsWith(format, extension);
        }));
}

} // namespace tervalo::service
