/*
 * Runs the browser sign-in with PKCE: it makes a verifier, its challenge, a state and a one-time
 * start token, binds the loopback listener and only then opens the browser on the start address.
 * wait_for_callback polls the listener and every held connection together, answers the start
 * address once with the redirect to the authorize URL, and hands back the first /callback
 * connection. pkce_login then checks that callback's state and code, answers the browser,
 * exchanges the code and verifier for tokens, reads userinfo and stores the session. Secret texts
 * live in local buffers that are wiped once they have been used.
 */
#include "sign_in.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "callback_request.hpp"
#include "selkwarden_core/random.hpp"
#include "selkwarden_files/file_system.hpp"
#include "session_file.hpp"
#include "token_request.hpp"

namespace selkwarden::sync {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Each held connection gets a single recv of at most this many bytes, so a request must arrive
// within it in one piece.
constexpr std::size_t kReadSize = 4096;

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// The encoded length that libsodium reports includes the terminating NUL, so the string is cut
// back to strlen. Examples: 32 bytes give 43 characters, 16 give 22 and 48 give 64.
std::string url_safe_base64(const std::uint8_t* bytes, std::size_t size) {
    constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(size, kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, kVariant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Turns N random bytes into URL-safe text. The raw bytes are wiped once they are encoded, and the
// function fails when the random source cannot fill them.
template <std::size_t N>
std::expected<std::string, std::string> random_text() {
    std::array<std::uint8_t, N> bytes{};
    if (!selkwarden_core::random::fill(bytes))
        return fail("Zufallsquelle fehlt");
    std::string text = url_safe_base64(bytes.data(), bytes.size());
    selkwarden_wipe::wipe_bytes(bytes.data(), bytes.size());
    return text;
}

// Owns one descriptor and closes it when destroyed; -1 stands for no descriptor.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    // Swapping hands the old descriptor to `other`, which closes it when it is destroyed;
    // pkce_login uses this to close the callback connection by assigning Socket(-1).
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

std::expected<void, std::string> listen_on_loopback(const Socket& listener) {
    auto busy = [](int error_number) {
        return fail("Loopback-Port " + std::to_string(kLoopbackPort) +
                    " belegt: " + selkwarden_files::system_error_text(error_number));
    };
    if (listener.fd() < 0)
        return busy(errno);
    int yes = 1;
    setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kLoopbackPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd(), 128) != 0)
        return busy(errno);
    return {};
}

// Rounding up keeps poll from waking just before the deadline and looping at 0 ms. For example,
// 1.2 ms left gives 2, a past deadline gives 0, and large values stop at 2^30.
int remaining_ms(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

// One read of at most 4096 bytes from a connection that poll found ready; nothing is read twice.
std::string read_once(int fd) {
    std::array<char, kReadSize> buffer{};
    ssize_t got;
    do {
        got = ::recv(fd, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    // A peer that closed (0) or a failed read yields an empty text, which later gives no request
    // target.
    std::string text = got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : "";
    selkwarden_wipe::wipe_bytes(buffer.data(), buffer.size());
    return text;
}

// Errors while writing an answer change nothing.
void send_answer(int fd, std::string_view rest) {
    while (!rest.empty()) {
        // MSG_NOSIGNAL keeps a browser that has already hung up from raising SIGPIPE in this
        // process.
        ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        // Any other error ends the answer, EAGAIN included on these nonblocking sockets, with the
        // rest left unsent.
        if (sent <= 0)
            break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void answer_page(int fd, std::string_view title, std::string_view text) {
    send_answer(fd, html_resp(title, text));
}

// Lengths are compared first; only equal-length contents go to sodium_memcmp, which takes the same
// time wherever they differ.
bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The start address and its answer, the redirect to the authorize URL, given once.
struct StartPage {
    std::string target;  // "/start/" and the token
    // The complete HTTP redirect response built by redirect_resp, sent as it stands.
    std::string answer;
    bool used = false;
    ~StartPage() {
        selkwarden_wipe::wipe_texts(target);
        selkwarden_wipe::wipe_texts(answer);
    }
    // Whether `requested` is the start address, still unused; it is used up by this answer.
    bool take(std::string_view requested) {
        if (used || !same_text(requested, target))
            return false;
        used = true;
        return true;
    }
};

// The callback connection is kept open so that pkce_login can answer the browser after checking
// state and code.
struct Callback {
    Socket connection;
    CallbackQuery query;
};

// An accepted connection that has not spoken yet, and when its time to speak is up.
struct Held {
    Socket connection;
    SteadyClock::time_point deadline;
};

// Takes the next connection off the listener. Only the program's own user may deliver the
// callback: any other connection, also one whose owner cannot be told, is closed unanswered.
void accept_one(const Socket& listener, const Services& services, std::deque<Held>& held) {
    // The accepted socket is nonblocking; if no connection is pending after all, accept4 fails and
    // nothing is held.
    Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.fd() < 0)
        return;
    auto owner = services.peer_owner(connection.fd());
    // Returning here destroys `connection`, which closes it without an answer.
    if (!owner || *owner != ::geteuid())
        return;
    // Beyond the limit the oldest makes room, answered as if its time were up.
    if (held.size() >= kHeldConnectionLimit) {
        answer_page(held.front().connection.fd(), kWaitingTitle, kWaitingText);
        held.pop_front();
    }
    // Every connection gets the same read limit and is appended in accept order, so the deque
    // stays sorted by deadline and its front always expires first.
    held.push_back({std::move(connection), SteadyClock::now() + services.connection_read_limit});
}

// Waits on the listener and every held connection at once, until one asks for /callback; each
// connection is read once when it speaks, or answered when its own time is up. The first request
// for the start address gets its redirect; every other request the waiting page.
std::expected<Callback, std::string> wait_for_callback(const Socket& listener,
                                                       const Services& services, StartPage& start) {
    // The limit for the whole wait; the per-connection limits are counted separately in Held.
    const auto deadline = SteadyClock::now() + services.callback_wait_limit;
    std::deque<Held> held;  // in the order accepted, which is also the order of their deadlines
    std::vector<pollfd> ready;
    for (;;) {
        auto now = SteadyClock::now();
        if (now >= deadline)
            return fail("Anmeldung abgebrochen.");
        // A connection whose time is up has sent nothing: its read counts as 0 bytes.
        while (!held.empty() && held.front().deadline <= now) {
            answer_page(held.front().connection.fd(), kWaitingTitle, kWaitingText);
            held.pop_front();
        }
        // Index 0 is the listener and index i+1 is held[i]; the array is rebuilt each round
        // because `held` changes.
        ready.assign(1, pollfd{listener.fd(), POLLIN, 0});
        for (const auto& connection : held)
            ready.push_back(pollfd{connection.connection.fd(), POLLIN, 0});
        // Thanks to the sorted deque, the front's deadline is the earliest one, so poll wakes in
        // time for it or for the overall limit.
        auto wake = held.empty() ? deadline : std::min(deadline, held.front().deadline);
        int waited = ::poll(ready.data(), ready.size(), remaining_ms(wake));
        if (waited < 0 && errno == EINTR)
            continue;
        // Any error on the listener ends the sign-in, even when other descriptors are ready.
        if (waited < 0 || (ready[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return fail("Anmeldung abgebrochen.");
        if (waited == 0)
            continue;
        // Connections that spoke (or hung up), oldest first.
        std::deque<Held> silent;
        // Silent connections move to `silent` in their old order, which keeps the deadline order
        // intact.
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (ready[i + 1].revents == 0) {
                silent.push_back(std::move(held[i]));
                continue;
            }
            // Any nonzero revents counts, POLLHUP included; such a read is empty, has no target
            // and gets the waiting page.
            int fd = held[i].connection.fd();
            std::string received = read_once(fd);
            auto target = request_target(received);
            selkwarden_wipe::wipe_texts(received);
            // On return, `held` and `silent` are destroyed, so every other connection is closed
            // unanswered.
            if (target && is_callback(*target)) {
                Callback callback{std::move(held[i].connection), parse_callback_query(*target)};
                selkwarden_wipe::wipe_texts(*target);
                return callback;
            }
            if (target && start.take(*target))
                send_answer(fd, start.answer);
            else
                answer_page(fd, kWaitingTitle, kWaitingText);
            if (target)
                selkwarden_wipe::wipe_texts(*target);
        }
        // The connections that were answered are dropped here, which closes them.
        held = std::move(silent);
        // The accept comes after the loop above, so a new connection cannot shift the indices into
        // `ready`.
        if (ready[0].revents & POLLIN)
            accept_one(listener, services, held);
    }
}

}  // namespace

PkceValues::~PkceValues() {
    selkwarden_wipe::wipe_texts(verifier);
    selkwarden_wipe::wipe_texts(challenge);
    selkwarden_wipe::wipe_texts(state);
    selkwarden_wipe::wipe_texts(start_token);
}

// The S256 challenge: the SHA-256 of the verifier's bytes, which as unpadded URL-safe base64 is 43
// characters.
std::string code_challenge(std::string_view verifier) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()),
                       verifier.size());
    return url_safe_base64(digest.data(), digest.size());
}

// On an early return the destructor of `values` wipes whatever was already filled in.
std::expected<PkceValues, std::string> make_pkce_values() {
    PkceValues values;
    auto verifier = random_text<48>();
    if (!verifier)
        return fail(verifier.error());
    values.verifier = std::move(*verifier);
    values.challenge = code_challenge(values.verifier);
    auto state = random_text<16>();
    if (!state)
        return fail(state.error());
    values.state = std::move(*state);
    auto start_token = random_text<32>();
    if (!start_token)
        return fail(start_token.error());
    values.start_token = std::move(*start_token);
    return values;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high and low nibbles index kHex; for example, a space (0x20) gives '2' and '0',
            // so "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string authorize_url(std::string_view issuer, const PkceValues& values) {
    // Room for the whole URL at once, so that no copy of the state is left in a freed block.
    std::string url;
    url.reserve(issuer.size() + 256);
    url.append(issuer);
    url.append("/authorize?response_type=code&client_id=").append(kClientId);
    url.append("&redirect_uri=").append(percent_encode(kRedirectUri));
    url.append("&scope=").append(percent_encode(kScope));
    // State and challenge need no percent-encoding, since URL-safe base64 uses only unreserved
    // characters.
    url.append("&state=").append(values.state);
    url.append("&code_challenge=").append(values.challenge);
    url.append("&code_challenge_method=S256");
    return url;
}

std::string start_url(const PkceValues& values) {
    std::string url(kLoopbackOrigin);
    // start.target in pkce_login is built from the same path and token, so the browser's request
    // for this URL matches it.
    url.append(kStartPath).append(values.start_token);
    return url;
}

std::expected<TokenResp, std::string> exchange_code(const Services& services, std::string_view code,
                                                    std::string_view verifier) {
    return request_tokens(services,
                          form_encode({{"grant_type", "authorization_code"},
                                       {"code", code},
                                       {"redirect_uri", kRedirectUri},
                                       {"client_id", kClientId},
                                       {"code_verifier", verifier}}),
                          [](long status) {
                              return "Token-Tausch fehlgeschlagen (" + status_with_reason(status) +
                                     ").";
                          });
}

std::expected<UserData, std::string> userinfo(const Services& services,
                                              std::string_view access_token) {
    HttpRequest request;
    // The access token goes only in the bearer field, never in the URL.
    request.url = services.endpoints.issuer + "/userinfo";
    request.bearer = std::string(access_token);
    auto reply = services.transport->send(request);
    if (!reply)
        return fail(reply.error());
    if (reply->status < 200 || reply->status > 299)
        return fail("userinfo fehlgeschlagen (" + status_with_reason(reply->status) + ").");
    auto value = parse_json_body(reply->body);
    if (!value)
        return fail(value.error());
    auto user = read_userinfo_resp(*value);
    if (!user.sub)
        return fail("userinfo lieferte keinen sub.");
    return UserData{std::move(*user.sub), std::move(user.name)};
}

std::expected<Session, std::string> pkce_login(const AppFiles& app,
                                               std::shared_ptr<const Services> services,
                                               const WallClock& clock, const UrlOpener& open_url) {
    auto values = make_pkce_values();
    if (!values)
        return fail(values.error());

    // The listener is nonblocking so that accept4 cannot stall the poll loop when a connection
    // vanishes between poll and accept.
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (auto listening = listen_on_loopback(listener); !listening)
        return fail(listening.error());

    if (!open_url)
        return fail("Browser konnte nicht geöffnet werden: no URL opener");
    StartPage start;
    start.target = std::string(kStartPath) + values->start_token;
    {
        std::string authorize = authorize_url(services->endpoints.issuer, *values);
        // The state and challenge reach the browser only through this loopback answer, not through
        // the opener's URL.
        start.answer = redirect_resp(authorize);
        selkwarden_wipe::wipe_texts(authorize);
        std::string url = start_url(*values);
        auto opened = open_url(url);
        selkwarden_wipe::wipe_texts(url);
        if (!opened)
            return fail("Browser konnte nicht geöffnet werden: " + opened.error());
    }

    auto callback = wait_for_callback(listener, *services, start);
    if (!callback)
        return fail(callback.error());
    int fd = callback->connection.fd();
    // A wrong state gets the error page on the callback connection; the code is not exchanged.
    if (!same_text(callback->query.state, values->state)) {
        answer_page(fd, kErrorTitle, kWrongStateText);
        return fail("state stimmt nicht (CSRF-Schutz).");
    }
    if (callback->query.code.empty()) {
        answer_page(fd, kErrorTitle, kNoCodeText);
        return fail("Kein Autorisierungscode erhalten.");
    }
    answer_page(fd, kSignedInTitle, kSignedInText);
    // The browser is answered and its connection closed (through the swap in Socket's move
    // assignment) before the network calls to the token and userinfo endpoints.
    callback->connection = Socket(-1);

    auto tokens = exchange_code(*services, callback->query.code, values->verifier);
    if (!tokens)
        return fail(tokens.error());
    auto user = userinfo(*services, tokens->access_token);
    if (!user)
        return fail(user.error());

    Session session;
    session.sub = std::move(user->sub);
    session.name = std::move(user->name);
    // Copied rather than moved; the TokenResp destructor wipes its own copies.
    session.access_token = tokens->access_token;
    session.refresh_token = tokens->refresh_token;
    // The expiry is counted from the time the tokens were received.
    session.expires_at = expires_at(now(clock), tokens->expires_in);
    return store_signed_in(app, std::move(session));
}

}  // namespace selkwarden::sync
