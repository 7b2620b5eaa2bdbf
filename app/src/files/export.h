#pragma once
// Exports as new files only. The bytes go to an owner-only temporary file beside the destination,
// reach the storage device, and only then appear under the chosen name, through a publish that
// fails rather than replace anything. A failed or cancelled export leaves no file of its own.
//
// Kept with the intake's file half rather than in the processing library: the whole job of this
// module is file-system work, which the WebAssembly build of the processing code must not carry.
// (`export` is a keyword, hence the trailing underscore.)

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "files/publish.h"
#include "models/requests.h"
#include "processing/core/cancel.h"
#include "state/records.h"

namespace varelune::files {

// Written in pieces of this size with a cancel check before each; one device flush at the end.
inline constexpr std::size_t WRITE_CHUNK = 262'144;

inline constexpr std::string_view OPERATION = "export_audio";
inline constexpr std::string_view EMPTY_MESSAGE = "Nothing to export: the rendered audio is empty.";
inline constexpr std::string_view EXISTS_MESSAGE =
    "That file already exists. Choose a new name; existing recordings are never overwritten.";
inline constexpr std::string_view SAVE_MESSAGE =
    "Could not save the file. Check the folder, free space and write permissions; choose a new filename.";
inline constexpr std::string_view COMMIT_MESSAGE =
    "Could not commit the new file. The destination may already exist; choose a new name.";
inline constexpr std::string_view RENDER_CHANGED_MESSAGE = "Render changed. Apply correction again before exporting.";

// "Choose an absolute destination ending in .wav or .mp3." for {"wav", "mp3"}.
std::string extension_message(std::span<const std::string_view> allowed);

// The refusals a write of `size` bytes to `destination` meets before anything is written, in
// order: the extension, an empty file, a name already taken. A caller that knows the size before
// it has the bytes can refuse without reading them.
AppResult<void> check_new_file(std::string_view destination, std::uint64_t size,
                               std::span<const std::string_view> allowed);

// Writes `bytes` to a new file at `destination`, or fails and leaves nothing it made behind. The
// destination's own final component is never followed if it is a link, and nothing existing there
// is replaced, not even a file that appears while the bytes are written.
AppResult<void> write_new_file(std::string_view destination, std::span<const std::uint8_t> bytes,
                               std::span<const std::string_view> allowed, const processing::core::CancelFlag& cancel);

// Writes a stored render's WAV bytes to a new ".wav" file, refusing a request made for another
// render.
AppResult<models::ExportResult> export_render(const state::AudioRender& render, const models::ExportRequest& request,
                                    const processing::core::CancelFlag& cancel);

}  // namespace varelune::files
