/*
 * Finds the uid that owns the peer's socket of an accepted IPv4 loopback connection. Both lookups
 * start from ends_of, which reads the connection's two ends, and then search the kernel's socket
 * table for the socket whose source is the peer and whose destination is this side. peer_owner
 * asks netlink sock_diag first and reads /proc/net/tcp only when that fails, joining both error
 * texts when neither answers. A match whose inode is 0 counts as closed and is an error rather
 * than an owner.
 */
#include "peer_owner.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "selkwarden_files/file_system.hpp"

namespace selkwarden::sync {
namespace {

using selkwarden_files::system_error_text;

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// The connection as this side sees it; the peer's socket has the two ends the other way round.
struct Ends {
    sockaddr_in local{};
    sockaddr_in peer{};
};

// Both ends must be IPv4 sockaddr_in values of exactly the expected size. An IPv6 connection, even
// one to ::1, is refused, since both lookups search IPv4 tables only.
std::expected<Ends, std::string> ends_of(int connection) {
    Ends ends;
    socklen_t size = sizeof ends.local;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ends.local), &size) != 0)
        return fail(system_error_text(errno));
    if (size != sizeof ends.local || ends.local.sin_family != AF_INET)
        return fail("not an IPv4 connection");
    size = sizeof ends.peer;
    if (::getpeername(connection, reinterpret_cast<sockaddr*>(&ends.peer), &size) != 0)
        return fail(system_error_text(errno));
    if (size != sizeof ends.peer || ends.peer.sin_family != AF_INET)
        return fail("not an IPv4 connection");
    return ends;
}

// Owns one descriptor and closes it on every return path; a negative value is held without being
// closed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// One address and port as /proc/net/tcp writes them: the address's four bytes as they lie in
// memory read as one hexadecimal number, the port in host order.
std::string proc_address(const sockaddr_in& address) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%08X:%04X", address.sin_addr.s_addr,
                  ntohs(address.sin_port));
    return text.data();
}

}  // namespace

std::expected<uid_t, std::string> peer_owner_by_sock_diag(int connection) {
    auto ends = ends_of(connection);
    if (!ends)
        return fail(ends.error());
    Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.fd() < 0)
        return fail("sock_diag: " + system_error_text(errno));
    // The kernel answers at once; the limit only guards against a reply that never comes.
    timeval limit{1, 0};
    ::setsockopt(diag.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // One netlink request that asks for a single socket by its exact ends, in every TCP state
    // (~0u).
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    inet_diag_sockid& wanted = message.request.id;
    // Seen from the peer's socket, the peer is the source and this side is the destination. Ports
    // and addresses stay in network order, as inet_diag takes them.
    wanted.idiag_sport = ends->peer.sin_port;
    wanted.idiag_src[0] = ends->peer.sin_addr.s_addr;
    wanted.idiag_dport = ends->local.sin_port;
    wanted.idiag_dst[0] = ends->local.sin_addr.s_addr;
    // No cookie is known, so the kernel must match by addresses and ports alone.
    wanted.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    wanted.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // A zeroed sockaddr_nl addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(diag.fd(), &message, sizeof message, 0,
                        reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    // Anything less than the whole message counts as a failed send.
    if (sent != static_cast<ssize_t>(sizeof message))
        return fail("sock_diag: " + system_error_text(errno));

    alignas(nlmsghdr) std::array<char, 8192> reply{};
    ssize_t got;
    do {
        got = ::recv(diag.fd(), reply.data(), reply.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail("sock_diag: " + system_error_text(errno));
    // NLMSG_OK and NLMSG_NEXT walk the messages in the received bytes while counting `left` down,
    // so a truncated last message ends the loop.
    int left = static_cast<int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // The kernel reports a failure, such as no matching socket, as a negative errno inside
            // an error message.
            return fail("sock_diag: " + system_error_text(-error->error));
        }
        // Messages of another type, and those too short to hold an inet_diag_msg, are skipped.
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // Only the peer's own socket, and only while a process holds it: a closed one (also
        // TIME_WAIT, reported with uid 0) has no inode and no owner to tell.
        const inet_diag_sockid& id = found->id;
        // The first diagnostic message decides the result. If its ends differ from the request,
        // the lookup fails rather than report another socket's owner.
        if (id.idiag_sport != wanted.idiag_sport || id.idiag_src[0] != wanted.idiag_src[0] ||
            id.idiag_dport != wanted.idiag_dport || id.idiag_dst[0] != wanted.idiag_dst[0])
            return fail("sock_diag: another socket answered");
        if (found->idiag_inode == 0)
            return fail("sock_diag: the peer's socket is closed");
        return static_cast<uid_t>(found->idiag_uid);
    }
    return fail("sock_diag: no answer");
}

std::expected<uid_t, std::string> peer_owner_by_proc_net_tcp(int connection) {
    auto ends = ends_of(connection);
    if (!ends)
        return fail(ends.error());
    // /proc/net/tcp lists IPv4 sockets only, which matches what ends_of accepts.
    std::ifstream table("/proc/net/tcp");
    if (!table)
        return fail("/proc/net/tcp: " + system_error_text(errno));
    const std::string peer_end = proc_address(ends->peer);
    const std::string local_end = proc_address(ends->local);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // slot, local end, remote end, state, queues, timer, retransmits, uid, timeout, inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // A row that does not parse up to the inode column, or whose ends are not the peer's view
        // of this connection, is skipped. This side's own row has the ends swapped, so it never
        // matches.
        if (!fields || local != peer_end || remote != local_end)
            continue;
        if (inode == 0)
            return fail("/proc/net/tcp: the peer's socket is closed");
        return static_cast<uid_t>(uid);
    }
    return fail("/proc/net/tcp: no such connection");
}

std::expected<uid_t, std::string> peer_owner(int connection) {
    auto by_diag = peer_owner_by_sock_diag(connection);
    if (by_diag)
        return by_diag;
    // Kernels without TCP socket diagnostics still list their connections here.
    auto by_table = peer_owner_by_proc_net_tcp(connection);
    if (by_table)
        return by_table;
    // Both reasons reach the caller, the sock_diag one first, separated by "; ".
    return fail(by_diag.error() + "; " + by_table.error());
}

}  // namespace selkwarden::sync
