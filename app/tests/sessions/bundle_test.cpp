/*
 * Tests the session file writer and reader. Session holds a lead, its render, a backing, harmony
 * files, singers and a manifest. It writes through write_bundle_with_vocals and can also rebuild
 * the expected bytes by hand with assemble, so tests compare the writer's output byte for byte.
 * The same route builds damaged files by editing the manifest, the section bytes or single header
 * fields. Each test runs in its own TempDir. The sparse-file tests announce sections of
 * SECTION_LIMIT bytes and check that peak resident memory stays small, which shows the refusal
 * came before those sections were read.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "models/ids.h"
#include "models/json.h"
#include "session_fixtures.h"
#include "sessions/bundle.h"
#include "sessions/open.h"
#include "temp_dir.h"

using namespace varelune;
using namespace session_fixtures;
namespace fs = std::filesystem;

namespace {

// Expectations are built through the same refusal() the code under test uses, so EXPECT_EQ
// compares whole AppErrors, not just the messages.
AppError session_error(std::string_view message) { return sessions::refusal(message); }

// Sorted so comparisons do not depend on directory order; a full listing also shows any temporary
// or backup file left behind.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A lead with an analysis and a render, no backing, no harmony files, no singers.
struct Session {
    // Lead of 1 s as 16-bit PCM at 8000 Hz; the render matches its rate and length but is 24-bit
    // at another pitch, so its bytes differ from the lead's.
    Bytes lead = wav(1.0);
    Bytes render = wav(1.0, 8000, 1, SF_FORMAT_PCM_24, 233.0);
    // Empty by default, yet still written as a section of length 0.
    Bytes backing;
    std::vector<Bytes> harmony;
    std::vector<std::pair<Bytes, Bytes>> vocals;
    models::Manifest manifest;

    Session() {
        manifest.audio = metadata_of(lead, "lead.wav");
        manifest.analysis = analysis_for(manifest.audio);
        manifest.render = render_for(manifest.audio);
        // Nested keys out of alphabetical order, with a null, so the byte-for-byte comparisons
        // cover how to_compact_json lays out the ui tree.
        manifest.ui = nlohmann::json::parse(R"({"z":{"y":1,"x":[2,{"b":true,"a":null}]},"a":"first"})");
    }

    // The id and the bytes are pushed together, so the i-th id in the manifest names the i-th
    // harmony section.
    void add_harmony(const std::string& id, Bytes bytes) {
        manifest.harmony_files.push_back(id);
        harmony.push_back(std::move(bytes));
    }
    void add_vocal(const std::string& id, bool with_render) {
        // Each singer is 0.5 s of stereo at 16 kHz; without a render the render bytes stay empty
        // and both manifest optionals stay unset.
        Bytes rec = wav(0.5, 16000, 2);
        models::VocalManifest v{id, metadata_of(rec, id + ".wav"), std::nullopt, std::nullopt};
        Bytes rend;
        if (with_render) {
            // Note ends at 0.4 s, inside the singer's 0.5 s recording.
            v.analysis = analysis_for(v.audio, 0.4);
            v.render = render_for(v.audio);
            rend = wav(0.5, 16000, 2, SF_FORMAT_PCM_24);
        }
        manifest.vocals.push_back(v);
        vocals.emplace_back(std::move(rec), std::move(rend));
    }

    AppResult<void> write(const std::string& path) const {
        // Spans view the stored vectors; they are only used during the call below.
        std::vector<std::span<const std::uint8_t>> h(harmony.begin(), harmony.end());
        std::vector<sessions::VocalSections> v;
        for (const auto& [rec, rend] : vocals) v.push_back({rec, rend});
        return sessions::write_bundle_with_vocals(path, manifest, lead, render, backing, h, v);
    }

    // The file as the writer would lay it out, from any manifest text.
    Bytes assembled(const std::string& magic, const std::string& manifest_text) const {
        // Section order after the manifest: lead, render, backing, harmony files in manifest
        // order, then each singer's recording followed by its render.
        std::vector<Bytes> rest = {lead, render, backing};
        rest.insert(rest.end(), harmony.begin(), harmony.end());
        for (const auto& [rec, rend] : vocals) {
            rest.push_back(rec);
            rest.push_back(rend);
        }
        return assemble(magic, manifest_text, rest);
    }
    // The manifest text the writer is expected to store.
    Bytes assembled(const std::string& magic) const { return assembled(magic, models::to_compact_json(manifest)); }
};

class SessionFile : public ::testing::Test {
protected:
    // A fresh temporary folder per test; at() gives an absolute path inside it.
    TempDir dir;
    std::string at(const std::string& name) const { return (dir.path / name).string(); }
};

TEST_F(SessionFile, TheMagicAndHeaderFollowTheContents) {
    struct Case {
        const char* name;
        std::function<void(Session&)> add;
        std::string magic;
        std::size_t sections;
    };
    // Counts include the manifest. Lead only gives manifest, lead, render and backing = 4. A
    // harmony file adds one (5), a singer adds a recording and a render (6), and both together
    // give 7. The magic is the earliest format that holds the contents.
    const Case cases[] = {
        {"lead only", [](Session&) {}, "VOXSES01", 4},
        {"one harmony file", [](Session& s) { s.add_harmony("lead", wav(0.2)); }, "VOXSES02", 5},
        {"one singer", [](Session& s) { s.add_vocal("singer-1", true); }, "VOXSES03", 6},
        {"harmony and singer", [](Session& s) { s.add_harmony("h1", wav(0.2)); s.add_vocal("Lead", false); }, "VOXSES03", 7},
    };
    // A known umask makes the permission check exact; the old mask is restored after the loop.
    const mode_t before = ::umask(022);
    for (const auto& c : cases) {
        Session s;
        c.add(s);
        const std::string path = at(std::string(c.name) + ".vlsession");
        ASSERT_TRUE(s.write(path).ok()) << c.name;
        const Bytes file = read_file(path);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 8), c.magic) << c.name;
        EXPECT_EQ(file, s.assembled(c.magic)) << c.name;
        // VOXSES01 has no count: 8 bytes of magic plus 4 lengths = 40. Other magics add the count,
        // so 16 + 8 per section; a singer case gives 16 + 48 = 64.
        const std::size_t header = c.magic == "VOXSES01" ? 40 : 16 + 8 * c.sections;
        if (c.magic != "VOXSES01") {
            EXPECT_EQ(u64_at(file, 8), c.sections) << c.name;
        }
        std::uint64_t total = header;
        // The lengths fill the last 8 × sections bytes of the header. For VOXSES01, i = 0 reads
        // offset 40 − 32 = 8, just after the magic. The header plus all lengths must equal the
        // file size, so there is no padding and nothing after the last section.
        for (std::size_t i = 0; i < c.sections; ++i) total += u64_at(file, header - 8 * (c.sections - i));
        EXPECT_EQ(total, file.size()) << c.name;
        // A file the user chose: readable as the umask (022 here) allows.
        EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read | fs::perms::others_read)
            << c.name;
        // After case k (counting from 0) exactly k + 1 files exist, so each write leaves only its
        // destination.
        EXPECT_EQ(names_in(dir.path).size(), 1u + static_cast<std::size_t>(&c - cases)) << c.name;
    }
    ::umask(before);
}

TEST_F(SessionFile, TheWriterRefusesWithoutTouchingTheDestination) {
    // A file with the session extension but RIFF content; it is checked unchanged once every
    // refused write has run.
    const Bytes foreign = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    write_file(at("song.vlsession"), foreign);
    Session good;
    ASSERT_TRUE(good.write(at("old.vlsession")).ok());
    // A link to a real session and a folder with the extension, both destinations the writer must
    // refuse.
    fs::create_symlink(at("old.vlsession"), at("link.vlsession"));
    fs::create_directory(at("folder.vlsession"));

    struct Case {
        const char* name;
        std::function<void(Session&)> change;
        std::string path;
        AppError error;
    };
    const auto name_error = session_error(sessions::NAME_MESSAGE);
    const auto vocals_error = session_error(sessions::VOCALS_UNSAVED);
    const auto harmony_error = session_error(sessions::HARMONY_UNSAVED);
    const auto nothing = [](Session&) {};
    // The first eight cases are refused for the destination alone: relative, backup or
    // bare-extension names, a name holding a NUL, a link or folder, foreign content, and a missing
    // parent folder. The rest are refused for the contents: singer, harmony and size rules. The
    // "cut path" string is 11 bytes long including its NUL, so the name runs on past the NUL.
    const Case cases[] = {
        {"relative path", nothing, "take.vlsession", name_error},
        {"backup name", nothing, at("take.vlsession.bak"), name_error},
        {"only the extension", nothing, at(".vlsession"), name_error},
        {"a cut path", nothing, at("take.vlsession") + std::string("\0.vlsession", 11), name_error},
        {"a link to a session", nothing, at("link.vlsession"), session_error(sessions::LINK_MESSAGE)},
        {"a folder", nothing, at("folder.vlsession"), session_error(sessions::LINK_MESSAGE)},
        {"not a session", nothing, at("song.vlsession"), session_error(sessions::FOREIGN_MESSAGE)},
        {"no such folder", nothing, at("missing/take.vlsession"), sessions::io_error()},
        {"sixteen singers",
         [](Session& s) {
             // Sixteen singers is already more than the writer accepts.
             for (int i = 0; i < 16; ++i) s.add_vocal("singer-" + std::to_string(i), false);
         },
         at("take.vlsession"), vocals_error},
        {"singer named lead", [](Session& s) { s.add_vocal("lead", false); }, at("take.vlsession"), vocals_error},
        {"singer id of 65 bytes", [](Session& s) { s.add_vocal(std::string(65, 'a'), false); }, at("take.vlsession"),
         vocals_error},
        {"two singers of one id",
         [](Session& s) {
             s.add_vocal("twin", false);
             // Two singers with one id.
             s.add_vocal("twin", false);
         },
         at("take.vlsession"), vocals_error},
        {"a singer's render without its record",
         [](Session& s) {
             s.add_vocal("singer", false);
             // Render bytes while the manifest names no analysis or render for that singer.
             s.vocals.back().second = wav(0.5, 16000, 2);
         },
         at("take.vlsession"), vocals_error},
        {"a singer's record without its render",
         [](Session& s) {
             s.add_vocal("singer", true);
             // The manifest names a render, but its bytes are emptied.
             s.vocals.back().second.clear();
         },
         at("take.vlsession"), vocals_error},
        {"nine harmony files",
         [](Session& s) {
             // Nine harmony files is already more than the writer accepts.
             for (int i = 0; i < 9; ++i) s.add_harmony("h" + std::to_string(i), wav(0.1));
         },
         at("take.vlsession"), harmony_error},
        {"an empty harmony file", [](Session& s) { s.add_harmony("h", {}); }, at("take.vlsession"), harmony_error},
        {"a harmony id with a dot", [](Session& s) { s.add_harmony("h.1", wav(0.1)); }, at("take.vlsession"),
         harmony_error},
        {"a section over 128 MiB", [](Session& s) { s.backing.resize(134'217'729); }, at("take.vlsession"),
         session_error(sessions::SIZE_MESSAGE)},
    };
    // Each case starts from a fresh Session, so no change leaks into the next case.
    for (const auto& c : cases) {
        Session s;
        c.change(s);
        auto written = s.write(c.path);
        ASSERT_FALSE(written.ok()) << c.name;
        EXPECT_EQ(written.error(), c.error) << c.name;
    }
    // After every refusal, the foreign file is untouched and only the four prepared entries exist:
    // no take.vlsession and no temporary file.
    EXPECT_EQ(read_file(at("song.vlsession")), foreign);
    EXPECT_EQ(names_in(dir.path),
              (std::vector<std::string>{"folder.vlsession", "link.vlsession", "old.vlsession", "song.vlsession"}));
}

TEST_F(SessionFile, AnUpperCaseExtensionIsAcceptedAndAnEarlierSessionReplaced) {
    Session first;
    // The extension is matched without regard to case.
    ASSERT_TRUE(first.write(at("take.VLSESSION")).ok());
    Session second;
    second.add_harmony("h", wav(0.3));
    ASSERT_TRUE(second.write(at("take.VLSESSION")).ok());
    // The second write fully replaces the first: its bytes match the VOXSES02 layout, and no old
    // copy or backup remains beside it.
    EXPECT_EQ(read_file(at("take.VLSESSION")), second.assembled("VOXSES02"));
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"take.VLSESSION"});
}

TEST_F(SessionFile, TheManifestLimitHoldsBothWays) {
    Session s;
    s.manifest.ui = "";
    // With ui as an empty string, the text has its smallest length; adding n characters inside
    // those quotes makes the text bare + n bytes long. So the first write stores exactly
    // MANIFEST_LIMIT bytes, and the second is one byte over.
    const std::size_t bare = models::to_compact_json(s.manifest).size();
    s.manifest.ui = std::string(sessions::MANIFEST_LIMIT - bare, 'u');
    ASSERT_TRUE(s.write(at("full.vlsession")).ok());
    auto opened = sessions::read_bundle(at("full.vlsession"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(opened->manifest.ui, s.manifest.ui);

    s.manifest.ui = std::string(sessions::MANIFEST_LIMIT - bare + 1, 'u');
    auto refused = s.write(at("over.vlsession"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), session_error(sessions::SIZE_MESSAGE));
    // A refused write creates no file.
    EXPECT_FALSE(fs::exists(at("over.vlsession")));
}

TEST_F(SessionFile, AWriteThatFailsMidwayLeavesNoTemporaryFile) {
    Session s;
    // 1 MiB of backing against a 256 KiB file-size limit, so the write fails partway through.
    s.backing.assign(1 << 20, 7);
    // Past the limit write(2) fails with EFBIG instead of the process being signalled.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the signal handler are restored before any assertion, so a failing check
    // cannot leave them in place for later tests.
    auto written = s.write(at("take.vlsession"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), sessions::io_error());
    // An empty folder: the partial temporary file was removed, and no destination was created.
    EXPECT_TRUE(names_in(dir.path).empty());
}

// Each case damages a good file and must be refused with the reader's sentence.
TEST_F(SessionFile, TheReaderRefusesDamagedFiles) {
    Session s;
    // VOXSES01 with manifest, lead, render and an empty backing; header fields sit at offsets 8
    // (manifest), 16 (lead), 24 (render) and 32 (backing).
    const Bytes good = s.assembled("VOXSES01");
    // with_manifest edits a copy and reassembles it, so every length stays consistent and only the
    // content is wrong. with_text edits the JSON text for damage a Manifest cannot express.
    auto with_manifest = [&](const std::function<void(models::Manifest&)>& edit) {
        Session changed = s;
        edit(changed.manifest);
        return changed.assembled("VOXSES01");
    };
    auto with_text = [&](const std::function<std::string(std::string)>& edit) {
        return s.assembled("VOXSES01", edit(models::to_compact_json(s.manifest)));
    };
    // Throws when `from` is missing, so a change in the manifest's text fails the case instead of
    // quietly testing an undamaged file.
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("no " + from);
        return text.replace(at, from.size(), to);
    };
    const AppError damaged = session_error(sessions::DAMAGED);
    const AppError details = session_error(sessions::MANIFEST_DAMAGED);
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        AppError error;
    };
    // Offset 32 is the backing's length, so its sum no longer matches the file size. Seven bytes
    // cannot hold the magic and give an I/O error rather than a refusal. Offset 8 in a VOXSES01
    // file is the manifest length and 16 the lead's. A VOXSES02 file whose count is four holds no
    // harmony section.
    const Case cases[] = {
        {"a byte cut", [&] { return Bytes(good.begin(), good.end() - 1); }, damaged},
        {"a byte appended", [&] { Bytes b = good; b.push_back(0); return b; }, damaged},
        {"a length promising one more", [&] { Bytes b = good; set_u64(b, 32, u64_at(b, 32) + 1); return b; }, damaged},
        {"an unknown magic", [&] { Bytes b = good; b[7] = '9'; return b; },
         session_error(sessions::UNKNOWN_VERSION)},
        {"seven bytes", [&] { return Bytes(good.begin(), good.begin() + 7); }, sessions::io_error()},
        {"VOXSES02 with four sections",
         [&] { Bytes b = s.assembled("VOXSES02"); set_u64(b, 8, 4); return b; }, damaged},
        {"a manifest over its limit", [&] { Bytes b = good; set_u64(b, 8, sessions::MANIFEST_LIMIT + 1); return b; },
         session_error(sessions::TOO_LARGE)},
        {"a recording over 128 MiB", [&] { Bytes b = good; set_u64(b, 16, sessions::SECTION_LIMIT + 1); return b; },
         session_error(sessions::TOO_LARGE)},
        {"a key given twice", [&] { return with_text([&](std::string t) { return replace(t, "{\"version\":1,", "{\"version\":1,\"version\":1,"); }); },
         details},
        {"version as text", [&] { return with_text([&](std::string t) { return replace(t, "\"version\":1", "\"version\":\"1\""); }); },
         details},
        {"no ui", [&] { return with_text([&](std::string t) {
             // Keeps only the text before the ui key and closes the object, dropping ui and
             // anything after it.
             const auto from = t.find(",\"ui\":");
             return t.substr(0, from) + "}";
         }); },
         details},
        {"trailing text", [&] { return with_text([](std::string t) { return t + "x"; }); }, details},
        {"version 2", [&] { return with_manifest([](models::Manifest& m) { m.version = 2; }); },
         session_error(sessions::NEWER_VERSION)},
        {"a singer in a VOXSES02 file",
         [&] {
             // Singers need VOXSES03; here a VOXSES02 file carries one.
             Session v = s;
             v.add_harmony("h", wav(0.1));
             v.add_vocal("singer", false);
             return v.assembled("VOXSES02");
         },
         session_error(sessions::VOCALS_INVALID)},
        {"a harmony file in a VOXSES01 file",
         [&] {
             Session v = s;
             // The manifest names a harmony file that a VOXSES01 file has no section for.
             v.manifest.harmony_files = {"h"};
             return v.assembled("VOXSES01");
         },
         session_error(sessions::HARMONY_DAMAGED)},
        {"an empty harmony section",
         [&] {
             Session v = s;
             v.add_harmony("h", {});
             return v.assembled("VOXSES02");
         },
         session_error(sessions::HARMONY_DAMAGED)},
        {"a saved duration 0.002 s off",
         [&] { return with_manifest([](models::Manifest& m) { m.audio.duration_seconds += 0.002; }); },
         session_error(sessions::AUDIO_MISMATCH)},
        {"a note ending 0.11 s late",
         [&] { return with_manifest([](models::Manifest& m) { m.analysis->notes[0].end_seconds = 1.11; }); },
         session_error(sessions::NOTES_INVALID)},
        {"a note as long as nothing",
         [&] { return with_manifest([](models::Manifest& m) { m.analysis->notes[0].end_seconds = 0.1; }); },
         session_error(sessions::NOTES_INVALID)},
        {"a note starting before zero",
         [&] { return with_manifest([](models::Manifest& m) { m.analysis->notes[0].start_seconds = -0.01; }); },
         session_error(sessions::NOTES_INVALID)},
        {"a render without an analysis",
         [&] { return with_manifest([](models::Manifest& m) { m.analysis.reset(); }); },
         session_error(sessions::RENDER_WITHOUT_ANALYSIS)},
        {"render bytes without a render",
         [&] { return with_manifest([](models::Manifest& m) { m.render.reset(); }); },
         session_error(sessions::UNEXPECTED_RENDER)},
        {"a render at another rate",
         [&] {
             Session v = s;
             // Render at 16 kHz against a lead at 8 kHz.
             v.render = wav(1.0, 16000, 1, SF_FORMAT_PCM_24);
             return v.assembled("VOXSES01");
         },
         session_error(sessions::RENDER_MISMATCH)},
        {"an empty lead",
         [&] {
             Session v = s;
             v.lead.clear();
             return v.assembled("VOXSES01");
         },
         AppError::invalid_input("import_audio",
                                 "This is not a supported RIFF/WAVE file. Use uncompressed PCM or 32-bit float WAV.")},
        {"a float render with a sample that is not a number",
         [&] {
             Session v = s;
             v.render = wav(1.0, 8000, 1, SF_FORMAT_FLOAT);
             // The last four bytes of the float render are overwritten with a NaN.
             float nan = std::nanf("");
             std::memcpy(v.render.data() + v.render.size() - 4, &nan, 4);
             return v.assembled("VOXSES01");
         },
         AppError::invalid_input("import_audio", "The WAV contains invalid or extreme floating-point samples.")},
        {"a singer's render at another rate, then a damaged singer",
         [&] {
             // The two cases below pin which refusal wins when several singers are bad. Singer 0's
             // render at 8 kHz mismatches its 16 kHz recording, while singer 1 is cut by 2 bytes;
             // the first singer's error is reported.
             Session v = s;
             v.add_vocal("first", true);
             v.add_vocal("second", true);
             v.vocals[0].second = wav(0.5, 8000, 2, SF_FORMAT_PCM_24);
             v.vocals[1].first.resize(v.vocals[1].first.size() - 2);
             return v.assembled("VOXSES03");
         },
         session_error(sessions::RENDER_MISMATCH)},
        {"a damaged singer, then an empty one",
         [&] {
             Session v = s;
             v.add_vocal("first", true);
             v.add_vocal("second", true);
             // Singer 0 is cut short and singer 1 is empty; the truncation of the earlier singer
             // is the refusal expected.
             v.vocals[0].first.resize(v.vocals[0].first.size() - 2);
             v.vocals[1].first.clear();
             return v.assembled("VOXSES03");
         },
         AppError::invalid_input("import_audio", "The WAV sample data is truncated or corrupt.")},
    };
    // Recordings decoded side by side, even in the reverse order, give the refusal of reading
    // them one after the other, and take as many ids.
    const processing::core::Parallel backwards = [](std::size_t count, const std::function<void(std::size_t)>& piece) {
        // Runs the pieces on one thread from last to first: a count of 3 calls piece(2), piece(1),
        // then piece(0).
        for (std::size_t n = count; n-- > 0;) piece(n);
    };
    for (const auto& c : cases) {
        const std::string path = at("damaged.vlsession");
        write_file(path, c.make());
        // Each probe takes one id itself, equally on both sides, so equal differences mean the
        // reverse-order read used as many ids as the ordinary read.
        const std::uint64_t before = id_number(models::next_id("probe"));
        auto opened = sessions::read_bundle(path);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name;
        const std::uint64_t between = id_number(models::next_id("probe"));
        auto side_by_side = sessions::read_bundle(path, backwards);
        ASSERT_FALSE(side_by_side.ok()) << c.name;
        EXPECT_EQ(side_by_side.error(), c.error) << c.name;
        EXPECT_EQ(id_number(models::next_id("probe")) - between, between - before) << c.name;
    }
}

TEST_F(SessionFile, TheReaderRefusesWhatIsNoFileOrTooLarge) {
    fs::create_directory(at("folder.vlsession"));
    const Bytes zeros(8, 0);
    // Sparse files of exactly MAX_FILE bytes and of one byte more, each starting with 8 zero
    // bytes.
    const std::string largest = dir.sparse("largest.vlsession", zeros, static_cast<off_t>(sessions::MAX_FILE));
    const std::string over = dir.sparse("over.vlsession", zeros, static_cast<off_t>(sessions::MAX_FILE + 1));
    ASSERT_FALSE(largest.empty());
    ASSERT_FALSE(over.empty());
    const std::pair<std::string, AppError> cases[] = {
        {at("folder.vlsession"), session_error(sessions::NOT_SESSION)},
        {over, session_error(sessions::NOT_SESSION)},
        // Passes the size check, then meets a magic of zeros.
        {largest, session_error(sessions::UNKNOWN_VERSION)},
        {at("missing.vlsession"), sessions::io_error()},
    };
    for (const auto& [path, error] : cases) {
        auto opened = sessions::read_bundle(path);
        ASSERT_FALSE(opened.ok()) << path;
        EXPECT_EQ(opened.error(), error) << path;
    }
}

// The largest resident size this process has had, in KiB.
long peak_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A sparse file whose header announces five sections of 128 MiB behind a damaged manifest is refused
// with the manifest's own sentence before any of those sections is read: the whole check costs
// the manifest's bytes, not gigabytes.
TEST_F(SessionFile, ADamagedManifestIsRefusedBeforeTheSectionsItAnnounces) {
    Session s;
    Session singer = s;
    singer.add_vocal("singer", false);
    struct Case {
        const char* name;
        std::string magic;
        std::string manifest;
        AppError error;
    };
    const Case cases[] = {
        {"garbage", "VOXSES03", "{{{ not json", session_error(sessions::MANIFEST_DAMAGED)},
        {"version 2", "VOXSES03",
         [&] { models::Manifest m = s.manifest; m.version = 2; return models::to_compact_json(m); }(),
         session_error(sessions::NEWER_VERSION)},
        {"a singer in a VOXSES02 file", "VOXSES02", models::to_compact_json(singer.manifest),
         session_error(sessions::VOCALS_INVALID)},
        {"more sections than the manifest names", "VOXSES03", models::to_compact_json(s.manifest),
         session_error(sessions::HARMONY_DAMAGED)},
    };
    const long before = peak_kib();
    for (const auto& c : cases) {
        // The manifest plus five sections of SECTION_LIMIT each; the header is 8 + 8 + 6 × 8 = 64
        // bytes.
        constexpr std::uint64_t sections = 6;
        Bytes head(c.magic.begin(), c.magic.end());
        put_u64(head, sections);
        put_u64(head, c.manifest.size());
        for (std::uint64_t i = 1; i < sections; ++i) put_u64(head, sessions::SECTION_LIMIT);
        const std::uint64_t header = head.size();
        head.insert(head.end(), c.manifest.begin(), c.manifest.end());
        // The file size matches the header exactly, so the size check passes and only the manifest
        // can cause the refusal.
        const std::uint64_t size = header + c.manifest.size() + (sections - 1) * sessions::SECTION_LIMIT;
        const std::string path = dir.sparse("huge.vlsession", head, static_cast<off_t>(size));
        ASSERT_FALSE(path.empty()) << c.name;
        auto opened = sessions::read_bundle(path);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name;
        // Peak memory grows by less than 64 MiB, well under a single announced section.
        EXPECT_LT(peak_kib() - before, 64 * 1024) << c.name;
        fs::remove(path);
    }
}

// How many of the file's pages the kernel holds in its cache, and how many it has.
std::pair<std::size_t, std::size_t> cached_pages(const std::string& path) {
    // Maps the file and asks mincore which pages are resident; the low bit of each entry marks a
    // cached page. {0, 0} on failure makes the caller's ASSERT_GT fail.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {0, 0};
    struct stat st {};
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) return {0, 0};
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::size_t held = 0;
    if (::mincore(at, size, resident.data()) == 0) {
        for (const unsigned char r : resident) held += r & 1;
    }
    ::munmap(at, size);
    return {held, resident.size()};
}

// Once read, the sections are let go from the kernel's cache: an open would otherwise hold the
// file twice, once there and once in the session.
TEST_F(SessionFile, TheReadSectionsAreNotKeptInTheKernelsCache) {
    Session s;
    // 40 MiB of backing, every byte written with a pattern that also changes from one 4096-byte
    // block to the next.
    s.backing.resize(std::size_t{40} << 20);
    for (std::size_t i = 0; i < s.backing.size(); ++i) s.backing[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    ASSERT_TRUE(s.write(at("cached.vlsession")).ok());
    // `before` is only reported; the write itself may leave the pages cached.
    const auto [before, pages] = cached_pages(at("cached.vlsession"));
    ASSERT_GT(pages, 0U);

    auto opened = sessions::read_container(at("cached.vlsession"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    // Section 3 is the backing: it follows the manifest, the lead and the render.
    EXPECT_EQ(opened->sections[3], s.backing);
    const auto [after, same_pages] = cached_pages(at("cached.vlsession"));
    // After the read, fewer than a quarter of the file's pages remain cached.
    EXPECT_LT(after, pages / 4) << "held before the read: " << before << " of " << pages;
}

// The 44-byte header of a 32-bit float mono WAV at 96 kHz whose data chunk declares `data` bytes.
Bytes float_header(std::uint32_t data) {
    // Format 3 is IEEE float, with 1 channel at 96 kHz. The byte rate is 4 × 96000 and each frame
    // is 4 bytes of 32 bits. The RIFF size is 36 plus the data length.
    Bytes out;
    const auto id = [&](const char* text) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(text[i]));
    };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    id("RIFF");
    u32(36 + data);
    id("WAVE");
    id("fmt ");
    u32(16);
    u16(3);
    u16(1);
    u32(96'000);
    u32(4 * 96'000);
    u16(4);
    u16(32);
    id("data");
    u32(data);
    return out;
}

// A valid manifest over sections that are not the WAVs it describes: each recording and render is
// judged on its header where it lies, before any section is read, so a sparse file announcing
// 128 MiB sections costs a few header reads, not their lengths.
TEST_F(SessionFile, RecordingsUnlikeTheManifestAreRefusedBeforeTheSectionsAreRead) {
    Session singer;
    singer.add_vocal("singer", false);
    const std::string manifest = models::to_compact_json(singer.manifest);
    // 25 million samples: 260 s, where the manifest's lead lasts 1 s.
    constexpr std::uint32_t long_data = 100'000'000;
    struct Case {
        const char* name;
        Bytes lead_head;
        std::uint64_t lead_length;
        AppError error;
    };
    // The first case leaves the lead all zeros, since the sparse file holds nothing there. In the
    // second, the lead's section is exactly 44 header bytes plus its data, so it is whole but
    // lasts about 260 s. In the third, the data declares 100 MB inside a section of only 1044
    // bytes.
    const Case cases[] = {
        {"zeros where the recordings are", {}, sessions::SECTION_LIMIT,
         AppError::invalid_input("import_audio",
                                 "This is not a supported RIFF/WAVE file. Use uncompressed PCM or 32-bit float WAV.")},
        {"a lead of another length than the manifest's", float_header(long_data), 44 + std::uint64_t{long_data},
         session_error(sessions::AUDIO_MISMATCH)},
        {"a lead whose data runs past its section", float_header(long_data), 44 + 1000,
         AppError::invalid_input("import_audio", "The WAV sample data is truncated or corrupt.")},
    };
    const long before = peak_kib();
    for (const auto& c : cases) {
        // Manifest, lead, lead render, backing, singer, singer render: all but the manifest and the
        // lead announce 128 MiB.
        const std::vector<std::uint64_t> lengths = {manifest.size(), c.lead_length, sessions::SECTION_LIMIT,
                                                    sessions::SECTION_LIMIT, sessions::SECTION_LIMIT,
                                                    sessions::SECTION_LIMIT};
        // The header is 16 + 8 × 6 = 64 bytes; a running size adds each length, so the file
        // matches its header.
        Bytes head(sessions::MAGIC_VOCALS.begin(), sessions::MAGIC_VOCALS.end());
        put_u64(head, lengths.size());
        std::uint64_t size = 16 + 8 * lengths.size();
        for (const std::uint64_t length : lengths) {
            put_u64(head, length);
            size += length;
        }
        head.insert(head.end(), manifest.begin(), manifest.end());
        head.insert(head.end(), c.lead_head.begin(), c.lead_head.end());
        // Only the head bytes are written; every later section reads as zeros from the sparse
        // file.
        const std::string path = dir.sparse("sparse.vlsession", head, static_cast<off_t>(size));
        ASSERT_FALSE(path.empty()) << c.name;
        auto opened = sessions::read_bundle(path);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name;
        EXPECT_LT(peak_kib() - before, 64 * 1024) << c.name;
        fs::remove(path);
    }
}

TEST_F(SessionFile, SmallDifferencesAndOptionalPartsOpen) {
    struct Case {
        const char* name;
        std::function<Bytes(Session&)> make;
    };
    // Each case stays within tolerance. 0.0005 s of duration is accepted where 0.002 s was
    // refused, and a note 0.05 s late is accepted where 0.11 s was not. Renders may differ in bit
    // depth. Keys the reader does not know are skipped. VOXSES03 may hold harmony without singers.
    // The manifest may also be a positional array.
    const Case cases[] = {
        {"duration 0.0005 s off", [](Session& s) { s.manifest.audio.duration_seconds += 0.0005; return s.assembled("VOXSES01"); }},
        {"a note ending 0.05 s late", [](Session& s) { s.manifest.analysis->notes[0].end_seconds = 1.05; return s.assembled("VOXSES01"); }},
        {"a render at another bit depth", [](Session& s) { s.render = wav(1.0, 8000, 1, SF_FORMAT_PCM_16); return s.assembled("VOXSES01"); }},
        {"ui null, an unknown key, no analysis or render",
         [](Session& s) {
             s.manifest.ui = nullptr;
             s.manifest.analysis.reset();
             s.manifest.render.reset();
             s.render.clear();
             std::string text = models::to_compact_json(s.manifest);
             // Inserted just after the opening brace, as the first key.
             text.insert(1, "\"later\":{\"x\":[1]},");
             return s.assembled("VOXSES01", text);
         }},
        {"VOXSES03 with a harmony file and no singer", [](Session& s) { s.add_harmony("h", wav(0.1)); return s.assembled("VOXSES03"); }},
        {"the positional form", [](Session& s) {
             const auto tree = models::to_json_tree(s.manifest);
             // Version 1, then audio, analysis, render and ui, in that order.
             nlohmann::json array = {1, tree["audio"], tree["analysis"], tree["render"], tree["ui"]};
             return s.assembled("VOXSES01", models::tree_text(array));
         }},
    };
    for (const auto& c : cases) {
        Session s;
        // The duration before the case shifts it.
        const double saved = s.manifest.audio.duration_seconds;
        write_file(at("ok.vlsession"), c.make(s));
        auto opened = sessions::read_bundle(at("ok.vlsession"));
        ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error().message;
        // The opened duration is the value from before the shift, so a slightly-off saved duration
        // does not survive into the opened session.
        EXPECT_EQ(opened->manifest.audio.duration_seconds, saved) << c.name;
    }
}

}  // namespace
