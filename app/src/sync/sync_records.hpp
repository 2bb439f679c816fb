#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "selkwarden_record/record.hpp"
#include "selkwarden_wipe/wipe.hpp"

// The JSON records of sign-in and sync: the stored session, the replies of the sign-in and
// sync services, the upload body and the answers of the sync commands.

namespace selkwarden::sync {

// The stored sign-in of one account. Its tokens are zeroed with it.
struct Session {
    ~Session() {
        selkwarden_wipe::wipe_texts(access_token);
        selkwarden_wipe::wipe_texts(refresh_token);
    }

    std::string sub;
    std::string name;
    std::string access_token;
    std::string refresh_token;  // empty when the provider sent none
    std::int64_t expires_at = 0;
    std::uint64_t last_revision = 0;  // the sync service's revision of the last upload
};

// The token endpoint's reply, to the code exchange and to a refresh.
struct TokenResp {
    ~TokenResp() {
        selkwarden_wipe::wipe_texts(access_token);
        selkwarden_wipe::wipe_texts(refresh_token);
    }
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_in = 0;
};

// The sync service's meta reply; revision is read but not used.
struct MetaResp {
    bool exists = false;
    std::uint64_t revision = 0;
};

// The upload body; its keys stand in alphabetical order.
struct BlobPutReq {
    std::uint64_t base_revision = 0;
    std::string blob;
    std::string device;
};

struct SyncStatus {
    bool connected = false;
    std::string name;
    std::string sub;
    std::uint64_t last_revision = 0;
};

struct SyncUser {
    std::string sub;
    std::string name;
};

struct SyncDone {
    std::uint64_t revision = 0;
    std::uint64_t item_count = 0;
};

// A download reply read from any JSON value: the blob when "blob" is a string, else empty; the
// revision when "revision" is an unsigned 64-bit integer, else 0.
struct BlobResp {
    std::string blob;
    std::uint64_t revision = 0;
};
BlobResp read_blob_resp(const nlohmann::ordered_json& reply);
// The same from the reply's text; absent when the text is not JSON. A well-typed object, the
// usual reply, is read without building a JSON tree of the whole vault file.
std::optional<BlobResp> read_blob_resp_text(std::string_view text);

// An upload reply read from any JSON value, by the revision rule of BlobResp.
struct PutResp {
    std::uint64_t revision = 0;
};
PutResp read_put_resp(const nlohmann::ordered_json& reply);

// The user-data reply: a subject when "sub" is a non-empty string; the display name from the
// first of "name", "preferred_username", "mcname" that is a string.
struct UserinfoResp {
    std::optional<std::string> sub;
    std::string name;
};
inline constexpr std::string_view kDefaultDisplayName = "TovimID-Nutzer";
UserinfoResp read_userinfo_resp(const nlohmann::ordered_json& reply);

}  // namespace selkwarden::sync

namespace selkwarden_record {

template <>
struct Schema<selkwarden::sync::Session> {
    using T = selkwarden::sync::Session;
    static constexpr std::string_view name = "Session";
    static constexpr auto fields = std::tuple{
        field("sub", &T::sub, Presence::Required),
        field("name", &T::name, Presence::Required),
        field("access_token", &T::access_token, Presence::Required),
        field("refresh_token", &T::refresh_token, Presence::Required),
        field("expires_at", &T::expires_at, Presence::Required),
        field("last_revision", &T::last_revision, Presence::Defaulted),
    };
};

template <>
struct Schema<selkwarden::sync::BlobResp> {
    using T = selkwarden::sync::BlobResp;
    static constexpr std::string_view name = "BlobResp";
    static constexpr auto fields = std::tuple{
        field("blob", &T::blob, Presence::Defaulted),
        field("revision", &T::revision, Presence::Defaulted),
    };
};

template <>
struct Schema<selkwarden::sync::TokenResp> {
    using T = selkwarden::sync::TokenResp;
    static constexpr std::string_view name = "TokenResp";
    static constexpr auto fields = std::tuple{
        field("access_token", &T::access_token, Presence::Required),
        field("refresh_token", &T::refresh_token, Presence::Defaulted),
        field("expires_in", &T::expires_in, Presence::Defaulted),
    };
};

template <>
struct Schema<selkwarden::sync::MetaResp> {
    using T = selkwarden::sync::MetaResp;
    static constexpr std::string_view name = "MetaResp";
    static constexpr auto fields = std::tuple{
        field("exists", &T::exists, Presence::Required),
        field("revision", &T::revision, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::sync::BlobPutReq> {
    using T = selkwarden::sync::BlobPutReq;
    static constexpr std::string_view name = "BlobPutReq";
    static constexpr auto fields = std::tuple{
        field("base_revision", &T::base_revision, Presence::Required),
        field("blob", &T::blob, Presence::Required),
        field("device", &T::device, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::sync::SyncStatus> {
    using T = selkwarden::sync::SyncStatus;
    static constexpr std::string_view name = "SyncStatus";
    static constexpr auto fields = std::tuple{
        field("connected", &T::connected, Presence::Required),
        field("name", &T::name, Presence::Required),
        field("sub", &T::sub, Presence::Required),
        field("last_revision", &T::last_revision, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::sync::SyncUser> {
    using T = selkwarden::sync::SyncUser;
    static constexpr std::string_view name = "SyncUser";
    static constexpr auto fields = std::tuple{
        field("sub", &T::sub, Presence::Required),
        field("name", &T::name, Presence::Required),
    };
};

template <>
struct Schema<selkwarden::sync::SyncDone> {
    using T = selkwarden::sync::SyncDone;
    static constexpr std::string_view name = "SyncDone";
    static constexpr auto fields = std::tuple{
        field("revision", &T::revision, Presence::Required),
        field("item_count", &T::item_count, Presence::Required),
    };
};

}  // namespace selkwarden_record
