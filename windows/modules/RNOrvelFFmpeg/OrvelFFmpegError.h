// The error codes of the "OrvelFFmpeg" module; a rejection carries a member's name as its code.
#pragma once

#include <cstdint>

namespace winrt::RNOrvelFFmpeg {

enum class OrvelFFmpegError : std::int32_t {
    VideoFileNil = -100,
    VideoFileNotExist = -101,
    FetchVideoThumbnailFailed = -102,
};

} // namespace winrt::RNOrvelFFmpeg
