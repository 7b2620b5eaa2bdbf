/*
 * Runs the helper in "render" or "edit" mode on one stored render. Each job holds the shared job
 * lock for its whole run. prepare writes input.wav, plus state.json when a state is given, into a
 * fresh job folder. run launches the helper with the mode, folder, position text and autoplay
 * flag, and turns its end into true, false or an error sentence. render_audio then checks
 * output.wav against the input render and keeps it in the shared cache under the render id and
 * state text; edit reads back and validates result.json.
 */
#include "vst3/single_jobs.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstring>

#include "processing/codec/wav.h"
#include "vst3/helper.h"

namespace varelune::vst3 {

namespace fs = std::filesystem;
namespace codec = processing::codec;

namespace {

// The interval at which wait_for polls the helper.
constexpr auto POLL = std::chrono::milliseconds(100);

}  // namespace

std::optional<fs::path> nectar_bundle() {
    // The first folder in plugin_folders order wins; a plain file of that name, or a lookup error,
    // counts as absent.
    for (const auto& folder : plugin_folders()) {
        const fs::path candidate = folder / NECTAR_BUNDLE;
        std::error_code error;
        if (fs::is_directory(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::string failure_sentence(std::string_view log) {
    // Unlike the chain's rule, blank lines count: a log ending in an empty line names nothing.
    const auto lines = log_lines(log);
    const std::optional<std::string_view> last =
        lines.empty() ? std::nullopt : std::optional<std::string_view>(lines.back());
    // An empty log has no lines and gives NO_LOG_LINE; "loading\nbad preset\n" gives "bad preset",
    // cut to 500 code points.
    const std::string reason = last ? first_chars(*last, LOG_LINE_CHARS) : std::string(NO_LOG_LINE);
    return "Nectar could not finish: " + reason + ". Your source audio is unchanged.";
}

std::string position_text(double seconds) {
    char text[400];
    // Fixed notation without a precision gives the shortest round-trip form, 1.5 as "1.5" and 0 as
    // "0"; 400 chars holds even the longest fixed double, about 310 digits.
    const auto done = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed);
    return std::string(text, done.ptr);
}

AppResult<JobFolder> prepare(Platform& platform, const state::AudioState& audio, const Request& request) {
    // Looked up first, so an unknown render id makes no folder.
    auto render = audio.get_render(request.render_id);
    if (!render.ok()) return std::move(render).error();
    auto folder = platform.make_job_folder();
    if (!folder.ok()) return io(folder.error());
    JobFolder job(std::move(folder).value());
    if (auto written = write_file(job.path() / "input.wav", (*render)->bytes); !written.ok()) {
        return io(written.error());
    }
    // The state is validated only after input.wav has been written; a refused state returns its
    // error.
    if (request.plugin_state) {
        auto checked = validate(*request.plugin_state);
        if (!checked.ok()) return std::move(checked).error();
        if (auto written = write_file(job.path() / "state.json", *request.plugin_state); !written.ok()) {
            return io(written.error());
        }
    }
    return job;
}

AppResult<bool> run(VstState& vst, std::string_view mode, const fs::path& job, double position, bool autoplay) {
    // Checked on every run, before the log or the helper is touched.
    if (!nectar_bundle()) return fail(NOT_INSTALLED);
    const fs::path log = job / "host.log";
    // An empty host.log is made before launch; Launch is given it as the log path, and its text is
    // read back on failure.
    if (auto made = write_file(log, std::string_view()); !made.ok()) return io(made.error());
    auto program = helper(*vst.platform);
    if (!program.ok()) return std::move(program).error();
    const bool editing = mode == "edit";
    auto child = vst.platform->start(
        Launch{*program, {std::string(mode), job.string(), position_text(position), autoplay ? "1" : "0"}, {}, log});
    if (!child.ok()) return io(child.error());
    // Editing and rendering have separate time limits on the VstState.
    auto ended = wait_for(**child, editing ? vst.edit_limit : vst.render_limit, POLL);
    if (!ended.ok()) return io(ended.error());
    if (ended->timed_out) return fail(TIMED_OUT);
    const ChildEnd end = ended->end;
    // An end by signal is HOST_STOPPED in either mode.
    if (end.signalled) return fail(HOST_STOPPED);
    if (end.status == 0) return true;
    // Status 2 means a cancelled editor only in "edit" mode; in "render" it fails like any other
    // nonzero status.
    if (editing && end.status == 2) return false;
    return fail(failure_sentence(read_text_or_empty(log)));
}

AppResult<std::vector<std::uint8_t>> render_audio(VstState& vst, const state::AudioState& audio,
                                                  const Request& request) {
    // Both checked before taking the lock, so a bad request does not wait behind a running job.
    if (!request.plugin_state) return fail(NO_SETTINGS);
    if (auto checked = validate(*request.plugin_state); !checked.ok()) return std::move(checked).error();
    // Own copies of the shared pointers keep the lock and cache alive for the whole job.
    const auto job_lock = vst.job_lock;
    const auto cache = vst.cache;
    const std::lock_guard one_job(*job_lock);
    auto render = audio.get_render(request.render_id);
    if (!render.ok()) return std::move(render).error();
    {
        const std::lock_guard held(cache->lock);
        // A hit needs the same render id and a byte-equal state text; the kept bytes are returned
        // as a copy.
        if (cache->entry && cache->entry->render_id == request.render_id &&
            cache->entry->state_text == *request.plugin_state) {
            return cache->entry->bytes;
        }
    }
    auto job = prepare(*vst.platform, audio, request);
    if (!job.ok()) return std::move(job).error();
    auto finished = run(vst, "render", job->path(), 0.0, false);
    if (!finished.ok()) return std::move(finished).error();

    const fs::path output = job->path() / "output.wav";
    struct stat info {};
    // The size is read by stat first, so an output over MAX_VOCAL_BYTES (256 MiB) is refused
    // without being loaded.
    if (::stat(output.c_str(), &info) != 0) return io(std::strerror(errno));
    if (static_cast<std::uint64_t>(info.st_size) > MAX_VOCAL_BYTES) return fail(TOO_LARGE);
    auto bytes = read_file(output);
    if (!bytes.ok()) return io(bytes.error());
    const auto out = codec::read_header(*bytes);
    if (!out) return io("Could not read the processed WAV.");
    const auto in = codec::read_header((*render)->bytes);
    if (!in) return io("Could not read the stored render.");
    // For a 48 kHz mono input of 480000 samples, the output must be stereo 32-bit float at 48000
    // Hz with 960000 channel samples, so its frame count is also 480000.
    if (!is_helper_output(*out, bytes->size(), in->sample_rate, wav_frames(*in))) return fail(INCOMPATIBLE);
    if (!all_finite(*bytes, *out)) return fail(INVALID_AUDIO);
    {
        const std::lock_guard held(cache->lock);
        // Stored only after every check passed, replacing the one earlier entry.
        cache->entry = RenderedVocal{request.render_id, *request.plugin_state, *bytes};
    }
    return std::move(bytes).value();
}

AppResult<std::optional<std::string>> edit(VstState& vst, const state::AudioState& audio, const Request& request) {
    const auto job_lock = vst.job_lock;
    const std::lock_guard one_job(*job_lock);
    auto job = prepare(*vst.platform, audio, request);
    if (!job.ok()) return std::move(job).error();
    const double position = request.position.value_or(0.0);
    // Checked after the folder is prepared: NaN, negatives and anything over 600 seconds are
    // refused, and 600.0 itself passes.
    if (!std::isfinite(position) || position < 0.0 || position > MAX_POSITION) return fail(BAD_POSITION);
    auto finished = run(vst, "edit", job->path(), position, request.autoplay.value_or(false));
    if (!finished.ok()) return std::move(finished).error();
    // A cancelled editor gives an empty result and result.json is not read.
    if (!*finished) return std::optional<std::string>();
    auto bytes = read_file(job->path() / "result.json");
    if (!bytes.ok()) return io(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    // The edited state must pass the same checks as a submitted one.
    if (auto checked = validate(text); !checked.ok()) return std::move(checked).error();
    return std::optional<std::string>(std::move(text));
}

}  // namespace varelune::vst3
