// Video information and thumbnails under the fault guard: each extraction runs in a helper process of the
// package (tervalo-thumbnailer), so that a fault inside FFmpeg costs one request and never the service.
#pragma once

#include "video/Cancellation.h"
#include "video/VideoThumbnail.h"

#include <string>

namespace tervalo::service {

// The same work, arguments and answers as extractVideoThumbnail. A helper that crashes, ends, answers
// something malformed or gives no answer within the time-out (120 s, or TERVALO_THUMBNAILER_TIMEOUT_MS)
// answers -1 with all sizes 0 for this request only, and writes the reason on the debug channel; the
// helper writes the failed step of its own extractions there. The helper is the program named by
// TERVALO_THUMBNAILER, else "tervalo-thumbnailer" beside the running program; helpers are kept warm
// between requests and replaced when one dies. With cancel given, the request ends at once (-1, sizes 0,
// its helper killed) when cancel is raised while it waits, and one that finds it raised starts no helper.
// Safe to call from several threads at once; never throws.
[[nodiscard]] VideoThumbnailResult extractVideoThumbnailGuarded(const std::string& videoPath,
                                                                const std::string& thumbnailPath,
                                                                int requestedWidth, int requestedHeight,
                                                                const Cancellation* cancel = nullptr);

} // namespace tervalo::service
