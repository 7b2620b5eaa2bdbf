/*
 * Tests the on-disk cache of rendered harmony audio. Each entry is a folder named by the
 * identity's 64-character key, holding entry.json (key, audio checksum, section count) and
 * audio.wav. write stores an entry; read returns the bytes with hit stats and renews entry.json's
 * time as the last use, and trim drops entries by that time. Damaged or hostile entries must be
 * quiet misses that remove nothing, never block and read little, and the next write replaces them.
 * Other tests cover the folder under the cache home, file modes, and what the identity key and
 * renderer fingerprint include.
 */
#include "harmony_disk_cache/disk_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "harmony_disk_cache/renderer.h"
#include "shell/user_folders.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace {

using namespace varelune;
using namespace varelune::harmony_disk_cache;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes audio_bytes(std::size_t size, std::uint8_t fill = 7) { return Bytes(size, fill); }

// The key is 64 copies of c and the source 64 'f's, so each letter gives its own entry folder.
Identity id_of(char c) { return Identity{std::string(64, c), std::string(64, 'f')}; }

// Sets both the access and modification times of entry.json to the given epoch seconds; the tests
// use this time as the entry's last use.
void set_used(const fs::path& entry_dir, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (entry_dir / "entry.json").c_str(), times, 0), 0);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(DiskCache, WritesAndReadsBackAVoice) {
    TempDir dir;
    const auto folder = dir.path / "varelune" / "native-harmonies-v1";
    const auto id = id_of('a');
    const Bytes bytes = audio_bytes(1000);
    // Sections is 7, and entry.json must hold exactly key, checksum of the audio and sections, in
    // that order.
    ASSERT_TRUE(write(folder, id, bytes, 7).ok());
    EXPECT_EQ(read_text(folder / id.key / "entry.json"),
              "{\"key\":\"" + id.key + "\",\"checksum\":\"" + digest(bytes) + "\",\"sections\":7}");
    set_used(folder / id.key, 1000);
    const auto hit = read(folder, id);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->bytes, bytes);
    // A hit counts all 7 stored sections as reused, with 0.0 seconds processed.
    EXPECT_EQ(hit->stats, (HarmonyRenderStats{7, 7, 0.0, id.source, true}));
    EXPECT_EQ(stats_json(hit->stats), "{\"sections\":7,\"reusedSections\":7,\"processedSeconds\":0.0,\"sourceKey\":\"" +
                                          id.source + "\",\"cacheHit\":true}");
    struct stat info {};
    ASSERT_EQ(::stat((folder / id.key / "entry.json").c_str(), &info), 0);
    // set_used put the time at 1000 before the read, so a later time shows the hit renewed it.
    EXPECT_GT(info.st_mtim.tv_sec, 1000);  // a hit is the entry's last use
}

// Each case starts from a removed entry, writes it and then damages it. 44 bytes of audio still
// hit while 43 miss. The sparse case grows the audio to 524,288,001 bytes, which is 500 ×
// 1,048,576 + 1. A positional array entry is accepted, but negative sections are not, and a stray
// temporary file does not spoil a hit.
TEST(DiskCache, EveryDamageIsASilentMiss) {
    TempDir dir;
    const auto folder = dir.path;
    const auto id = id_of('b');
    const auto entry = folder / id.key;
    struct Case {
        std::string name;
        std::function<void()> damage;
        bool hit;
    };
    const std::vector<Case> cases = {
        {"44 bytes", [&] { ASSERT_TRUE(write(folder, id, audio_bytes(44), 1).ok()); }, true},
        {"43 bytes", [&] { ASSERT_TRUE(write(folder, id, audio_bytes(43), 1).ok()); }, false},
        {"over 500 MiB (sparse)",
         [&] {
             ASSERT_TRUE(write(folder, id, audio_bytes(44), 1).ok());
             ASSERT_EQ(::truncate((entry / "audio.wav").c_str(), 524'288'001), 0);
         },
         false},
        {"garbage entry", [&] {
             ASSERT_TRUE(write(folder, id, audio_bytes(100), 1).ok());
             write_text(entry / "entry.json", "{not json");
         }, false},
        {"entry of another key", [&] {
             ASSERT_TRUE(write(folder, id, audio_bytes(100), 1).ok());
             write_text(entry / "entry.json", "{\"key\":\"" + std::string(64, 'c') + "\",\"checksum\":\"" +
                                                  digest(audio_bytes(100)) + "\",\"sections\":1}");
         }, false},
        {"audio changed after its entry", [&] {
             ASSERT_TRUE(write(folder, id, audio_bytes(100), 1).ok());
             write_text(entry / "audio.wav", std::string(100, 'x'));
         }, false},
        {"positional entry with extra keys ignored", [&] {
             ASSERT_TRUE(write(folder, id, audio_bytes(100), 1).ok());
             write_text(entry / "entry.json", "[\"" + id.key + "\",\"" + digest(audio_bytes(100)) + "\",3]");
         }, true},
        {"negative sections", [&] {
             ASSERT_TRUE(write(folder, id, audio_bytes(100), 1).ok());
             write_text(entry / "entry.json", "[\"" + id.key + "\",\"" + digest(audio_bytes(100)) + "\",-3]");
         }, false},
        {"no audio", [&] {
             ASSERT_TRUE(write(folder, id, audio_bytes(100), 1).ok());
             fs::remove(entry / "audio.wav");
         }, false},
        {"a temporary left over", [&] {
             ASSERT_TRUE(write(folder, id, audio_bytes(100), 1).ok());
             write_text(entry / ".tmpABC123", "half");
         }, true},
    };
    for (const auto& c : cases) {
        fs::remove_all(entry);
        c.damage();
        EXPECT_EQ(read(folder, id).has_value(), c.hit) << c.name;
        EXPECT_TRUE(fs::exists(entry)) << c.name;  // a miss removes nothing
    }
}

