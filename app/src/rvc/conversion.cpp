/*
 * Serves one voice-conversion request. rvc_harmony splits the length-prefixed body and checks the
 * hints and header fields. It then polls for the shared gate while watching for cancellation,
 * takes the worker slot and passes a Conversion to convert_regions. That function checks the model
 * and the input, and serves the job directory named by job_key when the stored input equals the
 * audio byte for byte. Otherwise it runs the worker in a temporary directory, validates the output
 * against the input's rate and length, and confirms that model and algorithm did not change during
 * the run. It then publishes the result, with remove_stale and trim_cache keeping the cache
 * bounded.
 */
#include "rvc/conversion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "files/publish.h"
#include "models/json_bytes.h"
#include "processing/codec/wav.h"
#include "processing/core/siphash.h"
#include "rvc/errors.h"
#include "rvc/folders.h"
#include "rvc/setup.h"

namespace varelune::rvc {

namespace fs = std::filesystem;
namespace codec = processing::codec;

namespace {

constexpr std::string_view WRONG_SHAPE = "RVC returned audio with the wrong duration, rate or channels.";
constexpr std::string_view INCOMPLETE = "Incomplete RVC request.";
// A waiting request tries the gate this often and checks its cancel flag in between, which a
// blocking lock could not do.
constexpr auto GATE_POLL = std::chrono::milliseconds(50);
// One day in seconds; only temporary directories older than this count as abandoned.
constexpr std::int64_t STALE_SECONDS = 24 * 60 * 60;

// Little-endian read at byte `at`; the caller checks first that four bytes exist there. Example:
// bytes 10 00 00 00 give 16.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Accepts one minute before zero to 660 seconds, covering the 600-second audio limit in validate
// with a minute of margin on each side. NaN and infinities fail isfinite.
bool valid_time(double t) { return std::isfinite(t) && t >= -60.0 && t <= 660.0; }

// A view without a copy, comparable with a file read into a std::string; it lives only as long as
// the span.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Job directories are named by exactly 16 hex digits, the form job_key prints; either letter case
// matches.
bool is_hex16(std::string_view name) {
    return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// A directory and its modification time, used to order job directories by age and to date
// temporary ones.
struct Entry {
    fs::path path;
    timespec modified{};
};

// Directory entries of `dir` whose lstat says directory, with their modification times.
std::vector<Entry> directories(const fs::path& dir, bool (*wanted)(std::string_view)) {
    std::vector<Entry> found;
    DIR* handle = ::opendir(dir.c_str());
    // A missing or unreadable folder gives an empty list, so the cleanup callers simply do
    // nothing.
    if (handle == nullptr) return found;
    while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        // The name filters also drop "." and "..", since neither has the required length.
        if (!wanted(name)) continue;
        const fs::path path = dir / std::string(name);
        struct stat info {};
        // lstat does not follow links, so a symbolic link is skipped even when it points at a
        // directory.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        found.push_back({path, info.st_mtim});
    }
    ::closedir(handle);
    return found;
}

// Removes the work directory on every path out of a conversion.
struct TreeGuard {
    fs::path dir;
    // Clearing `dir` beforehand keeps the tree, as convert_regions does once a publication is in
    // place.
    ~TreeGuard() {
        if (!dir.empty()) remove_tree(dir);
    }
};

}  // namespace

// Size limits are checked before any value, so an oversized request fails without walking its
// entries. Then every time must pass valid_time, and each note must start strictly before it ends.
// Example: a note {2.0, 2.0} fails, while {2.0, 2.1} passes.
AppResult<void> validate_hints(const models::RegionHints& hints) {
    const auto bad = [] { return invalid("Invalid RVC timeline guides."); };
    if (hints.layout_key.size() > 512 || hints.markers.size() > 4000 || hints.chords.size() > 8000 ||
        hints.guides.size() > 12000 || hints.notes.size() > 10000) {
        return bad();
    }
    // Walks the three flat time lists through pointers; notes are pairs and are checked below.
    for (const auto* list : {&hints.markers, &hints.chords, &hints.guides}) {
        if (!std::all_of(list->begin(), list->end(), valid_time)) return bad();
    }
    for (const auto& note : hints.notes) {
        if (!valid_time(note[0]) || !valid_time(note[1])) return bad();
    }
    for (const auto& note : hints.notes) {
        if (!(note[0] < note[1])) return bad();
    }
    return {};
}

nlohmann::json hints_json(const models::RegionHints& hints) {
    nlohmann::json notes = nlohmann::json::array();
    // Each note becomes a two-element [start, end] array.
    for (const auto& note : hints.notes) notes.push_back({note[0], note[1]});
    return {{"chords", hints.chords},
            {"guides", hints.guides},
            {"layoutKey", hints.layout_key},
            {"markers", hints.markers},
            {"notes", std::move(notes)}};
}

// Without `expect` only the general shape is checked. With it, the worker's output must also be
// mono and match the input's rate and frame count.
AppResult<WavSummary> validate(std::span<const std::uint8_t> bytes, std::optional<WavSummary> expect) {
    auto header = codec::read_header(bytes);
    if (!header || header->channels == 0) return invalid("RVC audio is not a valid WAV.");
    // Frames per channel: 96000 channel samples in stereo give 48000 frames.
    const std::uint64_t frames = header->channel_samples / header->channels;
    if (header->channels > 2 || header->sample_rate < 8000 || header->sample_rate > 192000 ||
        header->channel_samples < header->channels ||
        frames > static_cast<std::uint64_t>(header->sample_rate) * 600) {
        return invalid(WRONG_SHAPE);
    }
    if (expect && (header->channels != 1 || header->sample_rate != expect->sample_rate || frames != expect->frames)) {
        return invalid(WRONG_SHAPE);
    }
    const std::size_t width = header->container_bytes;
    // Dividing the remaining bytes by the width avoids multiplying a huge declared count. Example:
    // 1000 data bytes at width 4 allow at most 250 samples.
    if (width == 0 || header->data_offset > bytes.size() ||
        header->channel_samples > (bytes.size() - header->data_offset) / width) {
        return io();  // the data ends before its declared samples
    }
    // Float data must be 32-bit. memcpy reads each value at any byte offset. NaN or infinity
    // always fails; a magnitude above 1 fails only when an expectation is given.
    if (header->kind == codec::SampleKind::Float) {
        if (header->bits_per_sample != 32 || width != 4) return io();
        const std::uint8_t* data = bytes.data() + header->data_offset;
        for (std::uint64_t k = 0; k < header->channel_samples; ++k) {
            float sample = 0.0F;
            std::memcpy(&sample, data + k * 4, 4);  // little-endian host
            if (!std::isfinite(sample) || (expect && std::fabs(sample) > 1.0F)) {
                return invalid("RVC audio contains invalid samples.");
            }
        }
    } else if (width > 4) {
        return io();
    }
    // The cast keeps every value, since frames is at most 600 × 192000 = 115,200,000.
    return WavSummary{header->sample_rate, static_cast<std::uint32_t>(frames)};
}

std::string job_key(std::string_view model_key, std::string_view algorithm_key, std::string_view layout_key,
                    std::span<const std::uint8_t> audio) {
    processing::core::Hasher hasher;
    hasher.write_str(model_key);
    hasher.write_str(algorithm_key);
    hasher.write_str(layout_key);
    hasher.write_u64(audio.size());
    // The audio length is written before its bytes.
    hasher.write(audio);
    char text[17];
    // Zero-padded 16 lowercase hex digits; the 17th char holds the terminator. Example: 0x1f
    // prints as 000000000000001f.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hasher.finish()));
    return text;
}

// Leaves out `keep`, sorts the rest oldest first (seconds, then nanoseconds) and removes those
// beyond KEPT_JOBS. Example: 20 candidates lose their 5 oldest.
void trim_cache(const fs::path& cache, const fs::path& keep) {
    auto found = directories(cache, [](std::string_view name) { return is_hex16(name); });
    std::vector<Entry> candidates;
    for (auto& entry : found) {
        if (entry.path != keep) candidates.push_back(std::move(entry));
    }
    // A stable sort keeps directory-listing order among equal times.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Entry& a, const Entry& b) {
        return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec < b.modified.tv_sec
                                                      : a.modified.tv_nsec < b.modified.tv_nsec;
    });
    if (candidates.size() <= KEPT_JOBS) return;
    const std::size_t excess = candidates.size() - KEPT_JOBS;
    for (std::size_t k = 0; k < excess; ++k) remove_tree(candidates[k].path);
}

