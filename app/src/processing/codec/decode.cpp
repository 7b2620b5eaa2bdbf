#include "processing/codec/decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>

#include "processing/codec/wav.h"
#include "processing/core/large_buffer.h"
#include "models/ids.h"

namespace varelune::processing::codec {

namespace {

constexpr const char* OPERATION = "import_audio";
// The cancel flag is polled once per this many channel samples, never per sample.
constexpr std::size_t CANCEL_STRIDE = 16'384;
// Loudest legal magnitude; float files may exceed full scale a little but not without bound.
constexpr double MAX_MAGNITUDE = 16.0;

AppError refuse(const char* message) { return AppError::invalid_input(OPERATION, message); }

AppError not_riff() {
    return refuse("This is not a supported RIFF/WAVE file. Use uncompressed PCM or 32-bit float WAV.");
}
AppError damaged_header() { return refuse("The WAV header is damaged or uses an unsupported encoding."); }
AppError bad_layout() { return refuse("Use a mono or stereo WAV between 8 kHz and 96 kHz."); }
AppError bad_encoding() { return refuse("Supported WAV encodings: 8/16/24/32-bit PCM or 32-bit float."); }
AppError bad_length() {
    return refuse("Use a non-empty recording up to 10 minutes and 30 million channel samples.");
}
AppError truncated() { return refuse("The WAV sample data is truncated or corrupt."); }
AppError extreme() { return refuse("The WAV contains invalid or extreme floating-point samples."); }
AppError partial_frames() { return refuse("The WAV does not contain complete audio frames."); }

// How one stored sample becomes a value where full scale is +-1.
struct Encoding {
    codec::SampleKind kind;
    unsigned container;  // bytes per stored sample, 1 to 4
    unsigned shift;      // padding bits below the valid bits of a wider container
    double scale;        // 1 / 2^(valid bits - 1), exact as a power of two
};

template <unsigned Container>
double to_value(const std::uint8_t* p, const Encoding& e) {
    if constexpr (Container == 1) {
        // 8-bit WAV is unsigned with 128 as zero.
        return static_cast<double>((static_cast<int>(p[0]) - 128) >> e.shift) * e.scale;
    } else {
        std::uint32_t u = 0;
        for (unsigned k = 0; k < Container; ++k) u |= static_cast<std::uint32_t>(p[k]) << (8 * k);
        if constexpr (Container == 4) {
            if (e.kind == codec::SampleKind::Float) return static_cast<double>(std::bit_cast<float>(u));
        }
        // Left-align in 32 bits so the arithmetic shift sign-extends, then drop the padding bits.
        const auto s = static_cast<std::int32_t>(u << (32 - 8 * Container)) >> (32 - 8 * Container + e.shift);
        return static_cast<double>(s) * e.scale;
    }
}

struct Decoded {
    std::vector<float> samples;
    std::size_t loudest = 0;  // the channel pitch work reads
};

// Reads every channel sample in file order: the truncation test, then the cancel poll at each
// multiple of the stride, then the range test, exactly as for one sample at a time, but with
// the format decided once per buffer rather than per sample. Without `Keep` the samples are only
// tested and weighed, and no float is kept.
template <unsigned Container, bool Keep = true>
AppResult<Decoded> read_samples(std::span<const std::uint8_t> bytes, const codec::Header& h, const Encoding& e,
                                const core::CancelFlag& cancel) {
    const std::uint64_t total = h.channel_samples;
    const std::size_t channels = h.channels;
    const std::uint8_t* data = bytes.data() + std::min(h.data_offset, bytes.size());
    const std::size_t present_bytes = bytes.size() - std::min(h.data_offset, bytes.size());
    // The header's count is bounded by the sample limit, but only the bytes actually present
    // decide how much memory is taken: a short file that claims a long recording costs nothing.
    const std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(total, present_bytes / Container));

    Decoded out;
    // Sized once to what is present and written by index: a tight loop the compiler can keep in
    // registers, where appending tested the capacity at every sample.
    if constexpr (Keep) {
        core::reserve_large(out.samples, present);
        out.samples.resize(present);
    }
    float* to = out.samples.data();
    std::array<double, 2> energy{0.0, 0.0};
    for (std::size_t block = 0; block < total; block += CANCEL_STRIDE) {
        if (block >= present) return truncated();
        if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(block + CANCEL_STRIDE, total));
        const std::size_t stop = std::min(end, present);
        std::size_t channel = block % channels;
        for (std::size_t i = block; i < stop; ++i) {
            const double v = to_value<Container>(data + i * Container, e);
            if (!(std::fabs(v) <= MAX_MAGNITUDE)) return extreme();  // NaN fails the comparison too
            energy[channel] += v * v;
            if constexpr (Keep) to[i] = static_cast<float>(v);
            if (++channel == channels) channel = 0;
        }
        if (stop < end) return truncated();
    }
    if (present != total || total % channels != 0) return partial_frames();

