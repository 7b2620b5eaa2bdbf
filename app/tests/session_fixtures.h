/*
 * Builds small session inputs for tests. wav renders a sine through the sndfile writer, and
 * metadata_of decodes those bytes so the metadata is what the program itself derives from them.
 * analysis_for and render_for then build records tied to that metadata's asset id. assemble lays
 * out a container by hand from a magic, a manifest text and raw sections, and put_u64, u64_at and
 * set_u64 write, read and patch its little-endian 64-bit fields, so a test can change exactly one
 * length or count. read_file and write_file move those bytes to and from disk.
 */
#pragma once
// Small session parts made in the test: short WAV recordings, a matching analysis and render
// record, and session files assembled byte by byte so that a test can damage any part.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "models/json.h"
#include "models/session.h"
#include "processing/codec/decode.h"
#include "wav_fixtures.h"

namespace session_fixtures {

using namespace varelune;
using Bytes = std::vector<std::uint8_t>;

// A 16-bit sine of `seconds`.
inline Bytes wav(double seconds, int rate = 8000, int channels = 1, int subtype = SF_FORMAT_PCM_16,
                 double hz = 220.0) {
    // Frame count is rounded, not truncated: 1.0 s at 8000 Hz gives 8000 frames, and 0.5 s at
    // 16000 Hz also gives 8000.
    const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
    std::vector<double> v;
    v.reserve(frames * static_cast<std::size_t>(channels));
    // Channels are the inner loop, so the samples are interleaved frame by frame, with every
    // channel holding the same value.
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            v.push_back(std::round(0.3 * std::sin(2 * M_PI * hz * static_cast<double>(f) / rate) * 32767) / 32768);
    return wav_fixtures::sndfile_write(SF_FORMAT_WAV, subtype, channels, rate, v);
}

inline models::AudioMetadata metadata_of(const Bytes& bytes, const std::string& name) {
    // The flag is never set, so decoding runs to completion; a decode failure throws, so a broken
    // fixture fails loudly instead of giving empty metadata.
    const processing::core::CancelFlag never(false);
    auto decoded = processing::codec::decode(bytes, name, never);
    if (!decoded.ok()) throw std::runtime_error(decoded.error().message);
    return decoded->metadata;
}

inline models::PitchAnalysis analysis_for(const models::AudioMetadata& audio, double note_end = 0.5) {
    models::PitchAnalysis a;
    // Ids are derived from the audio's asset id so the analysis names the recording it belongs to.
    a.analysis_id = "analysis-saved-" + audio.asset_id;
    a.asset_id = audio.asset_id;
    // Two frames, the second with no pitch and zero confidence; then one note from 0.1 s to
    // note_end.
    a.frames = {{0.0, 220.0, 0.9}, {0.02, std::nullopt, 0.0}};
    a.notes = {{a.analysis_id + "-note-0", 0.1, note_end, 57.0, 57, 0.8}};
    a.warnings = {"saved"};
    return a;
}

inline models::CorrectedAudio render_for(const models::AudioMetadata& audio) {
    models::CorrectedAudio r;
    r.render_id = "render-saved-" + audio.asset_id;
    r.asset_id = audio.asset_id;
    r.duration_seconds = audio.duration_seconds;
    r.corrected_notes = 1;
    return r;
}

inline void put_u64(Bytes& out, std::uint64_t value) {
    // Least significant byte first: 0x0102 is written as 02 01 followed by six zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t u64_at(const Bytes& bytes, std::size_t offset) {
    std::uint64_t v = 0;
    // Walks from byte 7 down to byte 0, so the byte at `offset` is shifted in last and ends up
    // lowest, which mirrors put_u64.
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return v;
}

inline void set_u64(Bytes& bytes, std::size_t offset, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A container: the magic, N (except for "VOXSES01"), the lengths and the sections.
inline Bytes assemble(const std::string& magic, const std::string& manifest, const std::vector<Bytes>& rest) {
    Bytes out(magic.begin(), magic.end());
    // N counts the manifest as a section: three sections in `rest` give N = 4. The layout is 8
    // bytes of magic, then N (8 bytes), then one 8-byte length per section.
    if (magic != "VOXSES01") put_u64(out, rest.size() + 1);
    put_u64(out, manifest.size());
    for (const auto& s : rest) put_u64(out, s.size());
    out.insert(out.end(), manifest.begin(), manifest.end());
    for (const auto& s : rest) out.insert(out.end(), s.begin(), s.end());
    return out;
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable path gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The number of an id "<prefix>-<n>".
inline std::uint64_t id_number(const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); }

}  // namespace session_fixtures