void remove_stale(const fs::path& cache, const fs::path& spare) {
    const std::time_t now = std::time(nullptr);
    for (const auto& entry :
         directories(cache, [](std::string_view name) { return name.size() == 10 && name.substr(0, 4) == ".tmp"; })) {
        // `spare` survives whatever its age; an empty path matches nothing.
        if (entry.path != spare && now - entry.modified.tv_sec > STALE_SECONDS) remove_tree(entry.path);
    }
}

AppResult<std::vector<std::uint8_t>> convert_regions(const Conversion& job) {
    // An already cancelled job does no work at all.
    if (job.cancel.load()) return cancelled();
    if (auto checked = validate_hints(job.hints); !checked.ok()) return std::move(checked).error();
    auto model = fingerprint(job.setup.root);
    if (!model.ok()) return std::move(model).error();
    // The page's expected model key must equal the connected model's current fingerprint.
    if (*model != job.expected_model) {
        return invalid("The connected RVC model changed. Select its voice again in Harmonies.");
    }
    // The input's summary becomes the expectation the worker's output must meet.
    auto input = validate(job.audio, std::nullopt);
    if (!input.ok()) return std::move(input).error();
    auto algorithm = algorithm_key(job.setup.root);
    if (!algorithm.ok()) return std::move(algorithm).error();
    const std::string key = job_key(*model, *algorithm, job.hints.layout_key, job.audio);
    const fs::path job_dir = job.cache / key;
    std::error_code ec;
    // make_temp_dir needs the cache folder to exist.
    fs::create_directories(job.cache, ec);
    if (ec) return io();

    // An unchanged voice is answered from its job directory without the worker.
    if (auto stored_input = read_file(job_dir / "input.wav"); stored_input.ok() && *stored_input == as_text(job.audio)) {
        if (auto stored = read_file(job_dir / "output.wav"); stored.ok()) {
            const auto* begin = reinterpret_cast<const std::uint8_t*>(stored->data());
            std::vector<std::uint8_t> bytes(begin, begin + stored->size());
            // A stored output is served only while it still validates against this input; a
            // damaged one falls through to a full run.
            if (validate(bytes, *input).ok()) {
                if (job.cancel.load()) return cancelled();
                // A hit reports one unit of work, reused.
                job.progress(nlohmann::json{
                    {"cacheHit", true}, {"done", 1}, {"rendered", 0}, {"reused", 1}, {"silent", 0}, {"total", 1}});
                return bytes;
            }
        }
    }

    // Stale cleanup runs before a new temporary directory is made; the live worker's directory is
    // spared.
    remove_stale(job.cache, job.worker ? job.worker->dir() : fs::path());
    auto work = make_temp_dir(job.cache);
    if (!work.ok()) return std::move(work).error();
    // Removes the work directory on every return, success included; the published copy is
    // separate.
    const TreeGuard work_guard{*work};
    if (auto written = write_file(*work / "input.wav", as_text(job.audio)); !written.ok()) {
        return std::move(written).error();
    }

    const std::string identity = *model + "|" + *algorithm;
    bool reuse = false;
    // A worker is reused only when its identity (model and algorithm) matches and its process has
    // not exited.
    if (job.worker && job.worker->identity() == identity) {
        auto gone = job.worker->exited();
        if (!gone.ok()) return std::move(gone).error();
        reuse = !*gone;
    }
    if (!reuse) {
        // The old worker is dropped before a new one starts.
        job.worker.reset();
        auto started = Worker::start(job.platform, job.setup, identity, job.cache);
        if (!started.ok()) return std::move(started).error();
        job.worker = std::move(*started);
    }

    const nlohmann::json request = {
        {"id", key},
        {"input", (*work / "input.wav").string()},
        {"output", (*work / "output.wav").string()},
        {"setup",
         {{"algorithm", *algorithm},
          {"cache", (job.cache / "regions" / *algorithm).string()},
          {"hints", hints_json(job.hints)},
          {"model", *model}}},
    };
    if (auto ran = job.worker->run(request, job.cancel, job.progress, job.time_limit); !ran.ok()) {
        // Dropping the worker after a failed run makes the next request start a fresh one.
        job.worker.reset();
        return std::move(ran).error();
    }
    // Cancellation also wins after a run that succeeded.
    if (job.cancel.load()) return cancelled();

    auto output_text = read_file(*work / "output.wav");
    if (!output_text.ok()) return std::move(output_text).error();
    const auto* begin = reinterpret_cast<const std::uint8_t*>(output_text->data());
    std::vector<std::uint8_t> output(begin, begin + output_text->size());
    if (auto checked = validate(output, *input); !checked.ok()) return std::move(checked).error();

    const auto changed = [&] {
        job.worker.reset();
        return invalid("The RVC model or runtime changed during rendering. Select it again.");
    };
    // Model and algorithm are read again after the run, so output made while either changed is
    // neither returned nor stored.
    auto model_after = fingerprint(job.setup.root);
    if (!model_after.ok()) return std::move(model_after).error();
    if (*model_after != *model) return changed();
    auto algorithm_after = algorithm_key(job.setup.root);
    if (!algorithm_after.ok()) return std::move(algorithm_after).error();
    if (*algorithm_after != *algorithm) return changed();

    struct stat info {};
    // An existing job directory gets the new output only when its stored input equals this audio;
    // otherwise it stays as it is.
    if (::stat(job_dir.c_str(), &info) == 0) {
        auto stored_input = read_file(job_dir / "input.wav");
        if (stored_input.ok() && *stored_input == as_text(job.audio)) {
            if (!files::replace_file(job_dir / "output.wav", *output_text, files::Access::Private).ok()) return io();
        }
    } else {
        // A new job directory is assembled in its own temporary folder and then published as a
        // whole.
        auto publication = make_temp_dir(job.cache);
        if (!publication.ok()) return std::move(publication).error();
        TreeGuard publication_guard{*publication};
        auto written = write_file(*publication / "input.wav", as_text(job.audio));
        if (written.ok()) written = write_file(*publication / "output.wav", *output_text);
        if (!written.ok()) return std::move(written).error();
        // A failed report copy is ignored: `ec` is not checked.
        fs::copy_file(*work / "output.report.json", *publication / "report.json", ec);
        if (!files::publish_folder(*publication, job_dir).ok()) return io();
        // Clearing the guard keeps it from removing the published tree.
        publication_guard.dir.clear();
    }
    // Runs after publication so the directory just used is never a candidate.
    trim_cache(job.cache, job_dir);
    return output;
}

