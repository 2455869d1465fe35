// Video information and the JPEG thumbnail of a video file, read with FFmpeg in this process.
#pragma once

#include <string>

namespace tervalo::service {

// Which step of an extraction failed, and FFmpeg's error code there (an AVERROR; 0 when the failure is
// one of our own checks). For the debug channel only: callers decide on the result alone.
struct FailedStep {
    const char* step = nullptr; // null: nothing failed
    int error = 0;
};

// The answers of an extraction. result is 0 when the sizes and duration are valid (a thumbnail was
// written, or no key frame was found in time and none was written) and -1 on failure, after which they
// are unreliable and failure says where it happened.
struct VideoThumbnailResult {
    int result = -1;
    int durationSeconds = 0;
    int videoWidth = 0;
    int videoHeight = 0;
    int thumbnailWidth = 0;
    int thumbnailHeight = 0;
    FailedStep failure;
};

// Opens videoPath, reports its duration in whole seconds and its picture size, and writes the first key
// frame decoded after a backward seek to the middle, scaled to requestedWidth (height from the aspect
// ratio; the video's own size when neither requested size is positive), as a JPEG file at thumbnailPath.
// Both paths are UTF-8 local file names; "\" and "/" both separate folders. A video without a known
// duration reports 0 and is read from its start. Calls may run concurrently on different threads; a fault
// inside FFmpeg is not contained here (see extractVideoThumbnailGuarded).
[[nodiscard]] VideoThumbnailResult extractVideoThumbnail(const std::string& videoPath,
                                                         const std::string& thumbnailPath, int requestedWidth,
                                                         int requestedHeight);

// The failure as one line for the debug channel, e.g. "open the input failed: -2 (No such file or
// directory)".
std::string describeFailure(const FailedStep& failure);

} // namespace tervalo::service
