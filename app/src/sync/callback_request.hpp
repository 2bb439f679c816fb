#pragma once

#include <optional>
#include <string>
#include <string_view>

// What the loopback listener reads from the browser and what it answers: pure functions, so
// they can be tested and fuzzed without a socket.

namespace selkwarden::sync {

inline constexpr std::string_view kWaitingTitle = "Selkwarden";
inline constexpr std::string_view kWaitingText = "Warte auf Anmeldung …";
inline constexpr std::string_view kSignedInTitle = "Selkwarden";
inline constexpr std::string_view kSignedInText =
    "Anmeldung erfolgreich — du kannst dieses Fenster schließen.";
inline constexpr std::string_view kErrorTitle = "Fehler";
inline constexpr std::string_view kWrongStateText = "Ungültiger state.";
inline constexpr std::string_view kNoCodeText = "Kein Autorisierungscode erhalten.";

// The whole HTTP answer: status 200 and one line of HTML with the title and the text.
std::string html_resp(std::string_view title, std::string_view text);

// The listener's answer to the sign-in's start address: 303 to `location`, which no cache keeps.
std::string redirect_resp(std::string_view location);

// The request target of the first line of what one read brought, if there is one.
std::optional<std::string> request_target(std::string_view received);

// A target that begins with "/callback" ends the wait ("/callbackx" too).
bool is_callback(std::string_view target);

// Where the browser is sent first: this path and the sign-in's one-time token.
inline constexpr std::string_view kStartPath = "/start/";

// "state" and "code" of the target's query: the last of each wins, empty when missing or
// when the decoded value is not UTF-8; keys are compared undecoded.
struct CallbackQuery {
    std::string state;
    std::string code;
    ~CallbackQuery();
};
CallbackQuery parse_callback_query(std::string_view target);

// "%" with two hex digits becomes the byte; anything else stays, "+" included.
std::string percent_decode_value(std::string_view value);

}  // namespace selkwarden::sync
