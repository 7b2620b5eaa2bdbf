/*
 * Writes new files and never replaces existing ones. check_new_file makes the early refusals.
 * write_new_file repeats those refusals, checks for cancellation, streams the bytes in chunks into
 * a PendingFile in the destination's folder, flushes it and publishes it under the final name with
 * Publish::New. export_render checks that the request names the stored render, then writes its
 * bytes with ".wav" as the only allowed extension.
 */
#include "files/export.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace varelune::files {

namespace {

// A failed create, write or flush is an io error. A failed publish is reported as invalid input,
// since the name may have been taken meanwhile.
AppError save_error() { return AppError::io(std::string(OPERATION), std::string(SAVE_MESSAGE)); }
AppError commit_error() { return AppError::invalid_input(std::string(OPERATION), std::string(COMMIT_MESSAGE)); }

}  // namespace

std::string extension_message(std::span<const std::string_view> allowed) {
    std::string list;
    // For {"wav"} the list is ".wav"; for {"wav", "mp3"} it is ".wav or .mp3".
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0) list += " or ";
        list += ".";
        list += allowed[i];
    }
    return "Choose an absolute destination ending in " + list + ".";
}

AppResult<void> check_new_file(std::string_view destination, std::uint64_t size,
                               std::span<const std::string_view> allowed) {
    if (!acceptable_destination(destination, allowed)) {
        return AppError::invalid_input(std::string(OPERATION), extension_message(allowed));
    }
    // A zero size is refused here, so an empty render never creates a file.
    if (size == 0) return AppError::invalid_input(std::string(OPERATION), std::string(EMPTY_MESSAGE));
    // Anything at all, a dangling link included, keeps its name. The publish checks again, so
    // this is only the early, friendly refusal.
    struct stat existing {};
    // lstat does not follow a link, so a dangling link still counts as taken.
    if (::lstat(std::string(destination).c_str(), &existing) == 0) {
        return AppError::invalid_input(std::string(OPERATION), std::string(EXISTS_MESSAGE));
    }
    return {};
}

AppResult<void> write_new_file(std::string_view destination, std::span<const std::uint8_t> bytes,
                               std::span<const std::string_view> allowed, const processing::core::CancelFlag& cancel) {
    if (auto refused = check_new_file(destination, bytes.size(), allowed); !refused.ok()) return refused;

    const std::string path(destination);
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return c;

    // An absolute path with a file name always has a folder, "/" at least.
    const auto [folder_path, name] = split_path(path);
    // The temporary file is created in the destination's own folder, which is where publish later
    // gives it its final name.
    auto temp = PendingFile::create(folder_path, Access::User);
    if (!temp) return save_error();

    // With 600,000 bytes the loop writes 262,144, then 262,144, then 75,712. A cancel seen between
    // pieces returns before the publish.
    for (std::size_t done = 0; done < bytes.size();) {
        if (auto c = processing::core::check_cancel(cancel); !c.ok()) return c;
        const std::size_t n = std::min(WRITE_CHUNK, bytes.size() - done);
        if (!temp->write(bytes.subspan(done, n))) return save_error();
        done += n;
    }
    if (!temp->flush()) return save_error();
    if (auto c = processing::core::check_cancel(cancel); !c.ok()) return c;

    // Publish::New makes the final step fail rather than replace a file that appeared while the
    // bytes were being written.
    if (!temp->publish(name, Publish::New)) return commit_error();
    return {};
}

AppResult<models::ExportResult> export_render(const state::AudioRender& render, const models::ExportRequest& request,
                                    const processing::core::CancelFlag& cancel) {
    // A request made for a render that has since been replaced is refused before anything is
    // written.
    if (request.render_id != render.metadata.render_id) {
        return AppError::invalid_input(std::string(OPERATION), std::string(RENDER_CHANGED_MESSAGE));
    }
    static constexpr std::array<std::string_view, 1> WAV = {"wav"};
    if (auto written = write_new_file(request.destination_path, render.bytes, WAV, cancel); !written.ok()) {
        return std::move(written).error();
    }
    return models::ExportResult{request.destination_path, request.render_id};
}

}  // namespace varelune::files