AppResult<std::vector<std::uint8_t>> rvc_harmony(const RvcState& state, bool raw, std::span<const std::uint8_t> body,
                                                 const std::string* job_header, const std::string* model_header,
                                                 const std::function<void(std::string)>& emit_progress) {
    if (!raw) return invalid("Expected native harmony audio.");
    if (body.size() > MAX_BODY) return invalid("The harmony is too large for RVC.");
    if (body.size() < 4) return invalid(INCOMPLETE);
    // Held in 64 bits so that n + 4 and n + 8 + m cannot wrap. Example: n = 100 needs at least 108
    // bytes, and exactly 108 + m in the end.
    const std::uint64_t n = read_u32(body, 0);
    if (body.size() < n + 4) return invalid(INCOMPLETE);
    if (n > MAX_HINTS) return invalid("Too many RVC guides.");
    auto hints = models::read_json_bytes<models::RegionHints>(body.subspan(4, n));
    if (!hints.ok()) return invalid("Invalid RVC guides.");
    if (auto checked = validate_hints(*hints); !checked.ok()) return std::move(checked).error();
    if (body.size() < n + 8) return invalid(INCOMPLETE);
    const std::uint64_t m = read_u32(body, n + 4);
    if (body.size() < n + 8 + m) return invalid(INCOMPLETE);
    if (body.size() > n + 8 + m) return invalid("Unexpected RVC request data.");
    // A header field must be present and hold only tab or printable ASCII; an empty one passes.
    const auto visible = [](const std::string* value) {
        return value != nullptr && std::all_of(value->begin(), value->end(), [](char c) {
                   return c == '\t' || (c >= 0x20 && c <= 0x7e);
               });
    };
    if (!visible(job_header) || !visible(model_header)) return invalid("Missing RVC job identity.");

    auto job = state.start(*job_header);
    if (!job.ok()) return std::move(job).error();
    // The gate is polled, so a job cancelled while waiting stops without ever taking it.
    std::unique_lock<std::mutex> gate(state.shared->gate, std::defer_lock);
    for (;;) {
        if (job->cancelled()) return cancelled();
        if (gate.try_lock()) break;
        std::this_thread::sleep_for(GATE_POLL);
    }
    if (!state.platform) return io();
    const auto& folders = state.platform->user_folders();
    auto cache = cache_folder(folders);
    if (!cache.ok()) return std::move(cache).error();
    // Held for the rest of the call, conversion included; the gate is always taken before this
    // slot.
    std::lock_guard slot(state.shared->worker_mutex);
    auto setup = read_setup(folders);
    if (!setup.ok()) return std::move(setup).error();
    const std::string job_id = job->id();
    // Each progress value is wrapped with the page's job id.
    const ProgressFn progress = [&](const nlohmann::json& value) {
        emit_progress(nlohmann::json{{"jobId", job_id}, {"progress", value}}.dump());
    };
    // The audio starts after both length prefixes and the hints.
    return convert_regions(Conversion{*setup, *model_header, body.subspan(n + 8, m), *cache, job->cancel(), *hints,
                                      state.shared->worker, *state.platform, progress,
                                      state.shared->time_limit});
}

}  // namespace varelune::rvc
