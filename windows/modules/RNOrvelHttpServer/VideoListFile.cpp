// The video list file: conversion, layout and the atomic replacement.
#include "RNOrvelHttpServer/VideoListFile.h"

#include "foundation/Errors.h"
#include "win32/MoveFile.h"
#include "win32/Win32.h"

#include <cmath>
#include <cstdio>
#include <locale>

namespace winrt::RNOrvelHttpServer {

using Microsoft::ReactNative::JSValue;
using Microsoft::ReactNative::JSValueType;

namespace {

std::string doubleText(double value, char decimalSeparator) {
    // NaN and the infinities are handled first because %G would print them as "NAN" and "INF".
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    // Negative zero compares equal to zero, so it is caught here before %G could print its sign.
    if (value == 0) {
        return "0"; // no "-0"
    }
    // %G switches to the exponent form below 1E-04 and from 1E+15 on, with at least two exponent digits.
    char buffer[64];
    // 15 significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", and 1e15 gives "1E+15".
    // The longest result, such as "-1.23456789012345E-308", has 22 characters and fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    std::string text = buffer;
    // snprintf takes its decimal point from the C locale, so both usual forms are replaced. %G
    // writes no thousands separators, so at most one character changes: 1234.5 with ',' becomes
    // "1234,5".
    for (char& c : text) {
        if (c == '.' || c == ',') {
            c = decimalSeparator;
        }
    }
    return text;
}

// Bytes written as they are; the others start an escape.
bool plain(unsigned char c) {
    // C2 and E2 are the lead bytes of the three line breaks that appendQuoted escapes. Other bytes
    // from 0x80 up count as plain, so the rest of UTF-8 passes through unchanged.
    return c >= 0x20 && c != '"' && c != '\\' && c != 0xC2 && c != 0xE2;
}

// Copies runs of plain bytes in one go and stops at each other byte to escape it. For a"b it
// appends a, then the escaped quote, then b, and leaves the loop because the run reached the end.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (size_t i = 0; i < text.size(); ++i) {
        size_t run = i;
        while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) {
            ++run;
        }
        out.append(text, i, run - i);
        if (run == text.size()) {
            break;
        }
        i = run;
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Each continue goes on with the for loop, whose ++i steps over the byte just escaped. The
        // break in default leaves only the switch.
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        char escape[8];
        if (c < 0x20) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            continue;
        }
        // U+0085 (C2 85), U+2028 and U+2029 (E2 80 A8/A9) break lines in some readers.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            out += "\\u0085";
            // Skips the second byte, and the loop's own ++i skips the first. Without it a stray 85
            // would follow the escape.
            ++i;
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        // A C2 or E2 that begins some other character, or is cut off at the end of the text, is
        // kept. For the euro sign (E2 82 AC) this writes E2, and the next run copies 82 AC.
        out += static_cast<char>(c);
    }
    out += '"';
}

void appendMember(std::string& out, const char* indent, const char* key, const std::string& value,
                  bool last) {
    out += indent;
    appendQuoted(out, key);
    out += ": ";
    appendQuoted(out, value);
    out += last ? "\r\n" : ",\r\n";
}

} // namespace

char UserDecimalSeparator() {
    // Read once per process, so a change of the regional format while the app runs has no effect
    // until it restarts. std::locale("") throws when the user's locale can't be loaded, hence the
    // fallback.
    static const char separator = [] {
        try {
            return std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
        } catch (const std::exception&) {
            return '.';
        }
    }();
    return separator;
}

std::string VideoListMemberText(const JSValue& value, char decimalSeparator) {
    switch (value.Type()) {
    case JSValueType::Null:
        return "null";
    case JSValueType::Object:
    case JSValueType::Array:
        return "";
    // Type() has already named the kind, so the TryGet result in each of these cases is not null.
    case JSValueType::String:
        return *value.TryGetString();
    case JSValueType::Boolean:
        return *value.TryGetBoolean() ? "true" : "false";
    case JSValueType::Int64:
        return std::to_string(*value.TryGetInt64());
    case JSValueType::Double:
        return doubleText(*value.TryGetDouble(), decimalSeparator);
    }
    return "";
}