    // Averaging the channels of an opposite-phase stereo file would cancel the voice, so pitch
    // work reads one channel: the louder, and on a tie the later one.
    out.loudest = channels == 2 && energy[1] >= energy[0] ? 1 : 0;
    return out;
}

// One channel of every frame, decoded again from the bytes: the 64-bit values stay exact where
// a float is not (32-bit integers). Empty for bytes that do not hold the frames they announce.
template <unsigned Container>
std::vector<double> channel_values(std::span<const std::uint8_t> bytes, const codec::Header& h, const Encoding& e,
                                   std::size_t channel) {
    const std::size_t channels = h.channels;
    const std::size_t frames = static_cast<std::size_t>(h.channel_samples) / channels;
    if (channel >= channels || h.data_offset > bytes.size() ||
        (bytes.size() - h.data_offset) / Container < frames * channels) {
        return {};
    }
    const std::uint8_t* data = bytes.data() + h.data_offset;
    std::vector<double> out;
    core::reserve_large(out, frames);
    out.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) out[f] = to_value<Container>(data + (f * channels + channel) * Container, e);
    return out;
}

// Every sample present in file order, as `read_samples` tests them, without keeping any: a
// stored value out of range, then missing samples, then a part frame. Only float samples can lie
// out of range (an integer's magnitude is at most full scale), so integer data is never read.
template <unsigned Container>
AppResult<void> scan_samples(std::span<const std::uint8_t> bytes, const codec::Header& h, const Encoding& e) {
    const std::uint64_t total = h.channel_samples;
    const std::uint8_t* data = bytes.data() + std::min(h.data_offset, bytes.size());
    const std::size_t present_bytes = bytes.size() - std::min(h.data_offset, bytes.size());
    const std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(total, present_bytes / Container));
    if (e.kind == codec::SampleKind::Float) {
        for (std::size_t i = 0; i < present; ++i) {
            if (!(std::fabs(to_value<Container>(data + i * Container, e)) <= MAX_MAGNITUDE)) return extreme();
        }
    }
    if (present != total) return truncated();
    if (total % h.channels != 0) return partial_frames();
    return {};
}

// The header of a WAV held in memory with the encoding its samples are read with, refused as the
// intake refuses it.
struct Layout {
    codec::Header header;
    Encoding encoding;
    double duration = 0;
};

AppResult<Layout> layout_of(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > MAX_BYTES || bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        return not_riff();
    }
    const std::optional<codec::Header> header = codec::read_header(bytes);
    if (!header) return damaged_header();
    const codec::Header& h = *header;
    if (h.channels < 1 || h.channels > 2 || h.sample_rate < 8'000 || h.sample_rate > 96'000) return bad_layout();

    const bool integer = h.kind == codec::SampleKind::Integer && h.container_bytes <= 4 &&
                         (h.bits_per_sample == 8 || h.bits_per_sample == 16 || h.bits_per_sample == 24 ||
                          h.bits_per_sample == 32);
    const bool floating = h.kind == codec::SampleKind::Float && h.bits_per_sample == 32 && h.container_bytes == 4;
    if (!integer && !floating) return bad_encoding();

    const std::uint64_t frames = h.channel_samples / h.channels;
    const double duration = static_cast<double>(frames) / static_cast<double>(h.sample_rate);
    if (h.channel_samples == 0 || h.channel_samples > MAX_SAMPLES || duration > MAX_DURATION_SECONDS) {
        return bad_length();
    }
    const Encoding e{h.kind, h.container_bytes, static_cast<unsigned>(h.container_bytes * 8u - h.bits_per_sample),
                     std::ldexp(1.0, 1 - static_cast<int>(h.bits_per_sample))};
    return Layout{h, e, duration};
}

models::AudioMetadata metadata_of(const Layout& layout, std::string file_name) {
    models::AudioMetadata metadata;
    metadata.file_name = std::move(file_name);
    metadata.format = models::AudioFormat::Wav;
    metadata.duration_seconds = layout.duration;
    metadata.sample_rate_hz = layout.header.sample_rate;
    metadata.channels = layout.header.channels;
    metadata.bit_depth = layout.header.bits_per_sample;
    return metadata;
}

// Calls `work` with the sample container width of `h` as a compile-time constant, so that each
// width gets its own tight loop.
template <typename Work>
auto by_container(const codec::Header& h, Work&& work) {
    switch (h.container_bytes) {
        case 1: return work(std::integral_constant<unsigned, 1>{});
        case 2: return work(std::integral_constant<unsigned, 2>{});
        case 3: return work(std::integral_constant<unsigned, 3>{});
        default: return work(std::integral_constant<unsigned, 4>{});
    }
}

}  // namespace

