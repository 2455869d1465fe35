// Video information and the JPEG thumbnail of a video file, read with FFmpeg in this process.
#pragma once

#include <string>

// Opens videoPath, reports its duration in whole seconds and its picture size, and writes the first key
// frame decoded after a backward seek to the middle, scaled to requestedWidth (height from the aspect
// ratio; the video's own size when neither requested size is positive), as a JPEG file at thumbnailPath.
// Both paths are UTF-8 local file names; "\" and "/" both separate folders. Answers 0 when the outputs are
// valid (a thumbnail was written, or no key frame was found in time and none was written) and -1 on
// failure, after which the outputs are unreliable. A video without a known duration reports 0 and is read
// from its start. Calls may run concurrently on different threads; a fault inside FFmpeg is not contained
// here (see extractVideoThumbnailGuarded).
[[nodiscard]] int extractVideoThumbnail(const std::string& videoPath, const std::string& thumbnailPath,
                                        int requestedWidth, int requestedHeight, int& durationSeconds,
                                        int& videoWidth, int& videoHeight, int& thumbnailWidth,
                                        int& thumbnailHeight);
