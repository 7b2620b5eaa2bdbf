/*
 * Supports the host tests with temporary job directories that are deleted along with their owner,
 * WAV reading and writing through libsndfile, repeatable test signals, and a way to run the
 * orrinex helper binary as a child process. startOrrinex forks the helper, sends its standard
 * error to host.log in the given directory and its standard output to a pipe. finishOrrinex drains
 * that pipe, reaps the child and loads the log into an Outcome, and runOrrinex simply chains the
 * two. NectarFolder builds a one-bundle plug-in folder by symlinking a test bundle's library under
 * the fixed bundle name the single-plug-in jobs load, and slot builds chain slot JSON.
 */
#include "orrinex_runner.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varelune::host::testing {

namespace fs = std::filesystem;

// Builds the mkdtemp template under TMPDIR, or under /tmp when TMPDIR is unset or empty. mkdtemp
// overwrites the six X characters in place, so the template is copied into a writable,
// NUL-terminated buffer and path_ is read back from that buffer.
JobDirectory::JobDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orrinex-job-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

// Uses the error_code overload of remove_all, so a failure to delete is ignored instead of
// throwing from a destructor.
JobDirectory::~JobDirectory() {
    std::error_code error;
    fs::remove_all(path_, error);
}

// Lists only the direct entries and sorts them, so tests can compare against a fixed vector
// whatever order the directory iteration yields.
std::vector<std::string> JobDirectory::files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Truncates any existing file; binary mode keeps the text byte for byte.
void JobDirectory::write(const std::string& name, const std::string& text) const {
    std::ofstream out(file(name), std::ios::binary);
    out << text;
}

// Returns the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an exception.
std::string JobDirectory::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

nlohmann::json JobDirectory::readJSON(const std::string& name) const { return nlohmann::json::parse(read(name)); }

// A format of 0 selects 32-bit float WAV, which stores the float samples exactly, so a write and
// read round trip can be compared with equality. Callers may pass another libsndfile format
// instead, as the ten-minute input check does with 16-bit PCM.
void writeWav(const std::string& file, const Audio& audio, int format) {
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    info.format = format != 0 ? format : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
    if (handle == nullptr) throw std::runtime_error("cannot write " + file);
    // audio.frames() counts frames, not samples; libsndfile takes channels interleaved samples per
    // frame from the buffer.
    sf_writef_float(handle, audio.samples.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(handle);
}

Audio readWav(const std::string& file) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
    if (handle == nullptr) throw std::runtime_error("cannot read " + file);
    Audio audio;
    audio.sampleRate = info.samplerate;
    audio.channels = info.channels;
    // Sizes the buffer for frames times channels interleaved samples, then reads all frames in one
    // call.
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(handle, audio.samples.data(), info.frames);
    sf_close(handle);
    return audio;
}

// Produces a 220 Hz sine whose frequency wobbles by 1% at 5.5 Hz. It is scaled by an envelope
// swinging between 0.1 and 0.9 at 0.3 Hz and by 0.6, plus noise within about ±0.01. For example,
// 0.5 s at 44100 Hz gives llround(22050) = 22050 frames.
Audio vocal(int sampleRate, int channels, double seconds) {
    Audio audio;
    audio.sampleRate = sampleRate;
    audio.channels = channels;
    const auto frames = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    audio.samples.resize(frames * static_cast<std::size_t>(channels));
    // A fixed seed and a linear congruential step make every call with the same arguments return
    // identical samples.
    std::uint32_t noise = 12345;
    double phase = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        // The phase is accumulated per sample instead of computed from t, so the vibrato bends the
        // frequency without phase jumps.
        phase += 2 * M_PI * 220.0 * (1.0 + 0.01 * std::sin(2 * M_PI * 5.5 * t)) / sampleRate;
        noise = noise * 1664525u + 1013904223u;
        // Takes the top 24 bits of the state, scales them to [0, 1), centres them on zero and
        // scales them to ±0.01.
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
        const double envelope = 0.5 + 0.4 * std::sin(2 * M_PI * 0.3 * t);
        for (int c = 0; c < channels; ++c) {
            // Each channel gets the same tone shifted by 0.3 rad times its index, plus the same
            // hiss, so the channels of a stereo signal differ.
            audio.samples[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(envelope * 0.6 * std::sin(phase + c * 0.3) + hiss);
        }
    }
    return audio;
}

