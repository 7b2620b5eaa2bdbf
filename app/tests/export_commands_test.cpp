/*
 * Drives the write_export command against a separately started serve process over HTTP. The
 * destination path and render id travel as Base64 header fields, and the body carries the file
 * bytes. The tests check that bytes are written exactly once, that existing paths and bad headers
 * are refused with the folder left unchanged, and that the busy flag is released after refusals.
 * They also check that cancelling or killing the server during a large write leaves no file at the
 * destination. Each test gets its own fresh /tmp folder, and wait_for_temp watches it for a hidden
 * .tmp file that shows a write is underway.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "serve_client.h"

namespace fs = std::filesystem;
using serve_client::HttpReply;
using serve_client::ServeProcess;

namespace {

// The buffer holds 4 × ceil(n/3) characters of padded Base64. For example, 4 bytes give 8
// characters. EVP_EncodeBlock returns the encoded length, which is used to trim the string.
std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Built by concatenation with no escaping, so the arguments must not contain quotes or
// backslashes. The compact form and key order match the server's reply text byte for byte.
std::string error_json(const std::string& code, const std::string& message, const std::string& operation) {
    return R"({"code":")" + code + R"(","message":")" + message + R"(","operation":")" + operation + R"("})";
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Deterministic bytes from a 32-bit linear congruential generator seeded with 12345, taking the
// top byte of each state. The arithmetic wraps modulo 2^32, so every run produces the same
// content.
std::string noise(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// mkdtemp fills in the XXXXXX part and creates a new, owner-only directory for each test. The
// destructor removes the whole tree.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/varelune-export-serve-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    // Returns a string so the result can go straight into header encoding and request text.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    // Sorted so that before-and-after listings compare equal regardless of directory order.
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
    ServeProcess app;
    TempDir dir;

    // Both header fields are Base64-encoded, while the body is sent as raw bytes.
    HttpReply write_export(const std::string& destination, const std::string& render_id, const std::string& body) {
        return app.raw("write_export", {{"x-destination", base64(destination)}, {"x-render-id", base64(render_id)}},
                       body);
    }

    // Runs on another thread so the test can inspect the folder and send other commands while the
    // write is in flight. bytes is captured by reference, so the caller must keep it alive until
    // the future has been read.
    std::future<HttpReply> send_large(const std::string& destination, const std::string& bytes) {
        return std::async(std::launch::async, [this, destination, &bytes] { return write_export(destination, "", bytes); });
    }

    // Whether the export's temporary file showed up before the export answered.
    bool wait_for_temp(std::future<HttpReply>& reply) const {
        // Polls with a zero timeout. It returns true as soon as a .tmp entry appears, or false if
        // the reply arrives first.
        while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (dir.holds_temp()) return true;
        }
        return false;
    }
};

// The 700,000-byte file goes to a path containing a space and a non-ASCII letter. The reply must
// echo that path exactly, with an empty renderId.
TEST_F(ExportServe, WriteExportWritesThePageBytesOnceAndNeverAgain) {
    const std::string bytes = noise(700'000);
    const std::string path = dir / "mix é.mp3";
    auto reply = write_export(path, "", bytes);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"outputPath":")" + path + R"(","renderId":""})");
    EXPECT_EQ(read_all(path), bytes);

    // A second write to the same path is refused with EXISTS, and the first file's bytes are left
    // untouched.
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
    // Each case has exactly one thing wrong. Malformed or missing header fields all collapse to
    // INCOMPLETE, while a dangling link or a directory at the destination counts as an existing
    // file.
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
    // Each case sends a small placeholder body, and each must be refused with exactly the expected
    // body text.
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
    // No temp or partial file was left behind, and the dangling link was not followed to create
    // its target.
    EXPECT_EQ(dir.names(), before);
    EXPECT_FALSE(fs::exists(dir / "nowhere.wav"));

    // Every refusal released the busy flag.
    EXPECT_EQ(write_export(dir / "new.wav", "", "RIFF").status, 200);
}

TEST_F(ExportServe, CancelJobStopsALargeWriteExportAndLeavesNothing) {
    // 128 << 20 is 134,217,728 bytes, large enough for the write to last while the test observes
    // the temp file and sends other commands.
    const std::string bytes = noise(128u << 20);
    auto reply = send_large(dir / "long.wav", bytes);
    // If the reply arrived before any temp file was seen, the later steps would test nothing, so
    // the test stops here.
    ASSERT_TRUE(wait_for_temp(reply));
    // Meanwhile no second export can start.
    const std::string busy = error_json("busy", "Another audio operation is still running.", "processing");
    EXPECT_EQ(write_export(dir / "second.wav", "", "RIFF").body, busy);
    EXPECT_EQ(app.command("export_audio",
                          R"({"request":{"renderId":"render-1","destinationPath":")" + dir / "third.wav" +
                              R"(","format":"wav"}})")
                  .body,
              busy);
    // After cancel_job the pending export answers as cancelled, and its temp file is gone, leaving
    // the folder empty.
    app.command("cancel_job", "");
    EXPECT_EQ(reply.get().body,
              error_json("cancelled", "Operation cancelled. The previous recording is preserved.", "processing"));
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(ExportServe, KilledDuringALargeExportLeavesNoPartialFileAtTheDestination) {
    const std::string bytes = noise(128u << 20);
    auto reply = send_large(dir / "long.wav", bytes);
    ASSERT_TRUE(wait_for_temp(reply));
    // SIGKILL cannot be caught, so the server gets no chance to clean up. The pending request then
    // fails with an exception instead of a reply.
    ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
    EXPECT_THROW(reply.get(), std::runtime_error);

    // symlink_status is used so that even a dangling link at the destination would count as
    // present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "long.wav")));
    // What a kill cannot clean up stays hidden and private to the owner.
    for (const auto& name : dir.names()) {
        EXPECT_TRUE(name.starts_with(".tmp")) << name;
        // Ten characters: the ".tmp" prefix plus six more.
        EXPECT_EQ(name.size(), 10u);
        // Exactly 0600, meaning owner read and write only.
        EXPECT_EQ(fs::status(dir.path / name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}

}  // namespace
