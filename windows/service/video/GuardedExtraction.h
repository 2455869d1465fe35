// Video information and thumbnails under the fault guard: each extraction runs in a helper process of the
// package (tervalo-thumbnailer), so that a fault inside FFmpeg costs one request and never the service.
#pragma once

#include "video/Cancellation.h"

#include <string>

// The same work, arguments and answers as extractVideoThumbnail. A helper that crashes, ends, answers
// something malformed or gives no answer within the time-out (120 s, or TERVALO_THUMBNAILER_TIMEOUT_MS)
// answers -1 with all outputs 0 for this request only. The helper is the program named by
// TERVALO_THUMBNAILER, else "tervalo-thumbnailer" beside the running program; helpers are kept warm
// between requests and replaced when one dies. Safe to call from several threads at once; never throws.
[[nodiscard]] int extractVideoThumbnailGuarded(const std::string& videoPath, const std::string& thumbnailPath,
                                               int requestedWidth, int requestedHeight, int& durationSeconds,
                                               int& videoWidth, int& videoHeight, int& thumbnailWidth,
                                               int& thumbnailHeight);

// The same, ended at once (-1, outputs 0, its helper killed) when cancel is raised while it waits; a
// request that finds it raised starts no helper.
[[nodiscard]] int extractVideoThumbnailGuarded(const std::string& videoPath, const std::string& thumbnailPath,
                                               int requestedWidth, int requestedHeight, int& durationSeconds,
                                               int& videoWidth, int& videoHeight, int& thumbnailWidth,
                                               int& thumbnailHeight,
                                               const tervalo::video::Cancellation* cancel);