VideoListBuild BuildVideoListInfo(const JSValue& script, char decimalSeparator) {
    // Stands in for a value that isn't an object, so a script value such as a string is refused as
    // lacking "number" without a separate check.
    static const Microsoft::ReactNative::JSValueObject none;
    const auto* top = script.TryGetObject();
    const auto& object = top != nullptr ? *top : none;
    VideoListBuild build;
    auto number = object.find("number");
    if (number == object.end()) {
        build.missing = "number";
        return build;
    }
    auto items = object.find("items");
    if (items == object.end()) {
        build.missing = "items";
        return build;
    }
    VideoListInfo list;
    list.number = VideoListMemberText(number->second, decimalSeparator);
    // An "items" that isn't an array is accepted as an empty list; only a missing "items" is
    // refused.
    if (const auto* elements = items->second.TryGetArray()) {
        for (size_t i = 0; i < elements->size(); ++i) {
            const auto* element = (*elements)[i].TryGetObject();
            const auto& fields = element != nullptr ? *element : none;
            auto text = [&](const char* key) -> std::optional<std::string> {
                auto found = fields.find(key);
                if (found == fields.end()) {
                    // Keeps the first missing name only. The lookups below run from left to right,
                    // so an element 2 without "poster" and "video" is reported as
                    // "items[2].poster".
                    if (build.missing.empty()) {
                        build.missing = "items[" + std::to_string(i) + "]." + key;
                    }
                    return std::nullopt;
                }
                return VideoListMemberText(found->second, decimalSeparator);
            };
            auto index = text("index"), length = text("length"), poster = text("poster"),
                 posterpath = text("posterpath"), posterpathreal = text("posterpathreal"),
                 size = text("size"), video = text("video"), videopath = text("videopath"),
                 videopathreal = text("videopathreal");
            // Must come before the optionals are dereferenced below, since a missing member left
            // one of them empty.
            if (!build.missing.empty()) {
                return build;
            }
            // Filled by position, and all the fields are strings, so a swapped pair would still
            // compile. The order has to follow VideoListItem.
            list.items.push_back(VideoListItem{*index, *length, *poster, *posterpath, *posterpathreal, *size,
                                               *video, *videopath, *videopathreal});
        }
    }
    // The only place that sets list, so a result holds either a list or a missing name, never
    // both.
    build.list = std::move(list);
    return build;
}

std::string VideoListInfoText(const VideoListInfo& list) {
    std::string out;
    // An estimate to save reallocations, not a limit; longer texts make the string grow.
    out.reserve(64 + list.number.size() + list.items.size() * 320);
    out += "{\r\n";
    appendMember(out, "  ", "number", list.number, false);
    if (list.items.empty()) {
        return out + "  \"items\": []\r\n}";
    }
    out += "  \"items\": [\r\n";
    for (size_t i = 0; i < list.items.size(); ++i) {
        const VideoListItem& item = list.items[i];
        out += "    {\r\n";
        const char* indent = "      ";
        appendMember(out, indent, "index", item.index, false);
        appendMember(out, indent, "length", item.length, false);
        appendMember(out, indent, "poster", item.poster, false);
        appendMember(out, indent, "posterpath", item.posterpath, false);
        appendMember(out, indent, "posterpathreal", item.posterpathreal, false);
        appendMember(out, indent, "size", item.size, false);
        appendMember(out, indent, "video", item.video, false);
        appendMember(out, indent, "videopath", item.videopath, false);
        appendMember(out, indent, "videopathreal", item.videopathreal, true);
        // JSON allows no comma after the last element.
        out += i + 1 == list.items.size() ? "    }\r\n" : "    },\r\n";
    }
    return out + "  ]\r\n}";
}

void ReplaceFileText(const Windows::Storage::StorageFolder& folder, const hstring& relativePath,
                     const std::string& text) {
    using Windows::Storage::CreationCollisionOption;
    const std::u16string& relative = relativePath.str();
    // For "\defaultUser\Video\VideoListInfo.json" the folder part is "\defaultUser\Video" and the
    // name is "VideoListInfo.json". Without a separator the whole path is the name.
    size_t slash = relative.find_last_of(u"\\/");
    std::u16string folderPart = slash == std::u16string::npos ? std::u16string() : relative.substr(0, slash);
    std::u16string name = slash == std::u16string::npos ? relative : relative.substr(slash + 1);
    // A folder part that is empty or only separators means folder itself, with nothing to make.
    Windows::Storage::StorageFolder target =
        folderPart.find_first_not_of(u"\\/") == std::u16string::npos
            ? folder
            : folder.CreateFolderAsync(hstring(folderPart), CreationCollisionOption::OpenIfExists).get();
    // Lies in the target's own folder, so the move stays on one volume and is a rename. The unique
    // name keeps overlapping writes out of each other's temporary file.
    auto temporary =
        target.CreateFileAsync(hstring(name + u".tmp"), CreationCollisionOption::GenerateUniqueName).get();
    try {
        Windows::Storage::FileIO::WriteTextAsync(temporary, to_hstring(text)).get();
        hstring destination(target.Path().str() + u"/" + name);
        if (!::MoveFileExW(temporary.Path().c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            // Fetched before the message is built, because later calls could overwrite the
            // thread's last error.
            DWORD error = ::GetLastError();
            throw hresult_error(HRESULT_FROM_WIN32(error),
                                "Could not replace the file '" + to_string(destination) + "'");
        }
    } catch (...) {
        ::DeleteFileW(temporary.Path().c_str());
        throw;
    }
}

} // namespace winrt::RNOrvelHttpServer
