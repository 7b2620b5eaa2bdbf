#include "sessions/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <utility>

#include "files/local_file.h"
#include "files/publish.h"
#include "models/ids.h"
#include "models/json.h"
#include "processing/core/parallel.h"
#include "sessions/wav_sections.h"

namespace varelune::sessions {

namespace {

using processing::core::Bytes;

void put_u64(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_u64(const std::array<std::uint8_t, 8>& bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    return value;
}

// How much of a section is read before its pages are handed back to the kernel.
constexpr std::uint64_t READ_PIECE = std::uint64_t{8} << 20;

bool is_magic(std::string_view bytes) { return bytes == MAGIC_LEAD || bytes == MAGIC_HARMONY || bytes == MAGIC_VOCALS; }

// Fills all of `into`; false on a read failure or an early end of the file.
bool read_exact(const files::File& file, std::uint8_t* into, std::size_t size) {
    while (size > 0) {
        const long n = files::read_some(file, into, size);
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact_at(const files::File& file, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const long n = files::read_some_at(file, into, size, offset);
        if (n <= 0) return false;
        into += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool read_u64(const files::File& file, std::uint64_t& out) {
    std::array<std::uint8_t, 8> bytes{};
    if (!read_exact(file, bytes.data(), bytes.size())) return false;
    out = get_u64(bytes);
    return true;
}

// The vocal-track ids of a manifest: each valid and no two equal.
bool valid_track_ids(const std::vector<models::VocalManifest>& vocals) {
    std::set<std::string_view> seen;
    for (const auto& vocal : vocals) {
        if (!models::valid_track_id(vocal.id) || !seen.insert(vocal.id).second) return false;
    }
    return true;
}

enum class Destination : std::uint8_t { New, Replace };

// What the destination holds now, looked at without following a link: nothing (a new file), an
// earlier session (replaced), or something that is refused.
AppResult<Destination> look_at(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Destination::New;
        return io_error();
    }
    if (!S_ISREG(st.st_mode)) return refusal(LINK_MESSAGE);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return io_error();
    const files::File file(fd);
    std::array<std::uint8_t, 8> head{};
    if (!read_exact(file, head.data(), head.size())) return io_error();
    if (!is_magic(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()))) {
        return refusal(FOREIGN_MESSAGE);
    }
    return Destination::Replace;
}

}  // namespace

AppError io_error() { return AppError::io(std::string(OPERATION), std::string(IO_MESSAGE)); }

AppError refusal(std::string_view message) {
    return AppError::invalid_input(std::string(OPERATION), std::string(message));
}

AppResult<void> write_bundle_with_vocals(std::string_view path, const models::Manifest& manifest,
                                         std::span<const std::uint8_t> recording, std::span<const std::uint8_t> render,
                                         std::span<const std::uint8_t> backing,
                                         std::span<const std::span<const std::uint8_t>> harmony_files,
                                         std::span<const VocalSections> vocals) {
    if (vocals.size() > models::MAX_VOCAL_TRACKS || vocals.size() != manifest.vocals.size() ||
        !valid_track_ids(manifest.vocals)) {
        return refusal(VOCALS_UNSAVED);
    }
    for (std::size_t i = 0; i < vocals.size(); ++i) {
        const bool has_render = manifest.vocals[i].render.has_value();
        if (vocals[i].recording.empty() || vocals[i].render.empty() == has_render) return refusal(VOCALS_UNSAVED);
    }
    if (harmony_files.size() != manifest.harmony_files.size() || !models::valid_file_ids(manifest.harmony_files) ||
        std::any_of(harmony_files.begin(), harmony_files.end(), [](const auto& file) { return file.empty(); })) {
        return refusal(HARMONY_UNSAVED);
    }
    static constexpr std::array<std::string_view, 1> EXTENSION = {"vlsession"};
    if (!files::acceptable_destination(path, EXTENSION)) return refusal(NAME_MESSAGE);

    std::string manifest_text;
    try {
        manifest_text = models::to_compact_json(manifest);
    } catch (const std::exception&) {
        return io_error();
    }
    std::vector<std::span<const std::uint8_t>> sections;
    sections.reserve(4 + harmony_files.size() + 2 * vocals.size());
    sections.emplace_back(reinterpret_cast<const std::uint8_t*>(manifest_text.data()), manifest_text.size());
    sections.push_back(recording);
    sections.push_back(render);
    sections.push_back(backing);
    sections.insert(sections.end(), harmony_files.begin(), harmony_files.end());
    for (const auto& vocal : vocals) {
        sections.push_back(vocal.recording);
        sections.push_back(vocal.render);
    }
    if (manifest_text.size() > MANIFEST_LIMIT ||
        std::any_of(sections.begin() + 1, sections.end(), [](const auto& s) { return s.size() > SECTION_LIMIT; })) {
        return refusal(SIZE_MESSAGE);
    }

    const std::string destination(path);
    auto where = look_at(destination);
    if (!where.ok()) return std::move(where).error();
    const auto [folder, name] = files::split_path(destination);
    if (folder.empty()) return refusal(FOLDER_MESSAGE);

    auto temp = files::PendingFile::create(folder, files::Access::User);
    if (!temp) return io_error();
    const std::string_view magic = !vocals.empty()          ? MAGIC_VOCALS
                                   : !harmony_files.empty() ? MAGIC_HARMONY
                                                            : MAGIC_LEAD;
    Bytes header(magic.begin(), magic.end());
    if (magic != MAGIC_LEAD) put_u64(header, sections.size());
    for (const auto& section : sections) put_u64(header, section.size());
    if (!temp->write(header)) return io_error();
    for (const auto& section : sections) {
        if (!temp->write(section)) return io_error();
    }
    if (!temp->flush()) return io_error();
    const auto mode = *where == Destination::New ? files::Publish::New : files::Publish::Replace;
    if (!temp->publish(name, mode)) return io_error();
    return {};
}

AppResult<Bundle> read_container(std::string_view path, const processing::core::Parallel& parallel) {
    auto opened = files::open_for_reading(std::string(path));
    if (!opened) return io_error();
    const files::File& file = *opened;
    const auto info = files::describe(file);
    if (!info) return io_error();
    if (!S_ISREG(info->st_mode) || static_cast<std::uint64_t>(info->st_size) > MAX_FILE) return refusal(NOT_SESSION);
    const auto file_size = static_cast<std::uint64_t>(info->st_size);

    Bundle bundle;
    std::array<std::uint8_t, 8> head{};
    if (!read_exact(file, head.data(), head.size())) return io_error();
    bundle.magic.assign(reinterpret_cast<const char*>(head.data()), head.size());
    std::uint64_t count = 4;
    std::uint64_t header_size = 8 + 8 * count;
    if (bundle.magic == MAGIC_HARMONY || bundle.magic == MAGIC_VOCALS) {
        if (!read_u64(file, count)) return io_error();
        if (count < MIN_SECTIONS || count > MAX_SECTIONS) return refusal(DAMAGED);
        header_size = 16 + 8 * count;
    } else if (bundle.magic != MAGIC_LEAD) {
        return refusal(UNKNOWN_VERSION);
    }

    std::vector<std::uint64_t> lengths;
    std::uint64_t total = header_size;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t length = 0;
        if (!read_u64(file, length)) return io_error();
        if (length > (i == 0 ? MANIFEST_LIMIT : SECTION_LIMIT)) return refusal(TOO_LARGE);
        lengths.push_back(length);
        total += length;
    }
    if (total != file_size) return refusal(DAMAGED);

    // Every buffer is allocated at its exact size only now that the lengths add up to the file,
    // and the manifest is read and checked before any other section: a damaged one costs only
    // its own few bytes, however large the sections it announces.
    // Each piece read is dropped from the kernel's cache at once: nothing reads it there again,
    // and the pages it frees are the ones the next pieces' buffers are made of. Fresh memory is
    // slow to touch on a virtual machine (the host fills it in on first use), while pages the
    // cache gives back are ready; with the cache kept, the open needed the file's size twice
    // over, and huge pages (which freed cache pages seldom make up) made it worse.
    const auto read_section = [&](std::size_t index, std::uint64_t offset) -> bool {
        Bytes& section = bundle.sections[index];
        try {
            section.resize(lengths[index]);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Pieces end at multiples of their size in the file, so that the cache's pages (which may
        // be larger than 4 KiB) lie wholly inside one piece and are let go with it.
        const std::uint64_t end = offset + section.size();
        for (std::uint64_t at = offset; at < end;) {
            const std::uint64_t next = std::min(end, (at / READ_PIECE + 1) * READ_PIECE);
            const auto size = static_cast<std::size_t>(next - at);
            if (!read_exact_at(file, section.data() + (at - offset), size, at)) return false;
            (void)::posix_fadvise(file.fd(), static_cast<off_t>(at), static_cast<off_t>(size), POSIX_FADV_DONTNEED);
            at = next;
        }
        return true;
    };
    bundle.sections.resize(lengths.size());
    if (!read_section(0, header_size)) return io_error();

    auto manifest = models::read_json_bytes<models::Manifest>(bundle.sections[0]);
    if (!manifest.ok()) return refusal(MANIFEST_DAMAGED);
    bundle.manifest = std::move(*manifest);
    // The text has served its purpose; the decoded recordings will need the room.
    bundle.sections[0] = Bytes();

    const auto& m = bundle.manifest;
    if (m.version != 1) return refusal(NEWER_VERSION);
    if (m.vocals.size() > models::MAX_VOCAL_TRACKS || (!m.vocals.empty() && bundle.magic != MAGIC_VOCALS) ||
        !valid_track_ids(m.vocals)) {
        return refusal(VOCALS_INVALID);
    }
    const std::size_t harmony = m.harmony_files.size();
    if (count != 4 + harmony + 2 * m.vocals.size() || !models::valid_file_ids(m.harmony_files) ||
        // Only reached once the count holds, so every harmony section has a length.
        std::any_of(lengths.begin() + 4, lengths.begin() + 4 + static_cast<std::ptrdiff_t>(harmony),
                    [](std::uint64_t length) { return length == 0; })) {
        return refusal(HARMONY_DAMAGED);
    }

    std::vector<std::uint64_t> offsets(lengths.size(), header_size);
    for (std::size_t i = 1; i < lengths.size(); ++i) offsets[i] = offsets[i - 1] + lengths[i - 1];
    // Each recording and render must be the WAV the manifest describes before a byte of the
    // sections is held: their lengths alone would have the reader allocate them.
    const ReadAt read_at = [&](std::uint8_t* into, std::size_t size, std::uint64_t offset) {
        return read_exact_at(file, into, size, offset);
    };
    if (auto wavs = check_wav_sections(read_at, m, lengths, offsets); !wavs.ok()) return std::move(wavs).error();

    // The other sections are read side by side, each at its own place in the file; any failure
    // is the one I/O error, as reading them one after the other would give.
    std::atomic<bool> failed = false;
    processing::core::run_pieces(parallel, lengths.size() - 1, [&](std::size_t piece) {
        if (!read_section(piece + 1, offsets[piece + 1])) failed = true;
    });
    if (failed) return io_error();
    return bundle;
}

}  // namespace varelune::sessions
