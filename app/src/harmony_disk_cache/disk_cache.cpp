/*
 * Stores finished voices as directories under the cache folder. Each directory holds the audio
 * file and a small JSON entry with the key, the audio's SHA-256 and its section count. identity
 * builds the key from a sorted JSON text of the inputs and the renderer fingerprint. read checks
 * the sizes, the entry, the key and the checksum before it answers, then touches the entry's
 * modification time. write replaces damaged paths, places the audio before the entry and then
 * calls trim, which removes entries oldest entry time first; callers hold store_mutex around read
 * and write, and nothing in here locks.
 */
#include "harmony_disk_cache/disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "files/publish.h"
#include "harmony_disk_cache/renderer.h"
#include "models/json_text.h"
#include "models/json_write.h"
#include "processing/codec/decode.h"
#include "processing/core/large_buffer.h"

namespace varelune::harmony_disk_cache {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view AUDIO = "audio.wav";
constexpr std::string_view ENTRY = "entry.json";

// The contents of entry.json, where `checksum` is the digest of the audio file's bytes.
struct Entry {
    std::string key;
    std::string checksum;
    std::uint64_t sections = 0;
};

// Gives two lower-case hex digits per byte, high nibble first, so byte 0xa5 becomes "a5" and a
// 32-byte SHA-256 gives the 64 characters that is_key_name expects.
std::string hex(const unsigned char* data, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(DIGITS[data[i] >> 4]);
        out.push_back(DIGITS[data[i] & 0x0f]);
    }
    return out;
}

