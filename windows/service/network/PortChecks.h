// Whether a UDP or a TCP port is in use on this machine, from the kernel's socket tables.
#pragma once

namespace tervalo::service {

// True when no UDP socket of this machine (IPv4 or IPv6, any local address) has the port as its local
// port. A port outside 0..65535 is never free. When the UDP table can't be read the port counts as free.
bool isUdpPortFree(int port);

// True when no TCP socket of this machine, in any state, has the port as its local port; a port that
// only a remote peer uses does not count. A port outside 0..65535 is never free. Throws
// std::runtime_error when the kernel's TCP tables can't be read.
bool isTcpPortFree(int port);

} // namespace tervalo::service
