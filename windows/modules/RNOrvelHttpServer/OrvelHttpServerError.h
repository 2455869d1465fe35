// The error codes of the "OrvelHttpServer" module; a rejection carries a member's name as its code.
#pragma once

#include <cstdint>

namespace winrt::RNOrvelHttpServer {

enum class OrvelHttpServerError : std::int32_t {
    IllegalBroadCastPort = -10,
    BroadCastPortAlreadyUsed = -11,
    StartUDPSocketFailed = -12,
    ColseWithNoExistUDPSocket = -20,
    ColseUDPSocketFailed = -21,
    UDPSocketSendMsgFailed = -30,
    StartTCPServerFailed = -40,
};

} // namespace winrt::RNOrvelHttpServer
