// The singer's edit loop, driven through serve mode as the page drives it: `varelune --serve` is
// started, and every step is an HTTP call to /ipc/<command> with the run's token, timed from the
// request's first byte to the reply's last. On a generated 600 s mono 44.1 kHz sung take with
// few silences (4 render sections), written as a 24-bit WAV:
//
//   import, analyse; then, with the stretcher and then with the voice shifter (formants kept):
//   the first render, a one-note target change at three places (each added to the ones before),
//   a gain-only change; finally the corrected_audio fetch of the last render (once into fresh
//   memory, then the best of three into the buffer already touched).
//
// In the same run, as yardsticks on the same file: `soundstretch in.wav out.wav -pitch=1` and
// `rubberband -3 -p 1 in.wav out.wav` (whole file, one semitone up), and the goal ratios.
//
//   edit_loop [varelune binary]          the edit loop and the yardsticks
//   edit_loop --only voice|stretcher [--perf FOLDER] [binary]
//                                        one shifter's loop and the fetch; with --perf, each call
//                                        recorded by perf attached to the server
//   edit_loop --memory [binary]          the server's resident memory and its peak on a 312.5 s
//                                        stereo 48 kHz take: import, analyse, each shifter's loop
//
// Run by hand on a Release build; nothing here is a test.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/json_write.h"
#include "models/requests.h"
#include "off_key_vocal.h"
#include "serve_client.h"

extern char** environ;

using namespace varelune;
using json = nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

// --only voice|stretcher: that shifter's loop and the fetch, no yardsticks.
std::string only;

double since(Clock::time_point begin) { return std::chrono::duration<double>(Clock::now() - begin).count(); }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "edit_loop: %s\n", what.c_str());
    std::exit(1);
}

// A generated sung take with few silences, cut into 4 render sections, as a 24-bit WAV in
// `folder`; its path.
std::string write_take(const std::filesystem::path& folder, double seconds, std::uint16_t channels, std::uint32_t rate) {
    std::printf("Generating a %.1f s %s %.1f kHz sung take...\n", seconds, channels == 1 ? "mono" : "stereo", rate / 1000.0);
    const auto song = bench::vocal::off_key_song(seconds, channels, rate, 11, seconds / 4.0);
    const std::string path = (folder / "take.wav").string();
    const std::string bytes = bench::vocal::pcm24_wav(song.vocal);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Runs a program with its output discarded; the seconds it took.
double run_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto begin = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) fail("cannot start " + args[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = since(begin);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(args[0] + " failed");
    return seconds;
}

std::string request(const json& body) { return json{{"request", body}}.dump(); }

// One call as the page makes it: POST /ipc/<command> with the token, the reply read straight into
// one buffer sized from Content-Length. No read time-out: a first render under load may take
// minutes. The status, the body and the seconds from sending to the last byte.
struct Posted {
    int status = 0;
    std::vector<char> body;
    double seconds = 0.0;
};

// `reuse`: a buffer from an earlier call to receive into (a fetch measured without the client's
// own first-touch page faults).
Posted post(const serve_client::ServeProcess& app, const std::string& command, const std::string& body,
            std::vector<char> reuse = {}) {
    const std::string head = "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                             "\r\nConnection: close\r\nContent-Type: application/json\r\nx-varelune-token: " +
                             app.token() + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const auto begin = Clock::now();
    const int fd = serve_client::connect_to(app.port(), 0);
    if (fd < 0) fail("cannot connect");
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) fail("send");
    std::vector<char> buffer(1 << 16);
    std::size_t have = 0;
    std::size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
        if (have == buffer.size()) fail(command + ": reply header too long");
        const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (n <= 0) fail(command + ": no reply header");
        have += static_cast<std::size_t>(n);
        header_end = std::string_view(buffer.data(), have).find("\r\n\r\n");
    }
    const std::string header = serve_client::lower(std::string(buffer.data(), header_end));
    Posted out;
    out.body = std::move(reuse);
    out.status = std::atoi(header.c_str() + header.find(' ') + 1);
    const std::size_t at = header.find("content-length:");
    if (at == std::string::npos) fail(command + ": reply without Content-Length");
    const std::size_t length = std::stoul(header.substr(at + 15));
    out.body.resize(length);  // a fresh buffer is touched before timing ends, as a page's ArrayBuffer is
    std::size_t got = std::min(have - header_end - 4, length);
    std::copy_n(buffer.data() + header_end + 4, got, out.body.data());
    while (got < length) {
        const ssize_t n = ::recv(fd, out.body.data() + got, length - got, 0);
        if (n <= 0) fail(command + ": reply cut short");
        got += static_cast<std::size_t>(n);
    }
    out.seconds = since(begin);
    ::close(fd);
    return out;
}

