#pragma once

#include <expected>
#include <string>

#include <sys/types.h>

// Who holds the other end of an accepted loopback TCP connection: the uid of the process that
// owns the peer's socket, asked of the kernel by the connection's exact addresses and ports.

namespace selkwarden::sync {

// The kernel's socket diagnostics first, /proc/net/tcp where those cannot answer. A peer socket
// that no process holds any more (closed, in TIME_WAIT) has no owner: an error.
std::expected<uid_t, std::string> peer_owner(int connection);

// The two ways of asking, each on its own.
std::expected<uid_t, std::string> peer_owner_by_sock_diag(int connection);
std::expected<uid_t, std::string> peer_owner_by_proc_net_tcp(int connection);

}  // namespace selkwarden::sync
