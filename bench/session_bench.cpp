// Saving and opening the largest usual session: a lead and fifteen singers, each 90 s of 24-bit
// stereo at 96 kHz with a render of the same size (about 1.7 GB of audio and a manifest of about
// 12 MB). Reports MB/s of the save against a plain write and flush of the same number of bytes,
// MB/s of the open (prepare) one recording after the other and side by side, and the peak memory
// each adds. Run by hand:
//
//     build/bench/session_bench [folder]      (default: the system's temporary folder)
//     build/bench/session_bench folder file.vlsession      (only opens that session)
//
// The open reads a file the save has just written, so it mostly comes from the page cache.
// The manifest grows with the analyses and renders (about 0.75 MB per voice-minute here), so its
// 16 MiB limit caps sixteen voices with renders at about two minutes each.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "models/ids.h"
#include "processing/codec/decode.h"
#include "processing/codec/wav.h"
#include "sessions/open.h"
#include "sessions/save.h"
#include "sessions/stores.h"
#include "shell/runtime.h"
#include "state/audio_state.h"

using namespace varelune;
using namespace varelune::processing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t RATE = 96000;
constexpr double SECONDS = 90.0;
constexpr std::uint64_t FRAMES = static_cast<std::uint64_t>(SECONDS * RATE);
constexpr int SINGERS = 15;

double megabytes(double bytes) { return bytes / 1e6; }

// KiB of a /proc/self/status line ("VmRSS", "VmHWM").
long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
    }
    return -1;
}

// Starts a new peak: the high-water mark falls back to the current resident size.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

core::Bytes recording(double hz, std::uint32_t seed) {
    auto out = codec::start({2, RATE, 24, codec::SampleKind::Integer, true}, FRAMES);
    if (!out.ok()) std::abort();
    std::uint32_t x = seed;
    for (std::uint64_t f = 0; f < FRAMES; ++f) {
        x = x * 1664525u + 1013904223u;
        const double v = 0.3 * std::sin(2 * M_PI * hz * static_cast<double>(f) / RATE) +
                         1e-3 * (static_cast<double>(x >> 8) / (1u << 24) - 0.5);
        const auto s = static_cast<std::int32_t>(std::lround(v * 8388607.0));
        codec::append_int(*out, s, 24);
        codec::append_int(*out, s, 24);
    }
    return std::move(*out);
}

models::PitchAnalysis analysis_of(const models::AudioMetadata& audio) {
    models::PitchAnalysis a;
    a.analysis_id = models::next_id("analysis");
    a.asset_id = audio.asset_id;
    const auto frames = static_cast<std::size_t>(SECONDS / models::HOP_SECONDS);
    for (std::size_t k = 0; k < frames; ++k) {
        a.frames.push_back({static_cast<double>(k) * 0.02, 220.0 + 0.01 * static_cast<double>(k % 97), 0.87});
    }
    for (int n = 0; n < 150; ++n) {
        a.notes.push_back({a.analysis_id + "-note-" + std::to_string(n), n * 0.6, n * 0.6 + 0.5, 57.1, 57, 0.9});
    }
    return a;
}

