#pragma once

#include <expected>
#include <string>

#include "sync_records.hpp"
#include "sync_services.hpp"

namespace selkwarden::sync {

// POST of a URL-encoded form to the token endpoint and its TokenResp. A status outside 200 to
// 299 is answered with `refused(status)`; transport and decoding failures with the client's text.
std::expected<TokenResp, std::string> request_tokens(const Services& services, std::string form,
                                                     std::string (*refused)(long status));

}  // namespace selkwarden::sync
