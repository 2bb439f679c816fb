#include <charconv>
#include <limits>
#include <optional>

#include "selkwarden_core/totp.hpp"
#include "selkwarden_core/unicode.hpp"
#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden_core::totp {
namespace {

constexpr std::string_view link_prefix = "otpauth://totp/";

// -1 marks any character that is not a hex digit.
int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

// Only ASCII letters change; other bytes, UTF-8 sequences included, pass through.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return out;
}

// ASCII digits with at most one leading '+', nothing else, within the range of T.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    // Example: "+8" yields 8, while "++8", "8x", "-1" and values beyond T's range give nullopt.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char ch = text[i];
        if (ch == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high << 4 | low));
                i += 3;
                continue;
            }
            // A '+' before a single digit is taken as that digit's value.
            if (text[i + 1] == '+' && low >= 0) {
                bytes.push_back(static_cast<char>(low));
                i += 3;
                continue;
            }
        }
        // A '+' outside an escape decodes as a space, so "a%20b+c" becomes "a b c".
        bytes.push_back(ch == '+' ? ' ' : ch);
        ++i;
    }
    // The decoded bytes go through unicode::to_well_formed before they are returned.
    std::string decoded = unicode::to_well_formed(bytes);
    // It may be a TOTP secret.
    selkwarden_wipe::wipe_texts(bytes);
    return decoded;
}

Result<model::TotpData> parse_otpauth_uri(std::string_view uri) {
    if (!uri.starts_with(link_prefix)) {
        return std::unexpected(VaultError::invalid_totp_secret());
    }
    std::string_view rest = uri.substr(link_prefix.size());
    std::size_t question = rest.find('?');
    // Without '?' the whole rest is the label and the query stays empty.
    std::string_view label = rest.substr(0, question);
    std::string_view query =
        question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);

    model::TotpData data;
    std::string label_text = percent_decode(label);
    // Example: "Acme%3A%20ann" decodes to "Acme: ann", giving issuer "Acme" and account "ann"
    // after trimming.
    std::size_t colon = label_text.find(':');
    if (colon == std::string::npos) {
        data.account = unicode::trim_white_space(label_text);
    } else {
        data.issuer = unicode::trim_white_space(std::string_view(label_text).substr(0, colon));
        data.account = unicode::trim_white_space(std::string_view(label_text).substr(colon + 1));
    }

    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        // A trailing '&' or "&&" leaves empty pieces, which are skipped.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        std::size_t equals = piece.find('=');
        // Keys match case-insensitively; a piece with no '=' gets an empty value.
        std::string key = ascii_lower(piece.substr(0, equals));
        std::string value = percent_decode(
            equals == std::string_view::npos ? std::string_view{} : piece.substr(equals + 1));
        if (key == "secret") {
            // For a repeated secret parameter, the earlier text is zeroed before it is replaced.
            selkwarden_wipe::wipe_texts(data.secret);
            data.secret = normalize_secret(value);
        } else if (key == "issuer") {
            // An issuer parameter overrides the issuer taken from the label.
            data.issuer = std::move(value);
        } else if (key == "digits") {
            // Unparsable values fall back to 6 digits and a 30-second period rather than refusing
            // the link.
            data.digits = parse_decimal<std::uint32_t>(value).value_or(6);
        } else if (key == "period") {
            data.period = parse_decimal<std::uint64_t>(value).value_or(30);
        } else if (key == "algorithm") {
            std::string name = ascii_upper(value);
            // Any name other than SHA256 or SHA512 selects SHA1.
            data.algorithm = name == "SHA256"   ? TotpAlgorithm::Sha256
                             : name == "SHA512" ? TotpAlgorithm::Sha512
                                                : TotpAlgorithm::Sha1;
        }
        selkwarden_wipe::wipe_texts(value);
    }

    // The decoded key serves only as a check; its SecretBytes temporary is dropped at once. On
    // refusal every text gathered so far is wiped.
    if (data.secret.empty() || !decode_secret(data.secret)) {
        model::wipe_texts(data);
        return std::unexpected(VaultError::invalid_totp_secret());
    }
    return data;
}

}  // namespace selkwarden_core::totp
