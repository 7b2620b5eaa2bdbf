/*
 * Makes ids unique within the process from one atomic counter, and checks the ids the page makes:
 * 1 to 64 ASCII letters, digits, '-' or '_', and for lists a size cap and no repeats.
 */
#include "models/ids.h"

#include <atomic>
#include <cstdint>
#include <set>

namespace varelune::models {

namespace {
std::atomic<std::uint64_t> counter{1};

bool id_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
}  // namespace

std::string next_id(std::string_view prefix) {
    // Relaxed order is enough because each caller still gets a distinct n, and nothing else is
    // published along with it.
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    std::string id(prefix);
    id.push_back('-');
    id += std::to_string(n);
    return id;
}

bool valid_file_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        if (!id_byte(c)) return false;
    }
    return true;
}

bool valid_track_id(std::string_view id) { return valid_file_id(id) && id != "lead"; }

bool valid_file_ids(std::span<const std::string> ids) {
    if (ids.size() > MAX_HARMONY_FILES) return false;
    std::set<std::string_view> seen;
    for (const auto& id : ids) {
        if (!valid_file_id(id) || !seen.insert(id).second) return false;
    }
    return true;
}

}  // namespace varelune::models
