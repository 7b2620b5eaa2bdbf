#include "sessions/wav_sections.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "processing/codec/decode.h"
#include "sessions/bundle.h"
#include "sessions/open.h"

namespace varelune::sessions {

namespace {

// A walk over many small chunks reads a block at a time, not one read per chunk.
constexpr std::uint64_t BLOCK = 65'536;
// All of a "fmt " chunk that the WAV reader looks at: the extensible form's 40 bytes.
constexpr std::uint32_t FMT_READ = 40;

std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void put_u32_at(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// One section's bytes, read a block at a time at the places the walk asks for.
struct SectionReader {
    const ReadAt& read_at;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::vector<std::uint8_t> block;
    std::uint64_t block_at = 0;

    // Copies `size` bytes of the section from `at` on; at + size must not pass its end.
    bool copy(std::uint64_t at, std::uint64_t size, std::uint8_t* into) {
        if (at < block_at || at + size > block_at + block.size()) {
            const std::uint64_t count = std::min(std::max(BLOCK, size), length - at);
            block.resize(static_cast<std::size_t>(count));
            if (!read_at(block.data(), block.size(), offset + at)) return false;
            block_at = at;
        }
        std::memcpy(into, block.data() + (at - block_at), static_cast<std::size_t>(size));
        return true;
    }
    bool append(std::uint64_t at, std::uint64_t size, std::vector<std::uint8_t>& out) {
        const std::size_t end = out.size();
        out.resize(end + static_cast<std::size_t>(size));
        return copy(at, size, out.data() + end);
    }
};

// What decoding the section would give, judged on its header. The walk is the WAV reader's own:
// the RIFF header, the first "fmt " chunk and the data chunk's header are copied, every other
// chunk is passed over unread, and the reader then judges the copy as it would the whole file.
AppResult<models::AudioMetadata> declared(const ReadAt& read_at, std::uint64_t offset, std::uint64_t length) {
    SectionReader reader{read_at, offset, length, {}, 0};
    std::vector<std::uint8_t> head;
    if (!reader.append(0, std::min<std::uint64_t>(length, 12), head)) return io_error();
    const bool riff =
        head.size() == 12 && std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WAVE", 4) == 0;
    std::uint64_t present = 0;
    bool fmt = false;
    for (std::uint64_t pos = 12; riff && pos + 8 <= length;) {
        std::uint8_t chunk[8];
        if (!reader.copy(pos, 8, chunk)) return io_error();
        const std::uint32_t size = u32_at(chunk + 4);
        const std::uint64_t body = pos + 8;
        const bool data = std::memcmp(chunk, "data", 4) == 0;
        const bool first_fmt = !fmt && std::memcmp(chunk, "fmt ", 4) == 0;
        if (data || first_fmt) head.insert(head.end(), chunk, chunk + 8);
        if (data) {
            present = length - body;
            break;
        }
        if (first_fmt) {
            fmt = true;
            // Left as it is, the reader refuses a chunk that runs past the end.
            if (body + size > length) break;
            const std::uint32_t kept = std::min(size, FMT_READ);
            put_u32_at(head.data() + head.size() - 4, kept);
            if (!reader.append(body, kept, head)) return io_error();
            if (kept % 2 == 1) head.push_back(0);  // the pad byte the reader steps over
        }
        pos = body + size + (size & 1u);
    }
    return processing::codec::check_declared(head, present, "");
}

AppResult<void> check_recording(const ReadAt& read_at, const models::AudioMetadata& saved, bool analysed,
                                bool rendered, std::span<const std::uint64_t> lengths,
                                std::span<const std::uint64_t> offsets, std::size_t section) {
    auto recording = declared(read_at, offsets[section], lengths[section]);
    if (!recording.ok()) return std::move(recording).error();
    if (std::abs(recording->duration_seconds - saved.duration_seconds) > DURATION_TOLERANCE) {
        return refusal(AUDIO_MISMATCH);
    }
    const std::size_t render = section + 1;
    if (!rendered) {
        if (lengths[render] != 0) return refusal(UNEXPECTED_RENDER);
        return {};
    }
    if (!analysed) return refusal(RENDER_WITHOUT_ANALYSIS);
    auto rendering = declared(read_at, offsets[render], lengths[render]);
    if (!rendering.ok()) return std::move(rendering).error();
    if (rendering->sample_rate_hz != recording->sample_rate_hz || rendering->channels != recording->channels ||
        std::abs(rendering->duration_seconds - recording->duration_seconds) > DURATION_TOLERANCE) {
        return refusal(RENDER_MISMATCH);
    }
    return {};
}

}  // namespace

AppResult<void> check_wav_sections(const ReadAt& read_at, const models::Manifest& manifest,
                                   std::span<const std::uint64_t> lengths, std::span<const std::uint64_t> offsets) {
    auto lead = check_recording(read_at, manifest.audio, manifest.analysis.has_value(), manifest.render.has_value(),
                                lengths, offsets, 1);
    if (!lead.ok()) return lead;
    const std::size_t first = 4 + manifest.harmony_files.size();
    for (std::size_t i = 0; i < manifest.vocals.size(); ++i) {
        const auto& vocal = manifest.vocals[i];
        auto singer = check_recording(read_at, vocal.audio, vocal.analysis.has_value(), vocal.render.has_value(),
                                      lengths, offsets, first + 2 * i);
        if (!singer.ok()) return singer;
    }
    return {};
}

}  // namespace varelune::sessions
