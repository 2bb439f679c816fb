/*
 * Checks content_type_for against a table of paths and expected types, printing the failing path
 * with each mismatch. The cases cover an upper-case extension, a double extension that falls back
 * to the default, names without a dot, a dot inside a folder name, and a name that is only an
 * extension.
 */
#include "content_type.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

TEST(ContentType, ChosenByTheLastExtensionOfTheFileName) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-DUg1bgD8.js", "text/javascript; charset=utf-8"},
        {"/assets/MAIN.JS", "text/javascript; charset=utf-8"},
        {"/assets/index.css", "text/css; charset=utf-8"},
        {"/version.json", "application/json; charset=utf-8"},
        {"/logo.svg", "image/svg+xml; charset=utf-8"},
        {"/favicon.png", "image/png"},
        {"/fonts/inter.woff2", "font/woff2"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/v1.2/README", "application/octet-stream"},  // a dot in a folder is no extension
        {"/.html", "text/html; charset=utf-8"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(bundle::content_type_for(path), type) << path;
}

}  // namespace
