/*
 * Compares the embedded asset table with the web build's output directory: both must hold the same
 * set of paths, each entry must decompress with brotli to exactly the built file, and content
 * types must follow the extension. Further tests inspect the start page's markup and check that
 * lookups are exact. The table comes from a static context that this file builds once per test
 * process.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "bundle/context.hpp"

namespace {

namespace fs = std::filesystem;

const shell::AssetTable& assets() {
    static const shell::ApplicationContext c = bundle::generate_context();
    return c.assets;
}

// One spare byte shows an entry that holds more than its recorded size.
std::string decompress(const shell::Asset& asset) {
    // The buffer is asset.size + 1 bytes. BrotliDecoderDecompress reads the buffer's size from
    // size and writes back the decoded length, failing if the output does not fit. A failure
    // becomes a marker string that matches no built file.
    std::string out(asset.size + 1, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return "<corrupt>";
    // Trim the buffer to the length the decoder actually wrote.
    out.resize(size);
    return out;
}

std::string read_built(const std::string& path) {
    // The leading slash is dropped because joining an absolute path onto the directory would
    // replace it instead of appending to it. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(fs::path(SELKWARDEN_WEB_DIST) / path.substr(1), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WebAssets, HoldsEveryBuiltFileAndEachDecompressesToItsRecordedSize) {
    std::set<std::string> built;
    for (const auto& entry : fs::recursive_directory_iterator(SELKWARDEN_WEB_DIST)) {
        if (entry.is_regular_file())
            built.insert("/" +
                         entry.path().lexically_relative(SELKWARDEN_WEB_DIST).generic_string());
    }
    std::set<std::string> embedded;
    for (const auto& asset : assets().entries) {
        embedded.insert(std::string(asset.path));
        auto bytes = decompress(asset);
        EXPECT_EQ(bytes.size(), asset.size) << asset.path;
        EXPECT_EQ(bytes, read_built(std::string(asset.path))) << asset.path;
        // Images come deflated already; text must shrink.
        if (asset.content_type.find("charset=") != std::string_view::npos) {
            EXPECT_LT(asset.compressed.size(), asset.size) << asset.path << " is not compressed";
        }
    }
    // Set equality catches both a built file missing from the table and an entry that has no built
    // file.
    EXPECT_EQ(embedded, built);
}

TEST(WebAssets, StartPageIsServedByteForByte) {
    const auto* index = assets().find("/index.html");
    ASSERT_NE(index, nullptr);
    const auto page = decompress(*index);
    EXPECT_EQ(page, read_built("/index.html"));

    EXPECT_NE(page.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"UTF-8\""), std::string::npos);
    EXPECT_NE(page.find("width=device-width, initial-scale=1"), std::string::npos);
    EXPECT_NE(page.find("<link rel=\"icon\" href=\"/favicon.png\""), std::string::npos);
    EXPECT_NE(page.find("<title>Selkwarden</title>"), std::string::npos);
    // The body holds only the loader of the page's script, and the script it names is embedded.
    std::smatch body;
    // The body may hold only one script element and whitespace. Its src must follow type="module",
    // end in .js and itself be an entry of the table.
    ASSERT_TRUE(std::regex_search(
        page, body, std::regex(R"re(<body>\s*(<script[^>]*></script>)\s*</body>)re")));
    std::smatch src;
    ASSERT_TRUE(std::regex_search(body[1].first, body[1].second, src,
                                  std::regex(R"re(type="module"[^>]* src="([^"]+\.js)")re")));
    EXPECT_NE(assets().find(src[1].str()), nullptr) << src[1];
    EXPECT_NE(assets().find("/favicon.png"), nullptr);
}

// The window's content security policy allows scripts and styles only from the application's
// own files: the start page may carry no inline script, style element or style attribute.
TEST(WebAssets, StartPageHasNoInlineScriptOrStyle) {
    const auto page = decompress(*assets().find("/index.html"));
    // A script tag without a src attribute is inline; the lookahead rejects such tags and lets
    // through those that have a src.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"re(<script(?![^>]*\ssrc=)[^>]*>)re")));
    EXPECT_EQ(page.find("<style"), std::string::npos);
    // Matches any tag that carries a style attribute.
    EXPECT_FALSE(std::regex_search(page, std::regex(R"re(<[^>]*\sstyle=)re")));
}

TEST(WebAssets, UnknownPathsAreNotFound) {
    // Lookups are exact and case-sensitive: there is no form without the leading slash, no
    // trailing slash, and the root path does not map to the start page.
    for (const char* path : {"/missing.js", "index.html", "/", "", "/INDEX.HTML", "/index.html/"})
        EXPECT_EQ(assets().find(path), nullptr) << path;
}

TEST(WebAssets, ContentTypesFollowTheExtension) {
    int scripts = 0, styles = 0;
    for (const auto& asset : assets().entries) {
        if (asset.path.ends_with(".js")) {
            EXPECT_EQ(asset.content_type, "text/javascript; charset=utf-8") << asset.path;
            ++scripts;
        } else if (asset.path.ends_with(".css")) {
            EXPECT_EQ(asset.content_type, "text/css; charset=utf-8") << asset.path;
            ++styles;
        }
    }
    // At least one script and one stylesheet must be found, so the loop cannot pass simply by
    // finding none.
    EXPECT_GE(scripts, 1);
    EXPECT_GE(styles, 1);
    EXPECT_EQ(assets().find("/index.html")->content_type, "text/html; charset=utf-8");
    EXPECT_EQ(assets().find("/favicon.png")->content_type, "image/png");
}

}  // namespace
