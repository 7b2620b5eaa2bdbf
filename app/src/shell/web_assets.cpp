/*
 * Serves the page's files from the generated table. serve decodes the request path and maps an
 * empty path to /index.html. It then decompresses the matching brotli stream through lookup and
 * adds a Content-Type chosen by suffix. HTML responses also get a Content-Security-Policy built
 * from the configured policy and the generated script hashes. Nothing is cached, so every request
 * pays for a linear search and a full decompression.
 */
#include "shell/web_assets.h"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

#include "shell/config.h"

namespace varelune::shell::web_assets {

namespace {

// Linear search over FILE_COUNT entries for an exact, case-sensitive path match.
const StoredFile* find(std::string_view path) {
    for (std::size_t i = 0; i < generated::FILE_COUNT; ++i) {
        if (path == generated::FILES[i].path) return &generated::FILES[i];
    }
    return nullptr;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Example: "a%2Fb%zz" becomes "a/b%zz", and a "%" too close to the end to hold two hex digits is
// copied as is. Decoded bytes are not filtered, so "%00" yields a NUL character.
std::string percent_decode(std::string_view raw) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
            i += 2;
        } else {
            out.push_back(raw[i]);
        }
    }
    return out;
}

std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < generated::FILE_COUNT; ++i) out.emplace_back(generated::FILES[i].path);
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::vector<std::uint8_t>> lookup(std::string_view path) {
    const StoredFile* file = find(path);
    if (file == nullptr) return std::nullopt;
    // The buffer is sized from original_size. The result counts only when decompression succeeds
    // and fills exactly that many bytes; any other outcome is reported as absent.
    std::vector<std::uint8_t> out(file->original_size);
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(file->size, file->data, &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
        size != out.size()) {
        return std::nullopt;
    }
    return out;
}

std::vector<std::string> script_hashes(std::string_view /*page*/) {
    std::vector<std::string> out;
    // Walks the table up to its null terminator; the page argument plays no part.
    for (const char* const* h = generated::SCRIPT_HASHES; *h != nullptr; ++h) out.emplace_back(*h);
    return out;
}

std::string content_type(std::string_view path) {
    struct Type {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Type TYPES[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".wasm", "application/wasm"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
        {".woff2", "font/woff2"},
    };
    // The first suffix in table order wins. Unknown suffixes, and paths without one, go out as
    // octet-stream.
    for (const auto& t : TYPES) {
        if (ends_with(path, t.ext)) return std::string(t.type);
    }
    return "application/octet-stream";
}

Served serve(std::string_view request_path, std::string_view csp) {
    std::string path = percent_decode(request_path);
    // Example: "/" loses its slash and becomes "/index.html", while "/docs/" becomes "/docs" and
    // is looked up as is.
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/index.html";
    Served served;
    auto bytes = lookup(path);
    if (!bytes) {
        served.status = 404;
        served.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        const char* text = "Not found";
        served.body.assign(text, text + std::strlen(text));
        return served;
    }
    served.headers.emplace_back("Content-Type", content_type(path));
    // Only .html responses get the policy header, with the hashes joined by single spaces as the
    // script sources.
    if (ends_with(path, ".html")) {
        std::string sources;
        for (const auto& h : script_hashes(path)) {
            if (!sources.empty()) sources.push_back(' ');
            sources += h;
        }
        served.headers.emplace_back("Content-Security-Policy", shell::config::csp_with_script_sources(csp, sources));
    }
    served.body = std::move(*bytes);
    return served;
}

}  // namespace varelune::shell::web_assets
