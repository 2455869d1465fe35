// The frames that the service and its thumbnail helper exchange over their socket: one request, one reply.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tervalo::service {

struct ThumbnailRequest {
    std::string videoPath;
    std::string thumbnailPath;
    std::int32_t requestedWidth = 0;
    std::int32_t requestedHeight = 0;
};

struct ThumbnailReply {
    std::int32_t result = -1;
    std::int32_t durationSeconds = 0;
    std::int32_t videoWidth = 0;
    std::int32_t videoHeight = 0;
    std::int32_t thumbnailWidth = 0;
    std::int32_t thumbnailHeight = 0;
};

// A request is a header (4 magic bytes, the payload's length as 32-bit little-endian) and a payload: each
// path as a 32-bit length and its bytes, then the two requested sizes. A reply is 4 magic bytes and six
// 32-bit little-endian numbers.
inline constexpr std::size_t kRequestHeaderSize = 8;
inline constexpr std::size_t kMaxPathBytes = 64 * 1024;
inline constexpr std::size_t kMaxRequestPayload = 2 * (4 + kMaxPathBytes) + 8;
inline constexpr std::size_t kReplySize = 28;

// The whole request frame; nullopt when a path is longer than kMaxPathBytes.
std::optional<std::vector<std::uint8_t>> encodeRequest(const ThumbnailRequest& request);
// The payload's length from a request header; nullopt for a header that is not one.
std::optional<std::size_t> requestPayloadSize(std::span<const std::uint8_t, kRequestHeaderSize> header);
// The request from a payload; nullopt unless it is exactly one well-formed payload.
std::optional<ThumbnailRequest> decodeRequestPayload(std::span<const std::uint8_t> payload);

std::array<std::uint8_t, kReplySize> encodeReply(const ThumbnailReply& reply);
// The reply; nullopt unless it has the magic, a result of 0 or -1 and, with 0, positive picture sizes.
std::optional<ThumbnailReply> decodeReply(std::span<const std::uint8_t> bytes);

} // namespace tervalo::service