// The whole of a regular file of at most `cap` bytes. Anything else is no entry: a FIFO or a
// device is never waited on (the open does not block, and only a regular file is read), and a
// file over the cap, or one that grew past it meanwhile, is not read beyond it.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& path, std::uint64_t cap) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::vector<std::uint8_t> bytes;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= cap;
    // One byte more than announced, so that the end of the file is seen without growing; a voice
    // is tens of megabytes, asked of the kernel in large pages where it offers them.
    if (ok) {
        processing::core::reserve_large(bytes, static_cast<std::size_t>(info.st_size) + 1);
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    }
    std::size_t done = 0;
    // Take cap 100 and a 100-byte file: the buffer is 101 bytes, the reads fill 100 and the next
    // read returns 0, so done stays 100 and the bytes are kept. Had the file grown to 101 bytes,
    // the buffer would fill, done would be 101, which is over the cap, and the read fails.
    while (ok) {
        if (done == bytes.size()) {
            if (done > cap) {  // it grew past the cap meanwhile
                ok = false;
                break;
            }
            // Growth below the cap goes in 64 KiB steps and never past cap + 1 bytes; that one
            // extra byte is what shows an overflow on the next pass.
            bytes.resize(std::min<std::uint64_t>(bytes.size() + 65536, cap + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        // A read interrupted by a signal is retried, any other error makes the whole read a miss,
        // and a zero return is the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok || done > cap) return std::nullopt;
    // Drops the spare byte, so the result is exactly what was read.
    bytes.resize(done);
    return bytes;
}

std::optional<Entry> parse_entry(std::span<const std::uint8_t> bytes) {
    // Parsed without exceptions: malformed text gives a discarded value, and so a miss, rather
    // than a throw.
    const auto tree = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (tree.is_discarded()) return std::nullopt;
    const nlohmann::json* key = nullptr;
    const nlohmann::json* checksum = nullptr;
    const nlohmann::json* sections = nullptr;
    if (tree.is_object()) {
        const auto k = tree.find("key");
        const auto c = tree.find("checksum");
        const auto s = tree.find("sections");
        if (k == tree.end() || c == tree.end() || s == tree.end()) return std::nullopt;
        key = &*k;
        checksum = &*c;
        sections = &*s;
    } else if (tree.is_array() && tree.size() == 3) {
        key = &tree[0];
        checksum = &tree[1];
        sections = &tree[2];
    } else {
        return std::nullopt;
    }
    // A negative or fractional section count, or a key or checksum that is not a string, makes the
    // entry a miss.
    if (!key->is_string() || !checksum->is_string() || !sections->is_number_unsigned()) return std::nullopt;
    return Entry{key->get<std::string>(), checksum->get<std::string>(), sections->get<std::uint64_t>()};
}

// Written by hand in the fixed order key, checksum, sections, with both strings escaped by
// append_json_string.
std::string entry_json(const Entry& entry) {
    std::string out = "{\"key\":";
    models::append_json_string(out, entry.key);
    out += ",\"checksum\":";
    models::append_json_string(out, entry.checksum);
    out += ",\"sections\":";
    models::append_u64(out, entry.sections);
    out.push_back('}');
    return out;
}

std::string failure(std::string_view what, const fs::path& path, int error) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// The cache's own files are private to the user, and written whole or not at all.
models::Result<void, std::string> place(const fs::path& dir, std::string_view name, std::span<const std::uint8_t> bytes) {
    return files::replace_file(dir / name, bytes, files::Access::Private);
}

// Whether `path` is absent or, not following a link, of `kind` (S_IFDIR, S_IFREG).
bool is_kind(const fs::path& path, mode_t kind) {
    struct stat info {};
    // Uses lstat, so a symbolic link never matches a directory or a regular file. A missing path
    // counts as fitting, while any other stat error does not.
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    return (info.st_mode & S_IFMT) == kind;
}

// Upper-case digits pass too, although digest only produces lower-case ones; anything else in the
// folder is never counted or removed by trim.
bool is_key_name(const std::string& name) {
    return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

std::string stats_json(const HarmonyRenderStats& stats) { return models::to_compact_json(stats); }

std::string digest(std::span<const std::uint8_t> bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A single-shot SHA-256 of the whole span; `size` comes back as 32, which gives 64 hex
    // characters.
    EVP_Digest(bytes.data(), bytes.size(), out, &size, EVP_sha256(), nullptr);
    return hex(out, size);
}

std::string digest(std::string_view text) {
    return digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

const std::string& renderer() {
    // A function-local static, so the texts are hashed once, on first use, and concurrent first
    // calls wait for that same result.
    static const std::string fingerprint = [] {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
        // Hashes the embedded texts in their fixed order, then the processor name. A change to any
        // of them changes every key and turns all older entries into misses.
        for (std::string_view text : renderer_texts()) EVP_DigestUpdate(context, text.data(), text.size());
        EVP_DigestUpdate(context, RENDERER_PROCESSOR.data(), RENDERER_PROCESSOR.size());
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(context, out, &size);
        EVP_MD_CTX_free(context);
        return hex(out, size);
    }();
    return fingerprint;
}

std::string identity_text(const processing::core::AudioAsset& recording, const models::PitchAnalysis& analysis,
                          const models::HarmonyRequest& request, bool rvc_input, std::string_view source) {
    // These ids name the stored records rather than their content, so they are dropped: the same
    // analysis or request under a new id gives the same key.
    nlohmann::json analysis_tree = models::to_json_tree(analysis);
    analysis_tree.erase("analysisId");
    analysis_tree.erase("assetId");
    nlohmann::json voice = models::to_json_tree(request);
    voice.erase("analysisId");
    nlohmann::json id = nlohmann::json::object();  // keys held sorted, at every depth
    id["analysis"] = std::move(analysis_tree);
    id["channels"] = static_cast<std::uint64_t>(recording.metadata.channels);
    // Counts whatever samples_of returns for the decoded recording.
    id["frames"] = static_cast<std::uint64_t>(processing::codec::samples_of(recording).size());
    id["renderer"] = renderer();
    id["rvcInput"] = rvc_input;
    id["sampleRate"] = static_cast<std::uint64_t>(recording.metadata.sample_rate_hz);
    id["source"] = std::string(source);
    // Raising this number changes every key, so all existing entries stop matching.
    id["version"] = static_cast<std::uint64_t>(1);
    id["voice"] = std::move(voice);
    return models::tree_text(id);
}

Identity identity(const processing::core::AudioAsset& recording, const models::PitchAnalysis& analysis,
                  const models::HarmonyRequest& request, bool rvc_input) {
    // Hashes the recording's raw file bytes on every call. That digest enters the identity text as
    // `source`, so any changed byte of the recording gives a different key.
    std::string source = digest(recording.bytes);
    std::string key = digest(identity_text(recording, analysis, request, rvc_input, source));
    return Identity{std::move(key), std::move(source)};
}

std::optional<fs::path> folder(const platform::UserFolders& folders) {
    // Without a user cache folder there is no path, and callers run without the disk cache.
    if (!folders.cache) return std::nullopt;
    return *folders.cache / FOLDER_NAME;
}

std::mutex& store_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<Hit> read(const fs::path& folder, const Identity& id) {
    const fs::path dir = folder / id.key;
    struct stat audio_info {};
    // stat follows links and only the size is checked here; read_whole later refuses anything that
    // is not a regular file.
    if (::stat((dir / AUDIO).c_str(), &audio_info) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(audio_info.st_size);
    if (size < MIN_AUDIO_BYTES || size > MAX_AUDIO_BYTES) return std::nullopt;
    const auto entry_bytes = read_whole(dir / ENTRY, MAX_ENTRY_BYTES);
    if (!entry_bytes) return std::nullopt;
    const auto entry = parse_entry(*entry_bytes);
    // The entry must name this very key, so an entry directory copied or renamed under another key
    // misses.
    if (!entry || entry->key != id.key) return std::nullopt;
    // No more than the size just checked: a file swapped or grown since is a miss, not a read of
    // whatever it has become.
    auto audio = read_whole(dir / AUDIO, size);
    // The checksum ties the audio to its entry: audio written without a matching entry, or changed
    // since, misses.
    if (!audio || digest(*audio) != entry->checksum) return std::nullopt;
    // Non-blocking: had a FIFO taken the entry's place since it was read, this would wait for it.
    const int fd = ::open((dir / ENTRY).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // Setting the entry's times to now records the last use that trim sorts by; if the open fails,
    // the entry only keeps its older age.
    if (fd >= 0) {
        (void)::futimens(fd, nullptr);
        ::close(fd);
    }
    // A hit reports every section as reused, no seconds processed, and the recording's digest as
    // the source key.
    return Hit{std::move(*audio), HarmonyRenderStats{entry->sections, entry->sections, 0.0, id.source, true}};
}

models::Result<void, std::string> write(const fs::path& folder, const Identity& id,
                                        std::span<const std::uint8_t> bytes, std::uint64_t sections) {
    std::error_code error;
    // Unlike read, write reports file-system failures, starting with the folder itself.
    fs::create_directories(folder, error);
    if (error) return "could not create " + folder.string() + ": " + error.message();
    const fs::path dir = folder / id.key;
    // A damaged entry (a file, link or FIFO where a directory or a file belongs) was a miss, and
    // is replaced here rather than left to fail every later write.
    if (!is_kind(dir, S_IFDIR)) fs::remove_all(dir, error);
    // An existing directory is reused; the new directory's mode is subject to the process umask.
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return failure("could not create", dir, errno);
    for (std::string_view name : {AUDIO, ENTRY}) {
        if (!is_kind(dir / name, S_IFREG)) fs::remove_all(dir / name, error);
    }
    const Entry entry{id.key, digest(bytes), sections};
    // The audio goes first. If the process stops between the two files, either there is no entry
    // or the old entry's checksum no longer matches the new audio, and read misses.
    if (auto audio = place(dir, AUDIO, bytes); !audio.ok()) return audio;
    const std::string text = entry_json(entry);
    if (auto placed = place(dir, ENTRY, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !placed.ok()) {
        return placed;
    }
    // The new entry is passed as `keep`, so a trim never removes what was just written.
    trim(folder, dir);
    return {};
}

void trim(const fs::path& folder, const fs::path& keep) {
    struct Candidate {
        fs::path path;
        struct timespec used;
        std::uint64_t size;
    };
    std::vector<Candidate> candidates;
    std::error_code error;
    // An unreadable folder, or a failing step of the listing, leaves everything in place.
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!is_key_name(name)) continue;
        struct stat own {};
        struct stat audio {};
        struct stat entry {};
        // Only real directories holding both files are candidates; damaged ones neither count
        // toward the limits nor get removed here.
        if (::lstat(path.c_str(), &own) != 0 || !S_ISDIR(own.st_mode)) continue;
        if (::stat((path / AUDIO).c_str(), &audio) != 0 || ::stat((path / ENTRY).c_str(), &entry) != 0) continue;
        // Last use is the entry's modification time, which read refreshes; size counts the audio
        // file alone.
        candidates.push_back({path, entry.st_mtim, static_cast<std::uint64_t>(audio.st_size)});
    }
    // Oldest use first; the sort is stable, so equal times keep the order of the listing.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
        return a.used.tv_nsec < b.used.tv_nsec;
    });
    std::size_t count = candidates.size();
    std::uint64_t total = 0;
    for (const auto& c : candidates) total += c.size;
    // With 26 entries under 1 GiB, the two oldest entries other than `keep` are removed. A removal
    // that fails leaves the count and total unchanged, so the loop moves on and removes a later
    // entry instead.
    for (const auto& c : candidates) {
        if (count <= MAX_ENTRIES && total <= MAX_TOTAL_BYTES) break;
        if (c.path == keep) continue;
        std::error_code removed;
        fs::remove_all(c.path, removed);
        if (removed) continue;
        --count;
        total -= c.size;
    }
}

}  // namespace varelune::harmony_disk_cache
