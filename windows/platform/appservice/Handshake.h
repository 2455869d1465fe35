// The socket steps around opening a connection: peer checks, timeouts and the handshake frames.
#pragma once

#include "appservice/WireFormat.h"

#include <optional>
#include <string>
#include <vector>

namespace tervalo::appservice {

// Whether the process at the other end of a Unix socket runs as this user.
bool peerIsThisUser(int fd);
// Whether the program of the process at the other end of a Unix socket lies in the folder (canonical,
// no trailing "/"), at any depth. False when it can't be told.
bool peerProgramIsIn(int fd, const std::string& folder);
// Receive and send time-outs; 0 turns them off.
void setSocketTimeout(int fd, int seconds);
// Whole-buffer socket reads and writes; false when the peer closed or the socket failed.
[[nodiscard]] bool sendAll(int fd, const std::vector<std::uint8_t>& bytes);
[[nodiscard]] bool recvAll(int fd, std::uint8_t* data, size_t size);
// One small handshake frame; nullopt when the peer closed, timed out or sent something malformed.
std::optional<Frame> readHandshakeFrame(int fd);

} // namespace tervalo::appservice
