#pragma once
// WAV recordings into memory: validates RIFF/WAVE bytes against the intake limits and decodes
// them into the immutable asset that every later stage reads. Reading the file itself lives in
// processing/io/import.h so that this half stays free of file access.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error/app_error.h"
#include "processing/core/audio.h"
#include "processing/core/cancel.h"

namespace varelune::processing::codec {

// The largest file or byte buffer taken in (128 MiB); previews share it.
inline constexpr std::size_t MAX_BYTES = 134'217'728;
// Samples of all channels together, not frames.
inline constexpr std::uint64_t MAX_SAMPLES = 30'000'000;
// Exactly 600 s is accepted.
inline constexpr double MAX_DURATION_SECONDS = 600.0;

// Decodes a WAV held in memory. Takes the bytes, which become the asset's `bytes` unchanged;
// integer PCM of 8/16/24/32 bits or 32-bit float, plain or extensible, mono or stereo,
// 8 to 96 kHz. Refusals carry the operation "import_audio" whoever calls; the cancel flag is
// polled every 16,384 samples. The asset id is minted last, so only success uses one.
AppResult<core::AudioAsset> decode(std::vector<std::uint8_t> bytes, std::string file_name, const core::CancelFlag& cancel);

// What `decode` gives and refuses, in the same order, but without the asset id (for a caller that
// checks several recordings at once and mints their ids afterwards in an order of its own) and
// with `samples` left empty: the floats are made from the bytes on first use by `samples_of`.
// For recordings that may never be rendered, such as every singer of an opened session.
AppResult<core::AudioAsset> decode_later(std::vector<std::uint8_t> bytes, std::string file_name);

// Every channel sample of `asset`, interleaved, as `decode` gives them: its `samples`, or for an
// asset of `decode_later` the floats made from its bytes on first use and kept for every later
// call; safe to call from several threads at once.
const std::vector<float>& samples_of(const core::AudioAsset& asset);

// The channel of `asset` that pitch work reads (the loudest, on a tie the later one), exactly as
// the file stores it, made from the asset's bytes on first use and kept for every later call;
// safe to call from several threads at once. Empty for an asset whose bytes are no WAV and whose
// channel was not given (core::known_mono).
std::span<const double> mono_of(const core::AudioAsset& asset);

// What `decode` would refuse, with the same message in the same order, and otherwise the
// metadata it would give, without an asset id and without keeping a sample: for bytes that are
// only kept, never played or analysed here.
AppResult<models::AudioMetadata> check(std::span<const std::uint8_t> bytes, std::string file_name);

// What `decode` would refuse of a WAV on its header alone, with the same message, and otherwise
// the metadata it would give: `head` holds the RIFF header, the "fmt " chunk and the data chunk's
// header (the chunks between may be left out) and `data_present` the bytes the whole file holds
// after that header. No sample is looked at: a file that passes may still hold a float sample
// that decoding refuses.
AppResult<models::AudioMetadata> check_declared(std::span<const std::uint8_t> head, std::uint64_t data_present,
                                                std::string file_name);

}  // namespace varelune::processing::codec
