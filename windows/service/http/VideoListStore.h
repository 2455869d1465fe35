// The shared data of the video server: the video list the app hands over as a file, that file's path,
// and the subtitle extensions. One lock guards all three; request handlers work on snapshots.
#pragma once

#include <json/json.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tervalo::service {

class VideoListStore {
public:
    // What a request handler works on: immutable shares taken under the lock, used after it.
    struct Snapshot {
        std::shared_ptr<const Json::Value> videoListJson; // never null; a null value before any load
        std::string videoListPath;
        std::shared_ptr<const std::vector<std::string>> subtitleFormats; // never null
    };

    VideoListStore();

    // Loads the list file at a UTF-8 path. False when the file's attributes can't be read (nothing
    // changes then). Otherwise the path is kept and the file parsed with comments collected, and the
    // answer is true even when the text is not valid JSON: the list then holds what the reader left in
    // it (the previous list when the file holds no value at all). Never throws.
    [[nodiscard]] bool load(const std::string& path);
    // Replaces the subtitle extensions, entries exactly as given.
    void setSubtitleFormats(std::vector<std::string> formats);

    [[nodiscard]] Snapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Json::Value> videoListJson_;
    std::string videoListPath_;
    std::shared_ptr<const std::vector<std::string>> subtitleFormats_;
};

} // namespace tervalo::service
