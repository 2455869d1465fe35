// The thumbnail helper's work loop: it answers the service's extraction requests one after another, so
// that a fault inside FFmpeg ends only this process.
#pragma once

namespace tervalo::video {

// Reads requests from socket until the service closes it, runs each extraction and writes its reply.
// Returns the exit status: 0 when the service closed the socket between requests, 2 for a malformed
// request or a failed write. FFmpeg logs only errors. With TERVALO_THUMBNAILER_TEST_FAULTS=1 in the
// environment, a video whose file name begins with "fault-<kind>" makes this process misbehave in that way
// instead (tests only).
[[nodiscard]] int serveThumbnailRequests(int socket);

} // namespace tervalo::video
