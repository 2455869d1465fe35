// The socket steps around opening a connection: peer checks, timeouts and the handshake frames.
#pragma once

#include "appservice/WireFormat.h"
#include "foundation/FdIo.h"

#include <optional>
#include <string>
#include <vector>

namespace tervalo::appservice {

// Whether the process at the other end of a Unix socket runs as this user.
bool peerIsThisUser(int fd);
// Whether the program of the process at the other end of a Unix socket lies in the folder (canonical,
// no trailing "/"), at any depth. False when it can't be told.
bool peerProgramIsIn(int fd, const std::string& folder);
// Whole-buffer socket reads and writes; false when the peer closed, the socket failed or the deadline passed.
[[nodiscard]] bool sendAll(int fd, const std::vector<std::uint8_t>& bytes,
                           IoClock::time_point deadline = kNoDeadline);
[[nodiscard]] bool recvAll(int fd, std::uint8_t* data, size_t size,
                           IoClock::time_point deadline = kNoDeadline);
// One small handshake frame; nullopt when the peer closed, timed out or sent something malformed.
std::optional<Frame> readHandshakeFrame(int fd, IoClock::time_point deadline);

} // namespace tervalo::appservice
