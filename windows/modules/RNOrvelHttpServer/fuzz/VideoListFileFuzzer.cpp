// Fuzz target for the video list file: any script value (given as JSON) is either refused with the member
// it lacks, or written as a text that the service's JSON reader reads back to exactly the member texts, with
// CR LF line ends and nothing after the last brace.
#include "RNOrvelHttpServer/VideoListFile.h"

#include "reactnative/JSValueJson.h"

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace winrt::RNOrvelHttpServer;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    auto parsed = winrt::Microsoft::ReactNative::ParseJSValue(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.value) {
        return 0;
    }
    auto build = BuildVideoListInfo(*parsed.value, '.');
    if (!build.list) {
        check(!build.missing.empty());
        return 0;
    }
    const std::string text = VideoListInfoText(*build.list);
    check(text.back() == '}');
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            check(i > 0 && text[i - 1] == '\r');
        }
    }
    Json::Value read;
    Json::Reader reader;
    check(reader.parse(text, read, false));
    check(read.isObject() && read.size() == 2 && read["number"].asString() == build.list->number);
    check(read["items"].isArray() && read["items"].size() == build.list->items.size());
    for (Json::ArrayIndex i = 0; i < read["items"].size(); ++i) {
        const Json::Value& item = read["items"][i];
        const VideoListItem& written = build.list->items[i];
        check(item.size() == 9);
        check(item["index"].asString() == written.index && item["length"].asString() == written.length &&
              item["poster"].asString() == written.poster &&
              item["posterpath"].asString() == written.posterpath &&
              item["posterpathreal"].asString() == written.posterpathreal &&
              item["size"].asString() == written.size && item["video"].asString() == written.video &&
              item["videopath"].asString() == written.videopath &&
              item["videopathreal"].asString() == written.videopathreal);
    }
    return 0;
}
