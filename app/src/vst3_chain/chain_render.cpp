#include "vst3_chain/chain_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "files/local_file.h"
#include "files/mapped_file.h"
#include "models/json.h"
#include "models/json_text.h"
#include "platform/release_apart.h"
#include "processing/codec/wav.h"
#include "vst3/helper.h"
#include "vst3_chain/catalog.h"
#include "vst3_chain/errors.h"

namespace varelune::vst3_chain {

namespace fs = std::filesystem;
namespace codec = processing::codec;

namespace {

// How often a render waits to see whether its helper has ended: its reply waits that long at most.
constexpr auto RENDER_POLL = std::chrono::milliseconds(10);
constexpr std::uint32_t MIN_RATE = 8000;
constexpr std::uint32_t MAX_RATE = 192000;
constexpr std::uint64_t MAX_SECONDS = 600;
// Room for the chunks a WAV writer may put before or after its samples.
constexpr std::uint64_t HEADER_SLACK = 1 << 20;
// The output is read this much at a time.
constexpr std::size_t READ_PIECE = 4 << 20;

// Writes the job's input files in order; the first failure ends it.
AppResult<void> write_inputs(const fs::path& job,
                             std::initializer_list<std::pair<const char*, std::span<const std::uint8_t>>> files) {
    for (const auto& [name, bytes] : files) {
        if (auto written = vst3::write_file(job / name, bytes); !written.ok()) return io(written.error());
    }
    return {};
}

std::span<const std::uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The header of a WAV the page sent, when its data chunk ends within the bytes sent: one that
// claims more would reach the helper and be refused only after the render, as its output.
std::optional<codec::Header> sent_header(std::span<const std::uint8_t> wav) {
    auto header = codec::read_header(wav);
    if (header && !vst3::holds_data(*header, wav.size())) return std::nullopt;
    return header;
}

}  // namespace

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::string failure_sentence(std::string_view log) {
    std::optional<std::string_view> last;
    for (const auto line : vst3::log_lines(log)) {
        if (line.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) last = line;
    }
    const std::string reason = last ? vst3::first_chars(*last, vst3::LOG_LINE_CHARS) : std::string(vst3::NO_LOG_LINE);
    return "The vocal chain could not render: " + reason + ". Your source audio is unchanged.";
}

AppResult<void> render_offline(ChainAudioState& jobs, const fs::path& job) {
    const fs::path log = job / "host.log";
    if (auto made = vst3::write_file(log, std::string_view()); !made.ok()) return io(made.error());
    auto helper = vst3::helper(*jobs.platform);
    if (!helper.ok()) return std::move(helper).error();
    auto child = jobs.platform->start(vst3::Launch{*helper, {"render-chain", job.string()}, {}, log});
    if (!child.ok()) return io(child.error());
    auto ended = vst3::wait_for(**child, jobs.render_limit, RENDER_POLL);
    if (!ended.ok()) return io(ended.error());
    if (ended->timed_out) return fail(TIMED_OUT);
    if (!ended->end.signalled && ended->end.status == 0) return {};
    return fail(failure_sentence(vst3::read_text_or_empty(log)));
}

namespace {

// The output's size, refused before anything is read when it is out of bounds.
AppResult<std::uint64_t> output_size(const fs::path& output) {
    struct stat info {};
    if (::stat(output.c_str(), &info) != 0) return io(std::strerror(errno));
    return static_cast<std::uint64_t>(info.st_size);
}

// The output as read and, when its head was read first, whether every sample that the head
// places in it is finite.
struct CheckedOutput {
    std::vector<std::uint8_t> bytes;
    std::optional<codec::Header> head;
    bool finite = true;
};

// Reads the output once, a piece at a time, checking each piece's samples while they are still
// in the cache: a second pass over a song's worth of samples took as long as the read.
AppResult<CheckedOutput> read_checked(const fs::path& output, std::uint64_t size,
                                      const std::optional<codec::Header>& head) {
    const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io(std::strerror(errno));
    CheckedOutput out;
    out.head = head;
    out.bytes.reserve(static_cast<std::size_t>(size));
    std::vector<std::uint8_t> piece(READ_PIECE);
    const std::uint64_t samples_end = head ? head->data_offset + head->channel_samples * 4 : 0;
    std::uint64_t checked = head ? head->data_offset : 0;
    while (true) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::string error = std::strerror(errno);
            ::close(fd);
            return io(error);
        }
        if (got == 0) break;
        out.bytes.insert(out.bytes.end(), piece.data(), piece.data() + got);
        const std::uint64_t arrived = std::min<std::uint64_t>(out.bytes.size(), samples_end);
        if (head && out.finite && arrived >= checked + 4) {
            const std::uint64_t whole = (arrived - checked) / 4 * 4;
            out.finite = vst3::finite_floats(std::span(out.bytes).subspan(static_cast<std::size_t>(checked),
                                                                          static_cast<std::size_t>(whole)));
            checked += whole;
        }
    }
    ::close(fd);
    return out;
}

