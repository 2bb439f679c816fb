#include "asset_server.hpp"

#include <brotli/decode.h>

namespace shell {

AssetResponse serve_asset(const AssetTable& table, std::string_view path) {
    const Asset* asset = table.find(path);
    if (!asset)
        return {404, "text/plain; charset=utf-8", "Not Found"};

    std::string body(asset->size, '\0');
    std::size_t decoded = body.size();
    // One spare byte tells an entry that holds more than its recorded size from an exact fit.
    body.push_back('\0');
    ++decoded;
    auto result = BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(),
                                          &decoded, reinterpret_cast<std::uint8_t*>(body.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size)
        return {500, "text/plain; charset=utf-8", "Asset cannot be decompressed"};
    body.resize(decoded);
    return {200, std::string(asset->content_type), std::move(body)};
}

}  // namespace shell
