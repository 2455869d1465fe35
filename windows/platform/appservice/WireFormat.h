// The App Service wire format: length-prefixed frames carrying the handshake, requests and responses,
// with value sets encoded by kind. Decoding takes untrusted bytes and throws WireError on anything
// malformed; docs/appservice-wire-format.md describes it for other programs.
#pragma once

#include "appservice/ValueSet.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

namespace tervalo::appservice {

inline constexpr std::uint32_t kMaxFrameSize = 16u * 1024u * 1024u;
inline constexpr std::uint32_t kProtocolVersion = 1;

struct WireError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

enum class FrameKind : std::uint8_t { Hello = 1, HelloReply = 2, Request = 3, Response = 4 };
enum class ValueKind : std::uint8_t { Int32 = 1, Boolean = 2, String = 3, StringArray = 4 };

struct HelloFrame {
    std::uint32_t version = kProtocolVersion;
    winrt::hstring packageFamilyName;
    winrt::hstring appServiceName;
};
struct HelloReplyFrame {
    std::uint8_t status = 0; // an AppServiceConnectionStatus
};
struct RequestFrame {
    std::uint64_t id = 0;
    winrt::Windows::Foundation::Collections::ValueSet message;
};
struct ResponseFrame {
    std::uint64_t id = 0;
    std::uint8_t status = 0; // an AppServiceResponseStatus
    std::optional<winrt::Windows::Foundation::Collections::ValueSet> message;
};
using Frame = std::variant<HelloFrame, HelloReplyFrame, RequestFrame, ResponseFrame>;

// The whole frame, length prefix included. Throws WireError for a value of a kind the channel does not
// carry, or a frame over kMaxFrameSize.
std::vector<std::uint8_t> encodeFrame(const Frame& frame);

// Decodes one frame's payload (the bytes after the length prefix). Throws WireError when malformed.
Frame decodePayload(std::span<const std::uint8_t> payload);

// The payload length announced by a 4-byte prefix; throws WireError when 0 or over kMaxFrameSize.
std::uint32_t decodeLength(std::span<const std::uint8_t, 4> prefix);

} // namespace tervalo::appservice
