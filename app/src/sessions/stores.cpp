#include "sessions/stores.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "files/preview.h"
#include "models/ids.h"
#include "sessions/bundle.h"

namespace varelune::sessions {

using processing::core::Bytes;
using processing::core::SharedBytes;

AppResult<void> check_backing_size(std::uint64_t size) {
    if (size == 0 || size > BACKING_LIMIT) return refusal(BACKING_TOO_LARGE);
    return {};
}

AppResult<models::StagedBacking> stage_backing(const state::AudioState& state, std::vector<std::uint8_t> body) {
    if (auto size = check_backing_size(body.size()); !size.ok()) return std::move(size).error();
    // Drawn before the store is locked: a refusal below still uses the number up.
    std::string id = models::next_id("backing");
    auto bytes = std::make_shared<const Bytes>(std::move(body));
    // The earlier buffer is released here, or by the last save still holding it.
    auto staged = state.staged_backing->with(OPERATION, [&](std::optional<state::StagedAudio>& slot) {
        slot = state::StagedAudio{id, std::move(bytes)};
    });
    if (!staged.ok()) return io_error();
    return models::StagedBacking{std::move(id)};
}

AppResult<void> check_file_id(std::string_view file_id) {
    if (!models::valid_file_id(file_id)) return refusal(HARMONY_NOT_IMPORTED);
    return {};
}

namespace {

// Whether `size` bytes under `file_id` fit in the store; the entry they would replace is not
// counted.
bool fits(const std::map<std::string, SharedBytes>& files, const std::string& file_id, std::uint64_t size) {
    std::uint64_t kept = size;
    for (const auto& [id, bytes] : files) {
        if (id != file_id) kept += bytes->size();
    }
    return kept <= HARMONY_FILES_LIMIT;
}

}  // namespace

AppResult<void> import_harmony_file(const state::AudioState& state, const models::HarmonyFileRequest& request) {
    // Asked before the file is read for its smallest size, so a full store costs no read; asked
    // again at the insert for the size read.
    bool room = false;
    auto counted = state.harmony_file_bytes->with(OPERATION, [&](const std::map<std::string, SharedBytes>& files) {
        room = fits(files, request.file_id, 1);
    });
    if (!counted.ok()) return io_error();
    if (!room) return refusal(HARMONY_STORE_FULL);
    auto read = files::read_preview(request.source_path, *state.cancel_requested);
    if (!read.ok()) return std::move(read).error();
    auto bytes = std::make_shared<const Bytes>(std::move(*read));
    auto stored = state.harmony_file_bytes->with(OPERATION, [&](std::map<std::string, SharedBytes>& files) {
        room = fits(files, request.file_id, bytes->size());
        if (room) files.insert_or_assign(request.file_id, std::move(bytes));
    });
    if (!stored.ok()) return io_error();
    if (!room) return refusal(HARMONY_STORE_FULL);
    return {};
}

AppResult<SharedBytes> harmony_file_audio(const state::AudioState& state, std::string_view file_id) {
    SharedBytes found;
    auto looked = state.harmony_file_bytes->with(OPERATION, [&](const std::map<std::string, SharedBytes>& files) {
        const auto it = files.find(std::string(file_id));
        if (it != files.end()) found = it->second;
    });
    if (!looked.ok()) return io_error();
    if (!found) return refusal(HARMONY_MISSING);
    // The stored buffer itself: it never changes, so a reply can be written from it however
    // many pages ask at once.
    return found;
}

}  // namespace varelune::sessions
