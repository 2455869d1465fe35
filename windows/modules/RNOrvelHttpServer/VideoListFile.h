// The video list file that the service serves at "/list": built from the script's value, written as the
// indented JSON text the other device reads (CR LF, two-space indent, every value a string), and put in
// place in one step so the service never reads half a list.
#pragma once

#include "foundation/hstring.h"
#include "reactnative/JSValue.h"
#include "storage/StorageFolder.h"

#include <optional>
#include <string>
#include <vector>

namespace winrt::RNOrvelHttpServer {

struct VideoListItem {
    std::string index;
    std::string length;
    std::string poster;
    std::string posterpath;
    std::string posterpathreal;
    std::string size;
    std::string video;
    std::string videopath;
    std::string videopathreal;
};

struct VideoListInfo {
    std::string number;
    std::vector<VideoListItem> items;
};

// A script value as a member's text: strings unchanged, whole numbers as digits, other numbers in the
// 15-digit general form with the given decimal separator, "true"/"false", "null", "" for objects and arrays.
std::string VideoListMemberText(const Microsoft::ReactNative::JSValue& value, char decimalSeparator);
// The decimal separator of the user's regional number format ("." when it can't be read).
char UserDecimalSeparator();

// The list, or the name of the first member it lacks ("number", "items", "items[2].videopathreal").
struct VideoListBuild {
    std::optional<VideoListInfo> list;
    std::string missing;
};
VideoListBuild BuildVideoListInfo(const Microsoft::ReactNative::JSValue& script,
                                  char decimalSeparator = UserDecimalSeparator());

// The file's exact bytes.
std::string VideoListInfoText(const VideoListInfo& list);

// Writes text into a new file beside the target below folder, then moves it over the target in one step.
// relativePath is "\a\b\name"; missing folders are made. Fails with hresult_error; the target is then as it
// was and no temporary file is left.
void ReplaceFileText(const Windows::Storage::StorageFolder& folder, const hstring& relativePath,
                     const std::string& text);

} // namespace winrt::RNOrvelHttpServer