// Opens `path` one recording after the other, then side by side on every core as the server runs
// it: the time and the peak memory each adds, against `budget` bytes when one is given.
int open_both_ways(const std::string& path, double budget, std::uint64_t decoded_bytes, std::uint64_t render_decode_bytes) {
    shell::ComputePool pool(std::max(1u, std::thread::hardware_concurrency()));
    std::ifstream sized(path, std::ios::binary | std::ios::ate);
    const auto file_size = static_cast<double>(sized.tellg());
    for (const bool side_by_side : {false, true}) {
        state::AudioState audio;
        reset_peak();
        const long before = status_kb("VmRSS:");
        const auto t0 = Clock::now();
        auto reply = sessions::prepare_session(audio, path, side_by_side ? pool.parallel() : core::Parallel{});
        const double open_s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!reply.ok()) {
            std::fprintf(stderr, "open failed: %s\n", reply.error().message.c_str());
            return 1;
        }
        const long open_peak = status_kb("VmHWM:") - before;
        const char* how = side_by_side ? "side by side" : "one by one";
        std::printf("open (%s)  %.2f s  %.0f MB/s\n", how, open_s, megabytes(file_size) / open_s);
        std::printf("open (%s)  peak memory added %.0f MiB", how, static_cast<double>(open_peak) / 1024.0);
        if (budget > 0) {
            std::printf("; goal at most %.0f MiB (file %.0f + decoded %.0f + one render %.0f)", budget / 1048576.0,
                        file_size / 1048576.0, static_cast<double>(decoded_bytes) / 1048576.0,
                        static_cast<double>(render_decode_bytes) / 1048576.0);
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    // A session file given after the folder is only opened.
    if (argc > 2) return open_both_ways(argv[2], 0, 0, 0);
    const std::string path = folder + "/varelune-session-bench-" + std::to_string(::getpid()) + ".vlsession";
    const core::CancelFlag never(false);

    std::uint64_t audio_bytes = 0;
    std::uint64_t decoded_bytes = 0;
    std::uint64_t render_decode_bytes = 0;
    {
        state::AudioState audio;
        models::SaveRequest request;
        request.path = path;
        request.ui = {{"bench", true}};
        for (int i = 0; i <= SINGERS; ++i) {
            auto decoded = codec::decode(recording(180.0 + 20 * i, 1 + i), "voice.wav", never);
            if (!decoded.ok()) std::abort();
            auto asset = std::make_shared<const state::AudioAsset>(std::move(*decoded));
            auto analysis = std::make_shared<const models::PitchAnalysis>(analysis_of(asset->metadata));
            models::CorrectedAudio corrected;
            corrected.render_id = models::next_id("render");
            corrected.asset_id = asset->metadata.asset_id;
            corrected.duration_seconds = SECONDS;
            corrected.pitch_frames = analysis->frames;
            auto render = std::make_shared<const state::AudioRender>(
                state::AudioRender{nullptr, corrected, recording(200.0 + 20 * i, 100 + i), nullptr});
            audio_bytes += asset->bytes.size() + render->bytes.size();
            // Counted with the channel pitch work reads, although an open no longer makes it.
            const std::size_t frames = asset->samples.size() / asset->metadata.channels;
            decoded_bytes += asset->samples.size() * sizeof(float) + frames * sizeof(double);
            render_decode_bytes = asset->samples.size() * sizeof(float) + frames * sizeof(double);
            if (i == 0) {
                (void)audio.current_asset->with("bench", [&](auto& s) { s = asset; });
                (void)audio.current_analysis->with("bench", [&](auto& s) { s = analysis; });
                (void)audio.current_render->with("bench", [&](auto& s) { s = render; });
                request.asset_id = asset->metadata.asset_id;
                request.analysis_id = analysis->analysis_id;
                request.render_id = corrected.render_id;
            } else {
                const std::string id = "singer-" + std::to_string(i);
                (void)audio.track_states->with("bench", [&](auto& tracks) {
                    tracks.emplace(id, audio.recording(asset, analysis, render));
                });
                request.vocals.push_back({id, asset->metadata.asset_id, analysis->analysis_id, corrected.render_id});
            }
        }

        auto lead = sessions::resolve_lead(audio, request);
        if (!lead.ok()) std::abort();
        // Saves over the same file each round (the later ones replace it).
        const auto save_once = [&] {
            const auto t0 = Clock::now();
            auto saved = sessions::save_session(audio, request, *lead);
            if (!saved.ok()) {
                std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
                std::exit(1);
            }
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        // The plain write of the same size: one buffer written again and again, then flushed.
        const auto plain_once = [&](double size) {
            const std::string plain_path = path + ".plain";
            const auto t1 = Clock::now();
            const int fd = ::open(plain_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const core::Bytes& block = (*lead).asset->bytes;
            for (double left = size; left > 0;) {
                const auto n = static_cast<std::size_t>(std::min<double>(left, static_cast<double>(block.size())));
                if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
                left -= static_cast<double>(n);
            }
            ::fdatasync(fd);
            ::close(fd);
            const double seconds = std::chrono::duration<double>(Clock::now() - t1).count();
            ::unlink(plain_path.c_str());
            return seconds;
        };

        reset_peak();
        const long before = status_kb("VmRSS:");
        double save_s = save_once();
        const long save_peak = status_kb("VmHWM:") - before;

        std::ifstream sized(path, std::ios::binary | std::ios::ate);
        const auto file_size = static_cast<double>(sized.tellg());
        std::ifstream manifest_len(path, std::ios::binary);
        unsigned char len[8] = {};
        manifest_len.seekg(16);
        manifest_len.read(reinterpret_cast<char*>(len), 8);
        std::uint64_t manifest = 0;
        for (int b = 7; b >= 0; --b) manifest = (manifest << 8) | len[b];

        // The best of three rounds each, alternating, so a busy disk weighs on both alike.
        double plain_s = plain_once(file_size);
        for (int round = 1; round < 3; ++round) {
            save_s = std::min(save_s, save_once());
            plain_s = std::min(plain_s, plain_once(file_size));
        }

        std::printf("file %.0f MB (audio %.0f MB, manifest %.1f MB)\n", megabytes(file_size),
                    megabytes(static_cast<double>(audio_bytes)), megabytes(static_cast<double>(manifest)));
        std::printf("save  %.2f s  %.0f MB/s   plain write and flush %.2f s  %.0f MB/s   ratio %.2f\n", save_s,
                    megabytes(file_size) / save_s, plain_s, megabytes(file_size) / plain_s, plain_s / save_s);
        std::printf("save  peak memory added %.1f MiB\n", static_cast<double>(save_peak) / 1024.0);
    }

    std::ifstream sized(path, std::ios::binary | std::ios::ate);
    const int opened = open_both_ways(
        path, static_cast<double>(sized.tellg()) + static_cast<double>(decoded_bytes + render_decode_bytes), decoded_bytes,
        render_decode_bytes);
    ::unlink(path.c_str());
    return opened;
}
