// The thumbnail helper's work loop: it answers the service's extraction requests one after another, so
// that a fault inside FFmpeg ends only this process.
#pragma once

#include "video/ThumbnailerProtocol.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tervalo::service {

// Asked before each extraction: bytes to write in place of its reply, after which the helper ends (exit
// status 0), or nullopt to extract. Test helpers use it to misbehave.
using AnswerInstead = std::function<std::optional<std::vector<std::uint8_t>>(const ThumbnailRequest&)>;

// Reads requests from socket until the service closes it, runs each extraction and writes its reply.
// Returns the exit status: 0 when the service closed the socket between requests, 2 for a malformed
// request or a failed write. FFmpeg logs only errors; a failed extraction's step goes to the debug channel.
[[nodiscard]] int serveThumbnailRequests(int socket, const AnswerInstead& answerInstead = {});

} // namespace tervalo::service