// When the whole output places its samples where its head did, the check made while reading
// holds; otherwise they are checked again.
bool finite_output(const CheckedOutput& output, const codec::Header& whole) {
    if (output.head && whole.data_offset == output.head->data_offset &&
        whole.channel_samples == output.head->channel_samples) {
        return output.finite;
    }
    return vst3::all_finite(output.bytes, whole);
}

// The open files of a removed job; their cached pages go when the last of them is closed.
struct OpenFiles {
    std::vector<int> fds;
    OpenFiles() = default;
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;
    ~OpenFiles() {
        for (const int fd : fds) ::close(fd);
    }
};

// Removes the job folder before the reply, but keeps its song-length input and output open until
// then, so that dropping their cached pages happens apart from the reply (platform::release_apart).
void remove_job(std::optional<vst3::JobFolder>& job) {
    auto files = std::make_shared<OpenFiles>();
    for (const char* name : {"input.wav", "output.wav"}) {
        const int fd = ::open((job->path() / name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) files->fds.push_back(fd);
    }
    job.reset();
    platform::release_apart(std::move(files));
}

// Held bytes whose owner, once the last holder lets go, is dropped on a thread of its own: the
// last holder of a reply is the transport's thread, which serves every connection, and unmapping
// a removed song-length file frees its cached pages.
models::HeldBytes released_apart(models::HeldBytes held) {
    auto owner = std::move(held.owner);
    const void* at = owner.get();
    held.owner = std::shared_ptr<const void>(at, [owner = std::move(owner)](const void*) mutable {
        platform::release_apart(std::move(owner));
    });
    return held;
}

// The first bytes of a file, enough for any header a WAV writer puts before its samples.
AppResult<std::vector<std::uint8_t>> read_head(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return io("Could not open " + path.filename().string() + ".");
    std::vector<std::uint8_t> head(limit);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(limit));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

}  // namespace

AppResult<std::vector<std::uint8_t>> chain_audio(const state::AudioState& audio, vst3::CatalogState& catalog,
                                                 ChainAudioState& jobs, const ChainAudioRequest& request) {
    if (has_no_plugins(request.chain)) return fail(VOCAL_NO_PLUGINS);
    auto graph = resolve_chain(catalog, request.chain);
    if (!graph.ok()) return std::move(graph).error();
    const std::string graph_text = vst3_chain::graph_text(*graph);

    const auto lock = jobs.lock;
    const auto cache = jobs.cache;
    const auto limit = jobs.limit;
    const std::lock_guard one_render(*lock);
    auto render = audio.get_render(request.render_id);
    if (!render.ok()) return std::move(render).error();
    const auto& input = (*render)->bytes;
    {
        const std::lock_guard held(cache->lock);
        if (cache->entry && cache->entry->render_id == request.render_id && cache->entry->graph_text == graph_text) {
            return cache->entry->bytes;
        }
    }
    const auto permit = limit->acquire(input.size() > EXCLUSIVE_INPUT);
    auto folder = jobs.platform->make_job_folder();
    if (!folder.ok()) return io(folder.error());
    std::optional<vst3::JobFolder> job;
    job.emplace(std::move(folder).value());
    if (auto written = write_inputs(job->path(), {{"input.wav", input}, {"graph.json", text_bytes(graph_text)}});
        !written.ok()) {
        return std::move(written).error();
    }
    if (auto rendered = render_offline(jobs, job->path()); !rendered.ok()) return std::move(rendered).error();

    const fs::path output = job->path() / "output.wav";
    auto size = output_size(output);
    if (!size.ok()) return std::move(size).error();
    if (*size > MAX_PROCESSED_BYTES) return fail(VOCAL_TOO_LARGE);
    auto head = read_head(output, HEADER_SLACK);
    if (!head.ok()) return std::move(head).error();
    auto read = read_checked(output, *size, codec::read_header(*head));
    if (!read.ok()) return std::move(read).error();
    const auto& bytes = read->bytes;
    const auto out_header = codec::read_header(bytes);
    if (!out_header) return io("Could not read the processed WAV.");
    const auto in_header = codec::read_header(input);
    if (!in_header) return io("Could not read the stored render.");
    if (!vst3::is_helper_output(*out_header, bytes.size(), in_header->sample_rate, vst3::wav_frames(*in_header))) {
        return fail(VOCAL_INCOMPATIBLE);
    }
    if (!finite_output(*read, *out_header)) return fail(VOCAL_INVALID_AUDIO);
    {
        const std::lock_guard held(cache->lock);
        cache->entry = ChainRender{request.render_id, graph_text, bytes};
    }
    remove_job(job);
    return std::move(read->bytes);
}

