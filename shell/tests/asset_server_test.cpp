/*
 * Checks serve_asset over a table of Brotli-compressed entries. A known path answers 200 with its
 * type and the decompressed text, and an unknown path answers 404. An entry whose decompressed
 * length differs from its recorded size answers 500.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

#include "asset_server.hpp"

namespace {

// Compresses text for a table entry. size goes in as the buffer's capacity and comes back as the
// length used, so the resize trims the spare room.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

}  // namespace

TEST(AssetServer, AnswersDecompressedBytesWithTheirTypeAnd404ForUnknownPaths) {
    const std::string page = "<!doctype html><html lang=\"de\"><title>Selkwarden</title></html>";
    const std::string empty;
    auto page_bytes = compress(page);
    auto empty_bytes = compress(empty);
    // "abc" decompresses to 3 bytes, so the recorded sizes 2 and 4 each miss by one, once short
    // and once long.
    auto wrong_size_bytes = compress("abc");
    const shell::Asset entries[] = {
        {"/index.html", "text/html", page_bytes, page.size()},
        {"/empty.txt", "text/plain", empty_bytes, 0},
        {"/short.js", "text/javascript", wrong_size_bytes, 2},
        {"/long.js", "text/javascript", wrong_size_bytes, 4},
    };
    shell::AssetTable table{entries};

    auto index = shell::serve_asset(table, "/index.html");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.content_type, "text/html");
    EXPECT_EQ(index.body, page);

    auto none = shell::serve_asset(table, "/empty.txt");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "");

    // Lookup is exact. A path without its leading slash, the bare root and a change of case all
    // miss.
    for (std::string_view unknown : {"/missing.js", "index.html", "/", "/INDEX.HTML"})
        EXPECT_EQ(shell::serve_asset(table, unknown).status, 404) << unknown;

    // A table entry whose bytes disagree with its size is a build fault, not a page to show.
    EXPECT_EQ(shell::serve_asset(table, "/short.js").status, 500);
    EXPECT_EQ(shell::serve_asset(table, "/long.js").status, 500);
}
