// Who holds the other end of a loopback connection, asked of the real kernel both ways.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peer_owner.hpp"
#include "sync_test_support.hpp"

namespace selkwarden::testing {
namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A listener on a port of the kernel's choosing, so these tests need no fixed port.
struct Loopback {
    Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;

    Loopback() {
        sockaddr_in address = at(0);
        socklen_t size = sizeof address;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener.get(), 8) == 0 &&
            ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    static sockaddr_in at(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    Fd connect() const {
        Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = at(port);
        if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            client.reset();
        return client;
    }
    // The next connection, or none within 10 s.
    Fd accept() const {
        pollfd ready{listener.get(), POLLIN, 0};
        if (::poll(&ready, 1, 10'000) != 1)
            return Fd();
        return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

using Ask = std::expected<uid_t, std::string> (*)(int);
struct Route {
    const char* name;
    Ask ask;
};
const Route kRoutes[] = {
    {"peer_owner", sync::peer_owner},
    {"sock_diag", sync::peer_owner_by_sock_diag},
    {"/proc/net/tcp", sync::peer_owner_by_proc_net_tcp},
};

struct PeerOwnerTest : ::testing::Test {
    Loopback loopback;
    Fd client;
    Fd accepted;

    // A connection of this process to its own listener: `client` and `accepted` are its ends.
    void connect_to_itself() {
        ASSERT_NE(loopback.port, 0);
        client = loopback.connect();
        accepted = loopback.accept();
        ASSERT_GE(accepted.get(), 0);
    }
};

TEST_F(PeerOwnerTest, AConnectionOfThisProcessBelongsToItsUser) {
    ASSERT_NO_FATAL_FAILURE(connect_to_itself());
    for (const auto& route : kRoutes) {
        auto owner = route.ask(accepted.get());
        ASSERT_TRUE(owner) << route.name << ": " << owner.error();
        EXPECT_EQ(*owner, ::geteuid()) << route.name;
    }
}

// Both ends of a loopback connection appear in the kernel's tables; as root, answering from the
// accepted socket instead of the peer's would give this process's own uid.
TEST_F(PeerOwnerTest, AConnectionOfAnotherUserBelongsToThatUser) {
    if (!can_run_as_nobody())
        GTEST_SKIP() << "cannot run a client as the user nobody here (needs root and setpriv)";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(nobody->pw_uid, ::geteuid());
    ASSERT_NE(loopback.port, 0);
    // Holds its connection open until this side closes it.
    std::thread nobody_client([this] {
        run_as_nobody("exec 3<>/dev/tcp/127.0.0.1/$1 && cat <&3", {std::to_string(loopback.port)});
    });
    accepted = loopback.accept();
    const bool connected = accepted.get() >= 0;
    std::vector<std::expected<uid_t, std::string>> owners;
    for (const auto& route : kRoutes)
        owners.push_back(route.ask(accepted.get()));
    accepted.reset();
    nobody_client.join();

    ASSERT_TRUE(connected) << "the client of nobody did not connect";
    for (std::size_t i = 0; i < owners.size(); ++i) {
        ASSERT_TRUE(owners[i]) << kRoutes[i].name << ": " << owners[i].error();
        EXPECT_EQ(*owners[i], nobody->pw_uid) << kRoutes[i].name;
    }
}

// A peer socket that no process holds any more has no owner to tell: the kernel keeps it (in
// TIME_WAIT with uid 0) for a while, and that must not pass for root's.
TEST_F(PeerOwnerTest, NoOwnerWithoutALivePeer) {
    ASSERT_NO_FATAL_FAILURE(connect_to_itself());
    Fd& closed_by_peer = accepted;
    client.reset();
    pollfd ready{closed_by_peer.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
    char byte;
    ASSERT_EQ(::recv(closed_by_peer.get(), &byte, 1, 0), 0) << "the peer's end is closed";

    struct Case {
        const char* what;
        int fd;
    };
    const Case cases[] = {
        {"a connection whose peer closed its end", closed_by_peer.get()},
        {"a listening socket", loopback.listener.get()},
        {"no socket", -1},
    };
    for (const auto& c : cases) {
        for (const auto& route : kRoutes) {
            auto owner = route.ask(c.fd);
            EXPECT_FALSE(owner) << route.name << " on " << c.what << " answered uid " << *owner;
        }
    }
}

}  // namespace
}  // namespace selkwarden::testing