AppResult<core::AudioAsset> decode(std::vector<std::uint8_t> bytes, std::string file_name, const core::CancelFlag& cancel) {
    auto layout = layout_of(bytes);
    if (!layout.ok()) return std::move(layout).error();
    const codec::Header& h = layout->header;
    const Encoding& e = layout->encoding;
    AppResult<Decoded> decoded = by_container(h, [&](auto width) { return read_samples<width()>(bytes, h, e, cancel); });
    if (!decoded.ok()) return std::move(decoded).error();
    if (auto c = core::check_cancel(cancel); !c.ok()) return std::move(c).error();

    core::AudioAsset asset;
    asset.metadata = metadata_of(*layout, std::move(file_name));
    asset.samples = std::move(decoded->samples);
    asset.mono->channel = decoded->loudest;
    asset.bytes = std::move(bytes);
    // Last, so that a refused or cancelled decode consumes no identifier.
    asset.metadata.asset_id = models::next_id("asset");
    return asset;
}

AppResult<core::AudioAsset> decode_later(std::vector<std::uint8_t> bytes, std::string file_name) {
    auto layout = layout_of(bytes);
    if (!layout.ok()) return std::move(layout).error();
    const codec::Header& h = layout->header;
    const Encoding& e = layout->encoding;
    // One channel is its own loudest, so its samples are only scanned, and an integer channel's
    // not even read; two are weighed as decoding weighs them.
    std::size_t loudest = 0;
    if (h.channels == 1) {
        AppResult<void> scanned = by_container(h, [&](auto width) { return scan_samples<width()>(bytes, h, e); });
        if (!scanned.ok()) return std::move(scanned).error();
    } else {
        const core::CancelFlag never(false);
        AppResult<Decoded> weighed =
            by_container(h, [&](auto width) { return read_samples<width(), false>(bytes, h, e, never); });
        if (!weighed.ok()) return std::move(weighed).error();
        loudest = weighed->loudest;
    }

    core::AudioAsset asset;
    asset.metadata = metadata_of(*layout, std::move(file_name));
    asset.late = std::make_shared<core::LateSamples>();
    asset.mono->channel = loudest;
    asset.bytes = std::move(bytes);
    return asset;
}

const std::vector<float>& samples_of(const core::AudioAsset& asset) {
    if (!asset.late) return asset.samples;
    core::LateSamples& late = *asset.late;
    if (late.made.load(std::memory_order_acquire)) return late.values;
    const std::lock_guard<core::Mutex> hold(late.mutex);
    if (!late.made.load(std::memory_order_relaxed)) {
        // The bytes passed `decode_later` when the asset was made, so decoding them again cannot
        // be refused.
        const core::CancelFlag never(false);
        if (auto layout = layout_of(asset.bytes); layout.ok()) {
            AppResult<Decoded> decoded = by_container(layout->header, [&](auto width) {
                return read_samples<width()>(asset.bytes, layout->header, layout->encoding, never);
            });
            if (decoded.ok()) late.values = std::move(decoded->samples);
        }
        late.made.store(true, std::memory_order_release);
    }
    return late.values;
}

std::span<const double> mono_of(const core::AudioAsset& asset) {
    core::MonoChannel& mono = *asset.mono;
    if (mono.made.load(std::memory_order_acquire)) return mono.values;
    const std::lock_guard<core::Mutex> hold(mono.mutex);
    if (!mono.made.load(std::memory_order_relaxed)) {
        // The bytes passed `decode` when the asset was made, so only their header is read again.
        if (auto layout = layout_of(asset.bytes); layout.ok()) {
            mono.values = by_container(layout->header, [&](auto width) {
                return channel_values<width()>(asset.bytes, layout->header, layout->encoding, mono.channel);
            });
        }
        mono.made.store(true, std::memory_order_release);
    }
    return mono.values;
}

AppResult<models::AudioMetadata> check(std::span<const std::uint8_t> bytes, std::string file_name) {
    auto layout = layout_of(bytes);
    if (!layout.ok()) return std::move(layout).error();
    const codec::Header& h = layout->header;
    const Encoding& e = layout->encoding;
    AppResult<void> scanned = by_container(h, [&](auto width) { return scan_samples<width()>(bytes, h, e); });
    if (!scanned.ok()) return std::move(scanned).error();
    return metadata_of(*layout, std::move(file_name));
}

AppResult<models::AudioMetadata> check_declared(std::span<const std::uint8_t> head, std::uint64_t data_present,
                                                std::string file_name) {
    auto layout = layout_of(head);
    if (!layout.ok()) return std::move(layout).error();
    if (data_present < layout->header.data_bytes) return truncated();
    return metadata_of(*layout, std::move(file_name));
}

}  // namespace varelune::processing::codec
