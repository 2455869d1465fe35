// Loading the video list file: tested and opened through its UTF-16 path, parsed outside the lock.
#include "http/VideoListStore.h"

#include "text/TextConversions.h"
#include "win32/Win32.h"

#include <fstream>

namespace tervalo::service {

VideoListStore::VideoListStore()
    : videoListJson_(std::make_shared<const Json::Value>()),
      subtitleFormats_(std::make_shared<const std::vector<std::string>>()) {}

bool VideoListStore::load(const std::string& path) {
    std::u16string widePath;
    try {
        widePath = utf8ToWstring(path);
    } catch (const std::exception&) {
        return false;
    }
    if (GetFileAttributesW(widePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    // The reader fills the value it is given, so a file without any value leaves the previous list.
    auto parsed = std::make_shared<Json::Value>(*snapshot().videoListJson);
    try {
        std::ifstream file(PosixPathFromWide(widePath.c_str()), std::ios::in);
        Json::Reader reader;
        (void)reader.parse(file, *parsed, true);
    } catch (const std::exception&) {
        // A list nested too deeply: keep what was read up to there, as for any other parse error.
    }
    std::scoped_lock lock(mutex_);
    videoListPath_ = path;
    videoListJson_ = std::move(parsed);
    return true;
}

void VideoListStore::setSubtitleFormats(std::vector<std::string> formats) {
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(formats));
    std::scoped_lock lock(mutex_);
    subtitleFormats_ = std::move(shared);
}

VideoListStore::Snapshot VideoListStore::snapshot() const {
    std::scoped_lock lock(mutex_);
    return {videoListJson_, videoListPath_, subtitleFormats_};
}

} // namespace tervalo::service