AppResult<RenderBody> read_render_body(std::span<const std::uint8_t> body) {
    if (body.size() < 4) return fail(INCOMPLETE);
    const std::uint64_t n = read_u32(body, 0);
    if (n > MAX_CHAIN_JSON || body.size() < n + 8) return fail(INCOMPLETE);
    auto chain = models::read_json_bytes<ChainSpec>(body.subspan(4, static_cast<std::size_t>(n)));
    if (!chain.ok()) return fail(INVALID_CHAIN);
    const std::uint64_t m = read_u32(body, static_cast<std::size_t>(4 + n));
    if (body.size() < n + 8 + m) return fail(INCOMPLETE);
    RenderBody out;
    out.chain = std::move(chain).value();
    out.audio = body.subspan(static_cast<std::size_t>(8 + n), static_cast<std::size_t>(m));
    if (body.size() > n + 8 + m) out.key = body.subspan(static_cast<std::size_t>(8 + n + m));
    if (has_no_plugins(out.chain)) return fail(NO_PLUGINS);
    const auto header = sent_header(out.audio);
    if (!header) return fail(NOT_WAV);
    const std::uint64_t frames = vst3::wav_frames(*header);
    if (header->channels < 1 || header->channels > 2 || header->sample_rate < MIN_RATE ||
        header->sample_rate > MAX_RATE || frames < 1 || frames > MAX_SECONDS * header->sample_rate) {
        return fail(BAD_SHAPE);
    }
    return out;
}

AppResult<models::HeldBytes> chain_render(vst3::CatalogState& catalog, ChainAudioState& jobs, const RenderBody& body,
                                           std::optional<vst3::JobFolder> prepared) {
    auto graph = resolve_chain(catalog, body.chain);
    if (!graph.ok()) return std::move(graph).error();
    const std::string graph_text = vst3_chain::graph_text(*graph);
    const auto limit = jobs.limit;
    const std::uint64_t input_bytes = body.audio.size() + (body.key ? body.key->size() : 0);
    const auto permit = limit->acquire(input_bytes > EXCLUSIVE_INPUT);

    const auto header = sent_header(body.audio);
    if (!header) return fail(NOT_WAV);
    if (body.key) {
        const auto key = sent_header(*body.key);
        if (!key) return fail(KEY_NOT_WAV);
        if (key->sample_rate != header->sample_rate || key->channels < 1 || key->channels > 2 ||
            vst3::wav_frames(*key) > vst3::wav_frames(*header)) {
            return fail(KEY_MISMATCH);
        }
    }
    const bool spooled = prepared.has_value();
    if (!prepared) {
        auto folder = jobs.platform->make_job_folder();
        if (!folder.ok()) return io(folder.error());
        prepared.emplace(std::move(folder).value());
    }
    std::optional<vst3::JobFolder> job;
    job.emplace(std::move(*prepared));
    if (body.key) {
        if (auto written = write_inputs(job->path(), {{"key.wav", *body.key}}); !written.ok()) {
            return std::move(written).error();
        }
    }
    if (!spooled) {
        if (auto written = write_inputs(job->path(), {{"input.wav", body.audio}}); !written.ok()) {
            return std::move(written).error();
        }
    }
    if (auto written = write_inputs(job->path(), {{"graph.json", text_bytes(graph_text)}}); !written.ok()) {
        return std::move(written).error();
    }
    if (auto rendered = render_offline(jobs, job->path()); !rendered.ok()) return std::move(rendered).error();

    // The output is checked where the kernel holds it and replied from there: a song-length copy
    // of it in fresh memory cost as long as the rest of the way back.
    const fs::path output = job->path() / "output.wav";
    const int fd = ::open(output.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return io(std::strerror(errno));
    const files::File file(fd);
    const auto info = files::describe(file);
    if (!info) return io(std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(info->st_size);
    const std::uint64_t frames = vst3::wav_frames(*header);
    // The header is checked before the samples are touched, so a runaway output is never loaded.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, HEADER_SLACK)));
    if (files::read_some_at(file, head.data(), head.size(), 0) != static_cast<long>(head.size())) {
        return io(std::strerror(errno));
    }
    const auto out_header = codec::read_header(head);
    if (!out_header || !vst3::is_helper_output(*out_header, size, header->sample_rate, frames) ||
        size > out_header->data_offset + frames * 8 + HEADER_SLACK) {
        return fail(INCOMPATIBLE);
    }
    auto mapped = files::map_read_only(file.fd(), static_cast<std::size_t>(size));
    if (!mapped) return io(std::strerror(errno));
    if (!vst3::all_finite(mapped->bytes, *out_header)) return fail(INVALID_AUDIO);
    remove_job(job);
    return released_apart(std::move(*mapped));
}

}  // namespace varelune::vst3_chain
