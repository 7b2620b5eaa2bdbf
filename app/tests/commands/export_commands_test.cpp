#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/json_write.h"
#include "off_key_vocal.h"
#include "render_fixtures.h"
#include "serve_client.h"

namespace fs = std::filesystem;
using namespace varelune;
using serve_client::HttpReply;
using serve_client::ServeProcess;
using Json = nlohmann::json;

namespace {

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string error_json(const std::string& code, const std::string& message, const std::string& operation) {
    return R"({"code":")" + code + R"(","message":")" + message + R"(","operation":")" + operation + R"("})";
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string noise(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

struct ExportFolder {
    fs::path path;
    ExportFolder() {
        char pattern[] = "/tmp/varelune-export-serve-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~ExportFolder() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    bool holds_temp() const {
        for (const auto& name : names())
            if (name.starts_with(".tmp")) return true;
        return false;
    }
};

const std::string INCOMPLETE = error_json("invalid_input", "The export request is incomplete.", "export_audio");
const std::string EXISTS = error_json(
    "invalid_input", "That file already exists. Choose a new name; existing recordings are never overwritten.",
    "export_audio");

class ExportServe : public ::testing::Test {
protected:
    // A state folder of its own: a server that another test starts meanwhile removes the files a
    // killed run left on its record, and must not see this one's.
    ExportFolder state;
    ServeProcess app{{}, VARELUNE_BINARY, {"XDG_STATE_HOME=" + state.path.string()}};
    ExportFolder dir;

    HttpReply write_export(const std::string& destination, const std::string& render_id, const std::string& body) {
        return app.raw("write_export", {{"x-destination", base64(destination)}, {"x-render-id", base64(render_id)}},
                       body);
    }

    std::future<HttpReply> send_large(const std::string& destination, const std::string& bytes) {
        return std::async(std::launch::async, [this, destination, &bytes] { return write_export(destination, "", bytes); });
    }

    // Whether the export's temporary file showed up before the export answered.
    bool wait_for_temp(std::future<HttpReply>& reply) const {
        while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (dir.holds_temp()) return true;
        }
        return false;
    }
};

TEST_F(ExportServe, WriteExportWritesThePageBytesOnceAndNeverAgain) {
    const std::string bytes = noise(700'000);
    const std::string path = dir / "mix é.mp3";
    auto reply = write_export(path, "", bytes);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"outputPath":")" + path + R"(","renderId":""})");
    EXPECT_EQ(read_all(path), bytes);

    auto again = write_export(path, "", noise(10));
    EXPECT_NE(again.status, 200);
    EXPECT_EQ(again.body, EXISTS);
    EXPECT_EQ(read_all(path), bytes);
}

TEST_F(ExportServe, WriteExportRefusalsLeaveTheFolderAsItWas) {
    fs::create_symlink(dir / "nowhere.wav", dir / "link.wav");
    fs::create_directory(dir / "folder.wav");
    const auto before = dir.names();
    const std::string good = base64(dir / "new.wav");

    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        std::string body;
    };
    const Case cases[] = {
        {"unpadded destination", {{"x-destination", "L3RtcC9hLndhdg"}, {"x-render-id", ""}}, INCOMPLETE},
        {"destination not Base64", {{"x-destination", dir / "new.wav"}, {"x-render-id", ""}}, INCOMPLETE},
        {"no render id field", {{"x-destination", good}}, INCOMPLETE},
        {"no destination field", {{"x-render-id", ""}}, INCOMPLETE},
        {"render id not UTF-8", {{"x-destination", good}, {"x-render-id", "/w=="}}, INCOMPLETE},
        {"render no longer loaded",
         {{"x-destination", good}, {"x-render-id", base64("render-999999")}},
         error_json("invalid_input", "This recording, analysis or render is no longer loaded.", "vocal_tracks")},
        {"relative destination", {{"x-destination", base64("new.wav")}, {"x-render-id", ""}},
         error_json("invalid_input", "Choose an absolute destination ending in .wav or .mp3.", "export_audio")},
        {"another format", {{"x-destination", base64(dir / "new.aac")}, {"x-render-id", ""}},
         error_json("invalid_input", "Choose an absolute destination ending in .wav or .mp3.", "export_audio")},
        {"missing folder", {{"x-destination", base64(dir / "absent/new.wav")}, {"x-render-id", ""}},
         error_json("io",
                    "Could not save the file. Check the folder, free space and write permissions; choose a new "
                    "filename.",
                    "export_audio")},
        {"dangling link", {{"x-destination", base64(dir / "link.wav")}, {"x-render-id", ""}}, EXISTS},
        {"folder", {{"x-destination", base64(dir / "folder.wav")}, {"x-render-id", ""}}, EXISTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = app.raw("write_export", c.headers, "RIFF....");
        EXPECT_NE(reply.status, 200);
        EXPECT_EQ(reply.body, c.body);
    }
    // Good header fields with a JSON body instead of the file's bytes.
    auto json = serve_client::http(app.port(), "POST", "/ipc/write_export",
                                   {{"x-varelune-token", app.token()},
                                    {"Content-Type", "application/json"},
                                    {"x-destination", good},
                                    {"x-render-id", ""}},
                                   R"({"request":{}})");
    EXPECT_EQ(json.body, error_json("invalid_input", "The export request carried no audio.", "export_audio"));
    EXPECT_EQ(dir.names(), before);
    EXPECT_FALSE(fs::exists(dir / "nowhere.wav"));

    // Every refusal released the busy flag.
    EXPECT_EQ(write_export(dir / "new.wav", "", "RIFF").status, 200);
}

TEST_F(ExportServe, CancelJobStopsALargeWriteExportAndLeavesNothing) {
    const std::string bytes = noise(128u << 20);
    const std::string busy = error_json("busy", "Another audio operation is still running.", "processing");
    const std::string cancelled =
        error_json("cancelled", "Operation cancelled. The previous recording is preserved.", "processing");
    const std::string third_args =
        R"({"request":{"renderId":"render-1","destinationPath":")" + dir / "third.wav" + R"(","format":"wav"}})";
    // Sent again until the cancel reaches the export while it writes. An export that finished
    // first is the other legitimate order: it wrote the whole file, and what came after it was
    // not refused as busy.
    for (bool stopped = false; !stopped;) {
        auto reply = send_large(dir / "long.wav", bytes);
        const bool writing = wait_for_temp(reply);
        const HttpReply second = write_export(dir / "second.wav", "", "RIFF");
        const HttpReply third = app.command("export_audio", third_args);
        app.command("cancel_job", "");
        const HttpReply answered = reply.get();
        if (answered.body == cancelled) {
            // The export held the busy flag from its temporary file until the cancel, so no
            // second export could start meanwhile.
            EXPECT_TRUE(writing);
            EXPECT_EQ(second.body, busy);
            EXPECT_EQ(third.body, busy);
            EXPECT_TRUE(dir.names().empty());
            stopped = true;
            continue;
        }
        ASSERT_EQ(answered.status, 200) << answered.body;
        EXPECT_TRUE(read_all(dir / "long.wav") == bytes);
        if (second.body != busy) {
            EXPECT_EQ(second.status, 200) << second.body;
        }
        if (third.body != busy) {
            EXPECT_EQ(third.body,
                      error_json("invalid_input", "This recording, analysis or render is no longer loaded.", "vocal_tracks"));
        }
        for (const auto& name : dir.names()) fs::remove(dir.path / name);
    }
}

TEST_F(ExportServe, KilledDuringALargeExportLeavesNoPartialFileAtTheDestination) {
    // The server may write no file beyond 1 MiB: the kernel kills it (SIGXFSZ) in the middle of
    // writing the export's temporary file, however fast or slow the machine is.
    const rlimit no_core{0, 0};
    const rlimit one_mib{1u << 20, 1u << 20};
    ASSERT_EQ(::prlimit(app.pid(), RLIMIT_CORE, &no_core, nullptr), 0);
    ASSERT_EQ(::prlimit(app.pid(), RLIMIT_FSIZE, &one_mib, nullptr), 0);
    const std::string bytes = noise(128u << 20);
    auto reply = send_large(dir / "long.wav", bytes);
    EXPECT_THROW(reply.get(), std::runtime_error);

    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "long.wav")));
    // What a kill cannot clean up stays hidden and private to the owner.
    ASSERT_FALSE(dir.names().empty());
    for (const auto& name : dir.names()) {
        EXPECT_TRUE(name.starts_with(".tmp")) << name;
        EXPECT_EQ(name.size(), 10u);
        EXPECT_EQ(fs::status(dir.path / name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

// The page's road to a plain export and to a note preview: a stereo 48 kHz vocal imported,
// analysed and corrected through serve mode.
class RenderedServe : public ExportServe {
protected:
    Json analysis;
    Json corrected;

    void SetUp() override {
        const auto song = bench::vocal::off_key_song(6.0, 2, 48000);
        const std::string file = bench::vocal::float_wav(song.vocal);
        std::ofstream(dir / "take.wav", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
        const HttpReply imported = app.command("import_audio", R"({"request":{"sourcePath":")" + dir / "take.wav" + "\"}}");
        ASSERT_EQ(imported.status, 200) << imported.body;
        const std::string asset_id = Json::parse(imported.body).at("assetId");
        const HttpReply analysed = app.command("analyse_audio", R"({"request":{"assetId":")" + asset_id + "\"}}");
        ASSERT_EQ(analysed.status, 200) << analysed.body.substr(0, 200);
        analysis = Json::parse(analysed.body);
        ASSERT_FALSE(analysis.at("notes").empty());
        const Json tune = {{"request", {{"analysisId", analysis.at("analysisId")}, {"settings", settings()}}}};
        const HttpReply tuned = app.command("tune_audio", tune.dump());
        ASSERT_EQ(tuned.status, 200) << tuned.body.substr(0, 300);
        corrected = Json::parse(tuned.body);
    }

    static Json settings() { return Json::parse(models::to_compact_json(test::c_major(1.0, true))); }

    HttpReply export_audio(const std::string& render_id, const std::string& destination) {
        const Json request = {{"request", {{"renderId", render_id}, {"destinationPath", destination}, {"format", "wav"}}}};
        return app.command("export_audio", request.dump());
    }
};

TEST_F(RenderedServe, ExportAudioWritesTheRenderOnceAsA24BitWav) {
    const std::string render_id = corrected.at("renderId");
    const std::string path = dir / "Corrected Take.WAV";
    const HttpReply reply = export_audio(render_id, path);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"outputPath":")" + path + R"(","renderId":")" + render_id + R"("})");

    const std::string written = read_all(path);
    const test::IntWav wav = test::read_int_wav(std::vector<std::uint8_t>(written.begin(), written.end()));
    EXPECT_EQ(wav.info.samplerate, 48000);
    EXPECT_EQ(wav.info.channels, 2);
    EXPECT_EQ(wav.info.frames, 6 * 48000);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
    const HttpReply stored = app.command("corrected_audio", R"({"request":{"renderId":")" + render_id + "\"}}");
    EXPECT_EQ(stored.body, written);

    const HttpReply again = export_audio(render_id, path);
    EXPECT_EQ(again.body, EXISTS);
    EXPECT_EQ(read_all(path), written);

    struct Case {
        const char* name;
        std::string render_id;
        std::string destination;
        std::string body;
    };
    const Case cases[] = {
        {"unknown render", "render-999999", dir / "other.wav",
         error_json("invalid_input", "This recording, analysis or render is no longer loaded.", "vocal_tracks")},
        {"MP3 name", render_id, dir / "other.mp3",
         error_json("invalid_input", "Choose an absolute destination ending in .wav.", "export_audio")},
        {"relative path", render_id, "other.wav",
         error_json("invalid_input", "Choose an absolute destination ending in .wav.", "export_audio")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(export_audio(c.render_id, c.destination).body, c.body);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"Corrected Take.WAV", "take.wav"}));
}

TEST_F(RenderedServe, PreviewNoteStartsBeforeTheNote) {
    const Json& note = analysis.at("notes").at(analysis.at("notes").size() / 2);
    const Json request = {{"request",
                           {{"analysisId", analysis.at("analysisId")},
                            {"noteIds", {note.at("id")}},
                            {"settings", settings()}}}};
    const HttpReply reply = app.command("preview_note", request.dump());
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    EXPECT_EQ(reply.header("content-type"), "application/octet-stream");
    ASSERT_GT(reply.body.size(), 8u + 68u);
    double start = 0.0;
    std::memcpy(&start, reply.body.data(), 8);  // little-endian, as this machine is
    const double note_start = note.at("startSeconds");
    EXPECT_LT(start, note_start);
    EXPECT_GE(start, note_start - 0.13);
    const test::IntWav wav = test::read_int_wav(std::vector<std::uint8_t>(reply.body.begin() + 8, reply.body.end()));
    EXPECT_EQ(wav.info.samplerate, 48000);
    EXPECT_EQ(wav.info.channels, 2);
    const double note_end = note.at("endSeconds");
    EXPECT_GT(start + static_cast<double>(wav.info.frames) / 48000, note_end);
}

}  // namespace