// Zero frames gives an empty sample vector, which the input checks rely on.
Audio silence(int sampleRate, int channels, std::size_t frames) {
    Audio audio;
    audio.sampleRate = sampleRate;
    audio.channels = channels;
    audio.samples.assign(frames * static_cast<std::size_t>(channels), 0.0f);
    return audio;
}

// Drops trailing newlines first, so a log ending in '\n' still yields its final message; a log
// without any newline is returned whole.
std::string Outcome::lastLine() const {
    std::string text = log;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t newline = text.find_last_of('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The pipe is created before the fork so both processes hold it: the child writes its standard
// output into it and the parent reads it.
Running startOrrinex(const std::vector<std::string>& arguments, const std::string& logDirectory,
                     const std::map<std::string, std::string>& environment) {
    const std::string logPath = logDirectory + "/host.log";
    int outputPipe[2];
    if (::pipe(outputPipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child == 0) {
        // In the child, host.log is truncated and becomes standard error, the pipe's write end
        // becomes standard output, and standard input reads /dev/null.
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 2);
        ::dup2(outputPipe[1], 1);
        ::close(outputPipe[0]);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // A crashing test plug-in should not leave a core file behind.
        rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::setenv("VARELUNE_VST3_PATH", ORRINEX_TEST_PLUGINS_DIR, 1);
        // These are set after the default plug-in path, so an entry for VARELUNE_VST3_PATH in
        // environment replaces that default.
        for (const auto& [key, value] : environment) ::setenv(key.c_str(), value.c_str(), 1);
        // execv needs mutable char* strings, so the binary path and a copy of each argument stay
        // alive in this frame. argv[0] is the binary path and the list ends with nullptr.
        std::vector<char*> argv;
        std::string binary = ORRINEX_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(outputPipe[1]);
    // The parent closes its copy of the write end so that reading reaches end-of-file once the
    // child exits. The caller owns the read end and must pass the result to finishOrrinex, which
    // closes it and reaps the child.
    return Running{child, outputPipe[0], logPath};
}

// Reads to end-of-file before waiting, so a child writing more than the pipe holds is never
// blocked against a parent stuck in waitpid.
Outcome finishOrrinex(const Running& running) {
    Outcome outcome;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(running.output, buffer, sizeof buffer)) > 0) outcome.output.append(buffer, static_cast<std::size_t>(n));
    ::close(running.output);
    int status = 0;
    ::waitpid(running.pid, &status, 0);
    const std::string& logPath = running.logPath;
    // Only one of status and signal is taken from the wait status; the other keeps its default of
    // -1 or 0.
    outcome.exited = WIFEXITED(status);
    if (outcome.exited) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    // The log is read only after the child has been reaped, so it holds everything the child wrote
    // to standard error.
    std::ifstream in(logPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    outcome.log = text.str();
    return outcome;
}

Outcome runOrrinex(const std::vector<std::string>& arguments, const std::string& logDirectory,
                   const std::map<std::string, std::string>& environment) {
    return finishOrrinex(startOrrinex(arguments, logDirectory, environment));
}

// The symlink points at the test bundle's .so under the fixed bundle and library names. folder_
// removes the whole tree, link included, when this object is destroyed.
NectarFolder::NectarFolder(const std::string& testBundleName) {
    const fs::path library = folder_.path() + "/Nectar 4.vst3/Contents/x86_64-linux";
    fs::create_directories(library);
    fs::create_symlink(testBundle(testBundleName) + "/Contents/x86_64-linux/" + testBundleName + ".so",
                       library / "Nectar 4.so");
}

std::string testBundle(const std::string& name) { return std::string(ORRINEX_TEST_PLUGINS_DIR) + "/" + name + ".vst3"; }

std::string zamBundle(const std::string& name) { return "/usr/lib/vst3/" + name + ".vst3"; }

// Starts from id, path, an empty classId and the id as the name, then copies each key of extra on
// top, so extra can override any of them.
nlohmann::json slot(const std::string& id, const std::string& bundle, nlohmann::json extra) {
    nlohmann::json value{{"id", id}, {"path", bundle}, {"classId", ""}, {"name", id}};
    for (auto& [key, item] : extra.items()) value[key] = item;
    return value;
}

}  // namespace varelune::host::testing
