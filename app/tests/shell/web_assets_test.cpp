// The embedded page: lookup, decompression, content types, the policy header and the bridge tag.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>

#include "shell/config.h"
#include "shell/bridge.h"
#include "shell/web_assets.h"

namespace varelune::shell {
namespace {

// Returns the value of the first header whose name matches exactly, case included, or an empty
// string when none does, so the callers below cannot tell a missing header from an empty one.
std::string header(const web_assets::Served& served, const std::string& name) {
    for (const auto& [k, v] : served.headers)
        if (k == name) return v;
    return {};
}

// Every listed path must resolve to bytes, and the SHA-256 of each script's stored bytes, as a CSP
// source, must appear in the hashes both pages report.
TEST(WebAssets, EveryStoredFileDecompressesWholeAndTheScriptHashesMatchTheirBytes) {
    auto paths = web_assets::paths();
    ASSERT_FALSE(paths.empty());
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    std::vector<std::string> computed;
    for (const auto& path : paths) {
        ASSERT_EQ(path.front(), '/');
        auto bytes = web_assets::lookup(path);
        ASSERT_TRUE(bytes.has_value()) << path;
        // Only names ending in ".js" are hashed; the length check keeps substr in range for names
        // shorter than three characters.
        if (path.size() > 3 && path.substr(path.size() - 3) == ".js") {
            unsigned char digest[SHA256_DIGEST_LENGTH];
            SHA256(bytes->data(), bytes->size(), digest);
            // A 32-byte digest encodes to 44 base64 characters plus the terminating NUL that
            // EVP_EncodeBlock writes, so 64 bytes is enough; n counts the 44 without the NUL.
            unsigned char b64[64];
            int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
            computed.push_back("'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'");
        }
    }
    // script_hashes is compared as a sorted list, so the computed hashes are sorted to match
    // whatever order the paths produced them in.
    std::sort(computed.begin(), computed.end());
    EXPECT_EQ(web_assets::script_hashes("/index.html"), computed);
    EXPECT_EQ(web_assets::script_hashes("/phone.html"), computed);
}

TEST(WebAssets, LookupComparesTheWholePath) {
    EXPECT_TRUE(web_assets::lookup("/index.html").has_value());
    // Each variant differs from a stored path only by a missing slash, case, a trailing space or a
    // dot segment, and lookup must reject all of them rather than normalise.
    for (const char* path : {"index.html", "/index.htm", "/INDEX.html", "/index.html ", "/./index.html", "/../index.html"}) {
        EXPECT_FALSE(web_assets::lookup(path).has_value()) << path;
    }
    auto favicon = web_assets::lookup("/favicon.svg");
    auto phone = web_assets::lookup("/phone/icon.svg");
    // Only when both icons are stored must they hold the same bytes.
    if (favicon && phone) {
        EXPECT_EQ(*favicon, *phone);
    }
}

TEST(WebAssets, ServesPagesWithThePolicyAndOtherFilesWithTheirType) {
    const std::string csp = shell::config::production_csp();
    struct Case {
        const char* request;
        int status;
        const char* type;
        bool policy;
    };
    // The empty path, the root and a trailing slash all resolve to the index page, a percent
    // escape is decoded, and a lone trailing percent sign is a miss that gets a plain-text 404
    // with no policy header.
    const Case cases[] = {
        {"/index.html", 200, "text/html; charset=utf-8", true},
        {"/", 200, "text/html; charset=utf-8", true},
        {"", 200, "text/html; charset=utf-8", true},
        {"/index.html/", 200, "text/html; charset=utf-8", true},
        {"/%69ndex.html", 200, "text/html; charset=utf-8", true},
        {"/missing.js", 404, "text/plain; charset=utf-8", false},
        {"/index.html%", 404, "text/plain; charset=utf-8", false},
    };
    for (const auto& c : cases) {
        auto served = web_assets::serve(c.request, csp);
        EXPECT_EQ(served.status, c.status) << c.request;
        EXPECT_EQ(header(served, "Content-Type"), c.type) << c.request;
        EXPECT_EQ(!header(served, "Content-Security-Policy").empty(), c.policy) << c.request;
    }
    auto index = web_assets::serve("/index.html", csp);
    EXPECT_EQ(index.body, *web_assets::lookup("/index.html"));
    // The expected policy is the production policy with each index script hash appended after
    // script-src 'self', in the order script_hashes returns them.
    std::string expected = "default-src 'self'; script-src 'self'";
    for (const auto& h : web_assets::script_hashes("/index.html")) expected += " " + h;
    expected += "; style-src 'self'; img-src 'self' data:; connect-src varelune://localhost http://127.0.0.1:* "
                "ws://127.0.0.1:*; object-src 'none'; base-uri 'self'; frame-src 'none'; media-src blob:";
    EXPECT_EQ(header(index, "Content-Security-Policy"), expected);
}

// An unknown extension such as ".bin" falls back to application/octet-stream, while ".txt" gets
// plain text with a charset.
TEST(WebAssets, ContentTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a.js", "text/javascript; charset=utf-8"}, {"/a.css", "text/css; charset=utf-8"},
        {"/a.svg", "image/svg+xml"},                 {"/a.png", "image/png"},
        {"/a.wasm", "application/wasm"},             {"/a.webmanifest", "application/manifest+json"},
        {"/a.txt", "text/plain; charset=utf-8"},     {"/a.bin", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(web_assets::content_type(path), type) << path;
}

// The development policy differs from production by allowing inline scripts and styles and by
// connecting to port 1420 on the loopback address.
TEST(Configuration, PoliciesAndWindow) {
    EXPECT_EQ(shell::config::development_csp(),
              "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' "
              "data:; connect-src varelune://localhost http://127.0.0.1:* ws://127.0.0.1:* http://127.0.0.1:1420 "
              "ws://127.0.0.1:1420; object-src 'none'; base-uri 'self'; frame-src 'none'; media-src blob:");
    auto config = shell::config::build();
    EXPECT_EQ(config.window_title, "Varelune v0.5.19 \xE2\x80\x94 Early Preview");
    EXPECT_EQ(config.width, 1180);
    EXPECT_EQ(config.height, 900);
    EXPECT_EQ(config.min_width, 720);
    EXPECT_EQ(config.min_height, 600);
    EXPECT_EQ(config.version, "0.5.19");
}

// The tag is placed right after the opening head tag, matched without regard to case and with
// attributes kept; a header element does not count as head, and with no head the tag goes in front
// of the document.
TEST(Bridge, TheScriptTagGoesFirstIntoTheHead) {
    const std::string tag = "<script src=\"/__varelune__/bridge.js\"></script>";
    EXPECT_EQ(bridge::inject_script_tag("<html><head><title>x</title></head></html>"),
              "<html><head>" + tag + "<title>x</title></head></html>");
    EXPECT_EQ(bridge::inject_script_tag("<HTML><HEAD lang=en><title>x</title>"), "<HTML><HEAD lang=en>" + tag + "<title>x</title>");
    EXPECT_EQ(bridge::inject_script_tag("<header>no head</header>"), tag + "<header>no head</header>");
    EXPECT_NE(bridge::script(bridge::Mode::Window).find("const MODE = \"window\""), std::string::npos);
    EXPECT_NE(bridge::script(bridge::Mode::Serve).find("const MODE = \"serve\""), std::string::npos);
}

}  // namespace
}  // namespace varelune::shell