// ru_maxrss is the peak resident size in kilobytes; being a peak, it never falls, so a difference
// measures growth during the loop.
long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Hostile entries: a FIFO, a huge or misplaced file, a folder where a file belongs. Each is a miss
// that neither waits nor reads more than an entry can be, and the next write replaces it.
TEST(DiskCache, AHostileEntryIsAMissAndTheNextWriteReplacesIt) {
    TempDir dir;
    const auto folder = dir.path;
    const auto id = id_of('f');
    const auto entry = folder / id.key;
    const Bytes good = audio_bytes(100, 1);
    const Bytes fresh = audio_bytes(120, 2);
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    // then is captured by value because the std::function passed in is a temporary that dies once
    // the case array is built; folder, id and good outlive the loop and are taken by reference.
    const auto written_then = [&](const std::function<void()>& then) {
        return [&, then] {
            ASSERT_TRUE(write(folder, id, good, 1).ok());
            then();
        };
    };
    const Case cases[] = {
        {"entry.json is a FIFO", written_then([&] {
             fs::remove(entry / "entry.json");
             ASSERT_EQ(::mkfifo((entry / "entry.json").c_str(), 0600), 0);
         })},
        {"entry.json of 100 MiB", written_then([&] {
             // 100 << 20 = 104,857,600 bytes, made by truncate without writing data.
             ASSERT_EQ(::truncate((entry / "entry.json").c_str(), 100 << 20), 0);
         })},
        {"entry.json is a folder", written_then([&] {
             fs::remove(entry / "entry.json");
             fs::create_directory(entry / "entry.json");
         })},
        {"audio.wav is a folder", written_then([&] {
             fs::remove(entry / "audio.wav");
             fs::create_directories(entry / "audio.wav" / "inside");
         })},
        {"audio.wav is a FIFO", written_then([&] {
             fs::remove(entry / "audio.wav");
             ASSERT_EQ(::mkfifo((entry / "audio.wav").c_str(), 0600), 0);
         })},
        {"the entry is a file", [&] { write_text(entry, "not a folder"); }},
    };
    const long before = peak_kib();
    for (const auto& c : cases) {
        fs::remove_all(entry);
        c.damage();
        // The read runs on another thread, so a read that blocks on a FIFO shows up as a timeout
        // instead of hanging the test.
        auto pending = std::async(std::launch::async, [&] { return read(folder, id).has_value(); });
        if (pending.wait_for(varelune::test::NEVER_LIMIT) != std::future_status::ready) {
            ADD_FAILURE() << c.name << ": the read waits";
            // Lets the waiting open go on: a writer end that closes at once.
            ::close(::open((entry / "entry.json").c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_FALSE(pending.get()) << c.name;
        // A growth of 32 × 1024 KiB is far below the 100 MiB entry.json, so a read that loaded
        // that file would fail this check.
        EXPECT_LT(peak_kib() - before, 32 * 1024) << c.name;
        // Writing over each hostile entry must succeed, and the following read must return the new
        // bytes.
        const auto rewritten = write(folder, id, fresh, 2);
        EXPECT_TRUE(rewritten.ok()) << c.name << ": " << (rewritten.ok() ? "" : rewritten.error());
        const auto hit = read(folder, id);
        ASSERT_TRUE(hit.has_value()) << c.name;
        EXPECT_EQ(hit->bytes, fresh) << c.name;
    }
}

// 24 entries are used at times 1000 to 1023, then ids[0] is moved to 5000. Writing newest drops
// ids[1], now the oldest at 1001, together with its temporary, while a folder whose name is not a
// key stays.
TEST(DiskCache, TrimDropsTheOldestEntriesFirst) {
    TempDir dir;
    const auto folder = dir.path;
    const std::string hex = "0123456789abcdef";
    std::vector<Identity> ids;
    for (std::size_t i = 0; i < 24; ++i) {
        ids.push_back(Identity{std::string(63, '0') + hex[i % 16] + "", "s"});
        // The last two key characters are hex[i / 16] and hex[i % 16]; i = 17 gives "...11".
        ids.back().key[62] = hex[i / 16];
        ASSERT_TRUE(write(folder, ids.back(), audio_bytes(100), 1).ok());
        set_used(folder / ids.back().key, 1000 + static_cast<std::int64_t>(i));
    }
    set_used(folder / ids[0].key, 5000);  // the first one was used last
    write_text(folder / ids[1].key / ".tmpQ1w2E3", "left by a kill");  // leaves with its entry
    fs::create_directory(folder / "not-an-entry");
    const Identity newest{std::string(64, 'e'), "s"};
    ASSERT_TRUE(write(folder, newest, audio_bytes(100), 1).ok());
    EXPECT_FALSE(fs::exists(folder / ids[1].key));
    for (std::size_t i : {0u, 2u, 23u}) EXPECT_TRUE(fs::exists(folder / ids[i].key)) << i;
    EXPECT_TRUE(fs::exists(folder / newest.key));
    EXPECT_TRUE(fs::exists(folder / "not-an-entry"));

    // One entry over 1 GiB: every other entry goes, the new one stays.
    const Identity big{std::string(64, 'B'), "s"};
    // The big entry's audio is truncated to 1,073,741,825 bytes, one byte over 1 GiB. trim is then
    // told to keep it, so it alone remains.
    ASSERT_TRUE(write(folder, Identity{std::string(64, 'd'), "s"}, audio_bytes(44), 1).ok());
    fs::create_directory(folder / big.key);
    write_text(folder / big.key / "entry.json", "{}");
    write_text(folder / big.key / "audio.wav", "");
    ASSERT_EQ(::truncate((folder / big.key / "audio.wav").c_str(), 1'073'741'825), 0);
    trim(folder, folder / big.key);
    std::size_t left = 0;
    // Only 64-character names count as entries, so not-an-entry is left out of the count.
    for (const auto& child : fs::directory_iterator(folder)) left += child.path().filename().string().size() == 64;
    EXPECT_EQ(left, 1u);
    EXPECT_TRUE(fs::exists(folder / big.key));
}

TEST(DiskCache, AFolderThatIsAFileFailsTheWrite) {
    TempDir dir;
    const auto folder = dir.path / "native-harmonies-v1";
    write_text(folder, "in the way");
    // A file sits where the cache folder belongs, so the write fails with a non-empty message and
    // the read misses.
    const auto written = write(folder, id_of('c'), audio_bytes(100), 1);
    ASSERT_FALSE(written.ok());
    EXPECT_FALSE(written.error().empty());
    EXPECT_FALSE(read(folder, id_of('c')).has_value());
}

TEST(DiskCache, FolderFollowsTheCacheHome) {
    struct Case {
        const char* cache_home;
        const char* home;
        std::optional<fs::path> folder;
    };
    const Case cases[] = {
        {"/x/cache", "/home/someone", fs::path("/x/cache/varelune/native-harmonies-v1")},
        {"relative", "/home/someone", fs::path("/home/someone/.cache/varelune/native-harmonies-v1")},
        {nullptr, "", std::nullopt},
    };
    for (const auto& c : cases) {
        // The lookup stands in for the environment. An absolute XDG_CACHE_HOME is used as is; a
        // relative one falls back to HOME/.cache; with neither, there is no folder.
        const auto folders = shell::resolve_user_folders([&](const char* name) -> const char* {
            const std::string variable(name);
            return variable == "XDG_CACHE_HOME" ? c.cache_home : variable == "HOME" ? c.home : nullptr;
        });
        EXPECT_EQ(folder(folders), c.folder) << (c.cache_home ? c.cache_home : "unset");
    }
}

TEST(DiskCache, EntriesArePrivateToTheUser) {
    TempDir dir;
    const auto folder = dir.path / "native-harmonies-v1";
    ASSERT_TRUE(write(folder, id_of('p'), audio_bytes(100), 1).ok());
    // Only regular files are checked: each must be owner read and write only.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
    }
}

struct IdentityFixture {
    processing::core::AudioAsset asset;
    models::PitchAnalysis analysis;
    models::HarmonyRequest request;
    // 480 samples at 48,000 Hz is 0.01 seconds, matching the duration in the metadata.
    IdentityFixture() {
        asset.metadata = {"asset-1", "a.wav", models::AudioFormat::Wav, 0.01, 48000, 1, 24};
        asset.samples.assign(480, 0.0f);
        asset.bytes = {1, 2, 3};
        analysis.analysis_id = "analysis-1";
        analysis.asset_id = "asset-1";
        analysis.frames = {{0.0, 220.0, 0.9}, {0.02, std::nullopt, 0.0}};
        analysis.notes = {{"analysis-1-note-0", 0.0, 0.02, 57.0, 57, 0.9}};
        request.analysis_id = "analysis-1";
        request.steps = 2;
    }
    std::string key() const { return identity(asset, analysis, request, false).key; }
};

TEST(DiskCache, IdentityCoversEverythingButTheIds) {
    const IdentityFixture base;
    const std::string key = base.key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(identity(base.asset, base.analysis, base.request, false).source, digest(base.asset.bytes));

    // Renaming every id consistently must leave the key unchanged, while each change listed below
    // must alter it, as must passing true for the last argument.
    IdentityFixture renamed;
    renamed.asset.metadata.asset_id = "asset-9";
    renamed.analysis.asset_id = "asset-9";
    renamed.analysis.analysis_id = "analysis-9";
    renamed.request.analysis_id = "analysis-9";
    EXPECT_EQ(renamed.key(), key);

    const std::vector<std::function<void(IdentityFixture&)>> changes = {
        [](auto& f) { f.request.steps = 3; },
        [](auto& f) { f.request.chords = {{0, 1, 0, {0}}}; },
        [](auto& f) { f.request.chord_notes = {"n"}; },
        [](auto& f) { f.request.hold_notes = {"n"}; },
        [](auto& f) { f.request.settings.correction_amount = 0.5; },
        [](auto& f) { f.analysis.frames[0].frequency_hz = 221.0; },
        [](auto& f) { f.analysis.notes[0].id = "other"; },
        [](auto& f) { f.asset.bytes = {1, 2, 4}; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        IdentityFixture changed;
        changes[i](changed);
        EXPECT_NE(changed.key(), key) << i;
    }
    EXPECT_NE(identity(base.asset, base.analysis, base.request, true).key, key);

    // Keys sorted at every depth, no ids.
    const std::string text = identity_text(base.asset, base.analysis, base.request, false, "src");
    EXPECT_EQ(text.rfind("{\"analysis\":{\"frames\":[{\"confidence\":0.9,\"frequencyHz\":220.0,", 0), 0u) << text;
    // The first "analysis-1" is the start of the note id, so the analysis id itself never appears
    // on its own.
    EXPECT_EQ(text.find("analysis-1"), text.find("analysis-1-note-0"));
    EXPECT_EQ(text.find("asset-1"), std::string::npos);
    EXPECT_NE(text.find(",\"channels\":1,\"frames\":480,\"renderer\":\""), std::string::npos);
    EXPECT_NE(text.find("\"rvcInput\":false,\"sampleRate\":48000,\"source\":\"src\",\"version\":1,\"voice\":{\"chordNotes\":[]"),
              std::string::npos) << text;
}

TEST(DiskCache, RendererFingerprintCoversTheStoredFiles) {
    const auto paths = renderer_paths();
    const auto texts = renderer_texts();
    // The fingerprint is the digest of the stored files' texts concatenated in listed order,
    // followed by "x86_64", so both the contents and the order matter.
    ASSERT_EQ(paths.size(), texts.size());
    std::string all;
    std::vector<std::string> names;
    for (std::string_view path : paths) {
        all += read_text(fs::path(path));
        names.push_back(fs::path(path).filename().string());
    }
    all += "x86_64";
    EXPECT_EQ(renderer(), digest(all));
    // Module order: the models first, the stretcher header and the lock list last.
    EXPECT_NE(std::string(paths.front()).find("/models/"), std::string::npos);
    EXPECT_EQ(names[names.size() - 3], "rubberband-c.h");
    EXPECT_EQ(names[names.size() - 2], "RubberBandStretcher.h");
    EXPECT_EQ(names.back(), "renderer_lock.txt");
    const auto at = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at("analysis.cpp"), at("decode.cpp"));
    EXPECT_LT(at("decode.cpp"), at("voice.cpp"));
    EXPECT_LT(at("voice.cpp"), at("octave.cpp"));
    EXPECT_LT(at("octave.cpp"), at("control_cache.cpp"));
    EXPECT_LT(at("note_gain.cpp"), at("voice_shift.cpp"));
    EXPECT_LT(at("stretcher_driver.cpp"), at("stretcher_cells.cpp"));
    EXPECT_LT(at("stretcher_cells.cpp"), at("fft.cpp"));  // unlisted files last
}

}  // namespace