// With --perf FOLDER, every call is recorded by `perf record -g` attached to the server, one file
// per call (FOLDER/NN-command.data), for a breakdown of each step.
std::string perf_folder;
int perf_calls = 0;

struct PerfRecording {
    pid_t pid = -1;
    PerfRecording(const serve_client::ServeProcess& app, const std::string& command) {
        if (perf_folder.empty()) return;
        char name[64];
        std::snprintf(name, sizeof name, "/%02d-%s.data", ++perf_calls, command.c_str());
        const std::string out = perf_folder + name;
        const std::string target = std::to_string(app.pid());
        std::vector<std::string> args{"perf", "record", "-q", "-g", "-F", "999", "-o", out, "-p", target};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "perf", nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start perf");
        ::usleep(500'000);  // attached before the call starts
    }
    ~PerfRecording() {
        if (pid <= 0) return;
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

// One command, timed; its reply parsed (it must succeed).
struct Timed {
    json reply;
    double seconds = 0.0;
};

Timed call(const serve_client::ServeProcess& app, const std::string& command, const std::string& args) {
    const PerfRecording recording(app, command);
    const Posted posted = post(app, command, args);
    const std::string_view body(posted.body.data(), posted.body.size());
    if (posted.status != 200) fail(command + " answered " + std::to_string(posted.status) + ": " + std::string(body));
    return {json::parse(body), posted.seconds};
}

struct Fetched {
    std::size_t bytes = 0;
    double seconds = 0.0;
    std::vector<char> buffer;  // the reply, for the next fetch to receive into
};

Fetched fetch_audio(const serve_client::ServeProcess& app, const std::string& render_id, std::vector<char> reuse) {
    const PerfRecording recording(app, "corrected_audio");
    Posted posted = post(app, "corrected_audio", request({{"renderId", render_id}}), std::move(reuse));
    if (posted.status != 200) fail("corrected_audio answered " + std::to_string(posted.status));
    return {posted.body.size(), posted.seconds, std::move(posted.body)};
}

models::TuneRequest tune_request(const std::string& analysis_id, bool formants) {
    models::TuneRequest r;
    r.analysis_id = analysis_id;
    r.settings.correction_amount = 1.0;
    r.settings.correction_speed_ms = 20.0;
    r.settings.key_override = models::MusicalKey{models::PitchClass::C, models::Scale::Major};
    r.settings.preserve_formants = formants;
    return r;
}

// The note that starts nearest `seconds`, one semitone above its measured pitch.
models::NoteOverride moved_note_near(const json& analysis, double seconds) {
    const json* best = nullptr;
    for (const json& note : analysis.at("notes")) {
        if (best == nullptr || std::abs(note.at("startSeconds").get<double>() - seconds) <
                                   std::abs(best->at("startSeconds").get<double>() - seconds)) {
            best = &note;
        }
    }
    if (best == nullptr) fail("the analysis found no notes");
    const auto midi = static_cast<std::uint8_t>(std::lround(best->at("measuredMidi").get<double>()) + 1);
    return models::NoteOverride::target(best->at("id").get<std::string>(), midi);
}

struct Render {
    double seconds = 0.0;
    std::string render_id;
    json processing;
};

Render tune(const serve_client::ServeProcess& app, const models::TuneRequest& r) {
    const Timed t = call(app, "tune_audio", "{\"request\":" + models::to_compact_json(r) + "}");
    return {t.seconds, t.reply.at("renderId").get<std::string>(), t.reply.value("processing", json::object())};
}

void print_render(const char* label, const Render& r) {
    std::printf("  %-34s %8.3f s   (sections %s, reused %s, processed %.1f s)\n", label, r.seconds,
                r.processing.value("sections", json(0)).dump().c_str(),
                r.processing.value("reusedSections", json(0)).dump().c_str(),
                r.processing.value("processedSeconds", 0.0));
}

struct LoopFigures {
    Render first;
    std::vector<Render> one_note;
    Render gain;
    double worst_one_note() const {
        double worst = 0.0;
        for (const Render& r : one_note) worst = std::max(worst, r.seconds);
        return worst;
    }
};

// The first render, three one-note changes (each kept by the next), a gain-only change.
LoopFigures edit_loop(const serve_client::ServeProcess& app, const json& analysis, bool formants, double seconds) {
    const std::string analysis_id = analysis.at("analysisId").get<std::string>();
    LoopFigures out;
    models::TuneRequest r = tune_request(analysis_id, formants);
    out.first = tune(app, r);
    for (const double at : {0.2, 0.5, 0.8}) {
        r.settings.note_overrides.push_back(moved_note_near(analysis, at * seconds));
        out.one_note.push_back(tune(app, r));
    }
    r.settings.note_gain.push_back({moved_note_near(analysis, 0.35 * seconds).note_id, -3.0});
    out.gain = tune(app, r);
    std::printf("%s\n", formants ? "voice shifter (formants kept)" : "stretcher");
    print_render("first render", out.first);
    for (std::size_t k = 0; k < out.one_note.size(); ++k) {
        print_render(("one-note change " + std::to_string(k + 1)).c_str(), out.one_note[k]);
    }
    print_render("gain-only change", out.gain);
    return out;
}

long server_kb(const serve_client::ServeProcess& app, const char* field) {
    FILE* status = std::fopen(("/proc/" + std::to_string(app.pid()) + "/status").c_str(), "r");
    if (status == nullptr) return -1;
    long kb = -1;
    char line[256];
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, n) == 0) kb = std::strtol(line + n, nullptr, 10);
    }
    std::fclose(status);
    return kb;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

int loop_run(const std::string& binary, const std::filesystem::path& folder) {
    constexpr double SECONDS = 600.0;
    const std::string take = write_take(folder, SECONDS, 1, 44100);

    serve_client::ServeProcess app({}, binary);
    const Timed imported = call(app, "import_audio", request({{"sourcePath", take}}));
    const Timed analysed = call(app, "analyse_audio", request({{"assetId", imported.reply.at("assetId")}}));
    std::printf("import_audio                         %8.3f s\n", imported.seconds);
    std::printf("analyse_audio                        %8.3f s   (%zu notes)\n", analysed.seconds,
                analysed.reply.at("notes").size());

    const LoopFigures stretcher = only != "voice" ? edit_loop(app, analysed.reply, false, SECONDS) : LoopFigures{};
    const LoopFigures voice = only != "stretcher" ? edit_loop(app, analysed.reply, true, SECONDS) : stretcher;

    // The first fetch receives into fresh memory, as a page does; on this machine its first-touch
    // page faults can cost more than the transfer. The next three receive into the buffer the one
    // before filled, which measures the server and the loopback alone.
    Fetched cold = fetch_audio(app, voice.gain.render_id, {});
    std::vector<char> buffer = std::move(cold.buffer);
    double best = 0.0;
    for (int k = 0; k < 3; ++k) {
        Fetched f = fetch_audio(app, voice.gain.render_id, std::move(buffer));
        if (k == 0 || f.seconds < best) best = f.seconds;
        buffer = std::move(f.buffer);
    }
    const double megabytes = static_cast<double>(cold.bytes) / 1e6;
    const double rate = megabytes / 1e3 / best;
    std::printf("corrected_audio fetch, fresh buffer  %8.3f s   (%.1f MB, %.2f GB/s)\n", cold.seconds, megabytes,
                megabytes / 1e3 / cold.seconds);
    std::printf("corrected_audio fetch (best of 3)    %8.3f s   (%.1f MB, %.2f GB/s, into a buffer already touched)\n",
                best, megabytes, rate);
    std::printf("server peak resident memory          %8.1f MB\n", static_cast<double>(server_kb(app, "VmHWM:")) / 1024.0);
    if (!only.empty()) return 0;

    std::printf("Yardsticks on the same file:\n");
    const double soundstretch = run_program({"soundstretch", take, (folder / "st.wav").string(), "-pitch=1"});
    std::printf("  soundstretch -pitch=1              %8.3f s\n", soundstretch);
    const double rubberband = run_program({"rubberband", "-3", "-p", "1", take, (folder / "rb.wav").string()});
    std::printf("  rubberband -3 -p 1                 %8.3f s\n", rubberband);

    const double voice_ratio = voice.worst_one_note() / soundstretch;
    const double stretch_ratio = stretcher.worst_one_note() / soundstretch;
    const double first_ratio = stretcher.first.seconds / rubberband;
    std::printf("Goals:\n");
    std::printf("  one-note, voice shifter / soundstretch  %6.3fx (goal <= 0.5x)  %s\n", voice_ratio,
                verdict(voice_ratio <= 0.5));
    std::printf("  one-note, stretcher / soundstretch      %6.3fx (goal <= 1.5x)  %s\n", stretch_ratio,
                verdict(stretch_ratio <= 1.5));
    std::printf("  first render, stretcher / rubberband -3 %6.3fx (goal <= 0.5x)  %s\n", first_ratio,
                verdict(first_ratio <= 0.5));
    std::printf("  corrected_audio fetch                   %6.2f GB/s (goal >= 1 GB/s) %s\n", rate,
                verdict(rate >= 1.0));
    return 0;
}

int memory_run(const std::string& binary, const std::filesystem::path& folder) {
    // The intake's largest stereo take: 30,000,000 channel samples.
    constexpr double SECONDS = 312.5;
    const std::string take = write_take(folder, SECONDS, 2, 48000);
    const auto file_bytes = std::filesystem::file_size(take);

    serve_client::ServeProcess app({}, binary);
    const auto show = [&](const char* step) {
        std::printf("  %-30s resident %8.1f MB, peak %8.1f MB\n", step,
                    static_cast<double>(server_kb(app, "VmRSS:")) / 1024.0,
                    static_cast<double>(server_kb(app, "VmHWM:")) / 1024.0);
    };
    show("started");
    const Timed imported = call(app, "import_audio", request({{"sourcePath", take}}));
    show("imported");
    const Timed analysed = call(app, "analyse_audio", request({{"assetId", imported.reply.at("assetId")}}));
    show("analysed");
    edit_loop(app, analysed.reply, false, SECONDS);
    show("the stretcher's edit loop");
    edit_loop(app, analysed.reply, true, SECONDS);
    show("the voice shifter's edit loop");
    // The intake bound: the file's bytes, 4 bytes per channel sample and 8 per frame.
    const double samples = static_cast<double>(file_bytes - 44) / 3.0;
    const double bound = static_cast<double>(file_bytes) + 4.0 * samples + 8.0 * samples / 2.0;
    std::printf("  intake bound (file + samples + mono)    %8.1f MB\n", bound / 1048576.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool memory = false;
    std::string binary = VARELUNE_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--memory") {
            memory = true;
        } else if (arg == "--perf" && i + 1 < argc) {
            perf_folder = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            binary = arg;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char pattern[] = "/tmp/varelune-edit-loop-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("no temporary folder");
    const std::filesystem::path folder = pattern;
    const int status = memory ? memory_run(binary, folder) : loop_run(binary, folder);
    std::filesystem::remove_all(folder);
    return status;
}
