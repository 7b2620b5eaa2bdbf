#pragma once
// The page's files, stored in the program as brotli streams (generated at build time from the
// page's build output), and how the shell serves them: every request decompresses again, HTML
// pages go out with the content security policy plus the script hashes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varelune::shell::web_assets {

struct StoredFile {
    const char* path;
    const std::uint8_t* data;  // one brotli stream
    std::size_t size;          // compressed
    std::size_t original_size;
};

namespace generated {
extern const StoredFile FILES[];
extern const std::size_t FILE_COUNT;
extern const char* const SCRIPT_HASHES[];  // null-terminated, sorted
}  // namespace generated

// Every stored path, in ascending order.
std::vector<std::string> paths();

// The file's bytes after decompression, or nothing when no file has exactly this path.
std::optional<std::vector<std::uint8_t>> lookup(std::string_view path);

// The script hashes ('sha256-…' source expressions) followed by the page's own inline-script
// hashes (none: the pages have no inline script).
std::vector<std::string> script_hashes(std::string_view page);

std::string content_type(std::string_view path);

// A response to a request for a web file.
struct Served {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
};

// Decodes the percent-escapes of a URL part; a malformed escape stays as written.
std::string percent_decode(std::string_view raw);

// Serves a request path (the URL's path, percent-escapes still in it, no query).
Served serve(std::string_view request_path, std::string_view csp);

}  // namespace varelune::shell::web_assets
