// The self-update facility end to end: the test build of the program, in an install folder of its
// own, checks a loopback HTTPS server (certificates from openssl, releases signed by Debian's
// minisign), downloads and installs, and restarts into the new version. Every refused release
// leaves the install folder exactly as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include "child_process.h"
#include "serve_client.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace varelune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary read of the whole file, used for archives and signatures whose bytes must not change on
// the way.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders first, so web/downloads/varelune/latest.json can be written
// before that folder exists.
void write_whole(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Discards both output streams and reports only whether the shell command exited with status 0.
bool succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Collects the command's whole standard output and strips trailing newlines and spaces, so a
// base64 line comes back without its newline; if popen fails the result is empty.
std::string output_of(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pipe != nullptr) ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Path, mode and SHA-256 of everything in the folder.
std::map<std::string, std::string> digests(const fs::path& root) {
    // Maps each relative path to its numeric mode and, for regular files, the raw 32-byte SHA-256
    // of the content, so comparing two maps detects any added, removed or changed entry, a mode
    // change included.
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::string digest;
        if (S_ISREG(st.st_mode)) {
            const std::string text = read_whole(entry.path());
            unsigned char sha[SHA256_DIGEST_LENGTH];
            SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sha);
            digest.assign(reinterpret_cast<const char*>(sha), sizeof sha);
        }
        out[fs::relative(entry.path(), root).string()] = std::to_string(st.st_mode) + ":" + digest;
    }
    return out;
}

// The manifest's first line names the program and the running version 0.5.19, and the next lists
// the program file; published releases reuse it unchanged.
const std::string MANIFEST = "varelune 0.5.19\nvarelune\n";

// Each test gets its own temporary folder, certificates, keys, loopback HTTPS server and install
// folder; the program is started separately through start_app, so a test can choose the CA file
// and alter the install folder first.
class UpdaterServe : public ::testing::Test {
protected:
    // Skips rather than fails when the update test program was not built or a needed tool is
    // absent, since every step below shells out to them.
    void SetUp() override {
        if (std::string(VARELUNE_UPDATE_TEST_BINARY).empty()) GTEST_SKIP() << "built without the update test program";
        for (const char* tool : {"openssl", "minisign", "python3", "tar"}) {
            if (!succeeds(std::string("command -v ") + tool)) GTEST_SKIP() << tool << " missing";
        }
        web = dir.path / "web";
        fs::create_directories(web);
        // A test CA and a server certificate for 127.0.0.1 signed by it.
        const std::string d = dir.path.string();
        ASSERT_TRUE(succeeds("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=VareluneTestCA -keyout " + d +
                        "/ca.key -out " + d + "/ca.pem -addext basicConstraints=critical,CA:TRUE"));
        ASSERT_TRUE(succeeds("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/server.key -out " +
                        d + "/server.csr"));
        write_whole(dir.path / "san.ext", "subjectAltName=IP:127.0.0.1\n");
        ASSERT_TRUE(succeeds("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                        "/ca.key -CAcreateserial -days 2 -extfile " + d + "/san.ext -out " + d + "/server.pem"));
        // Another CA's certificate, which the program must not trust.
        ASSERT_TRUE(succeeds("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + d +
                        "/stranger.key -out " + d + "/stranger.pem -addext subjectAltName=IP:127.0.0.1"));
        // Two password-less key pairs: "release", whose public key the program is given, and
        // "other", for signatures it must refuse.
        ASSERT_TRUE(succeeds("minisign -G -W -p " + d + "/release.pub -s " + d + "/release.key"));
        ASSERT_TRUE(succeeds("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key"));
        // base64 -w0 writes the whole public key file as one unwrapped line, the same form
        // make_key builds in the package tests.
        public_key = output_of("base64 -w0 " + d + "/release.pub");

        // The server script gets the web folder and the server certificate and key; the first line
        // it prints is read as its port, and without one the fixture fails.
        server = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(VARELUNE_TEST_DATA) + "/update_server.py", web.string(), d + "/server.pem",
            d + "/server.key"});
        auto port = server->read_line(varelune::test::NEVER_LIMIT);
        ASSERT_TRUE(port.has_value()) << "the test server did not start";
        host = "127.0.0.1:" + *port;

        // The install folder: the test build of the program, as the program, its manifest and a marker.
        install = dir.path / "install";
        fs::create_directories(install);
        // The test build is copied in as the program, beside the manifest and a release.txt
        // reading 0.5.19, which later expectations compare against.
        fs::copy_file(VARELUNE_UPDATE_TEST_BINARY, install / "varelune");
        write_whole(install / "install.manifest", MANIFEST);
        write_whole(install / "release.txt", "0.5.19");
    }

    // The update host, release public key and CA file are put in the environment only around the
    // launch and removed after, so they do not linger for later launches; `ca` picks which CA file
    // the program is told to trust.
    void start_app(const std::string& ca = "ca.pem") {
        ::setenv("VARELUNE_UPDATE_HOST", host.c_str(), 1);
        ::setenv("VARELUNE_UPDATE_PUBLIC_KEY", public_key.c_str(), 1);
        ::setenv("VARELUNE_UPDATE_CA_FILE", (dir.path / ca).c_str(), 1);
        app = std::make_unique<serve_client::ServeProcess>(std::vector<std::string>{}, (install / "varelune").string());
        ::unsetenv("VARELUNE_UPDATE_HOST");
        ::unsetenv("VARELUNE_UPDATE_PUBLIC_KEY");
        ::unsetenv("VARELUNE_UPDATE_CA_FILE");
    }

    // A release archive of a folder holding `files` (name -> content; "varelune" is made
    // executable), signed with `key` for `signed_version`, offered as `offered`.
    void publish(const std::map<std::string, std::string>& files, const std::string& offered = "0.5.20",
                 const std::string& signed_version = "version:0.5.20", const std::string& key = "release") {
        // The stage folder is emptied each time, so files from an earlier publish never end up in
        // the next archive.
        const fs::path stage = dir.path / "stage";
        fs::remove_all(stage);
        fs::create_directories(stage);
        for (const auto& [name, content] : files) {
            write_whole(stage / name, content);
            if (name == "varelune") fs::permissions(stage / name, fs::perms(0755));
        }
        const std::string d = dir.path.string();
        // Archiving "." under -C gives member names starting with "./".
        ASSERT_TRUE(succeeds("tar -czf " + (web / "release.tar.gz").string() + " -C " + stage.string() + " ."));
        // minisign -S without -x writes release.tar.gz.minisig next to the archive; the old one is
        // removed first so a failed signing is not hidden by a stale signature.
        fs::remove(web / "release.tar.gz.minisig");
        ASSERT_TRUE(succeeds("minisign -S -s " + d + "/" + key + ".key -m " + (web / "release.tar.gz").string() + " -t '" +
                        signed_version + "'"));
        // The offer's signature field carries the signature file's whole text.
        offer(offered, read_whole(web / "release.tar.gz.minisig"));
    }

    // Writes the JSON offer under downloads/varelune/latest.json in the served folder; `scheme`
    // lets a case offer the release over plain http.
    void offer(const std::string& version, const std::string& signature, const std::string& scheme = "https") {
        nlohmann::json description = {
            {"version", version}, {"url", scheme + "://" + host + "/release.tar.gz"}, {"signature", signature}};
        write_whole(web / "downloads" / "varelune" / "latest.json", description.dump());
    }

    // The cases write "short" or "silent" here to change how the test server answers, and the loop
    // writes an empty text to return it to normal.
    void mode(const std::string& text) { write_whole(web / "mode", text); }

    // Percent-encodes only ':' and '|', the special characters in plugin command names such as
    // "plugin:updater|check", and wraps `options` in an "options" object as the call's JSON body.
    serve_client::HttpReply call(const std::string& facility, const nlohmann::json& options) {
        std::string encoded;
        for (char c : facility) {
            if (c == ':') encoded += "%3A";
            else if (c == '|') encoded += "%7C";
            else encoded += c;
        }
        return app->command(encoded, nlohmann::json{{"options", options}}.dump());
    }

    // Check, then download; the text of the first refusal, "none" when nothing newer is offered,
    // or the release id once it is downloaded.
    std::string check_and_download(std::uint64_t* rid = nullptr) {
        // A refusal's body is a JSON string, so parsing it yields the text the cases compare; the
        // check allows 3000 ms and the download 120000 ms.
        auto checked = call("plugin:updater|check", {{"timeout", 3000}});
        if (checked.status != 200) return nlohmann::json::parse(checked.body).get<std::string>();
        auto found = nlohmann::json::parse(checked.body);
        // A null body from the check means nothing newer than 0.5.19 is offered.
        if (found.is_null()) return "none";
        EXPECT_EQ(found["version"], "0.5.20");
        EXPECT_EQ(found["currentVersion"], "0.5.19");
        auto downloaded = call("plugin:updater|download", {{"rid", found["rid"]}, {"timeout", 120000}});
        if (downloaded.status != 200) return nlohmann::json::parse(downloaded.body).get<std::string>();
        // The release id from the check is what the later install call names.
        if (rid != nullptr) *rid = found["rid"].get<std::uint64_t>();
        return "downloaded";
    }

    TempDir dir;
    fs::path web;
    fs::path install;
    std::string host;
    std::string public_key;
    // The server lives as long as the fixture, while app is reset or replaced when a test starts
    // the program again.
    std::unique_ptr<testing::ChildProcess> server;
    std::unique_ptr<serve_client::ServeProcess> app;
};

const std::map<std::string, std::string> GOOD = {
    {"varelune", "#!/bin/sh\necho new\n"}, {"install.manifest", MANIFEST}, {"release.txt", "0.5.20"}};

// One running program handles every case in turn; after each, the install folder must hash exactly
// as before, whether the release was refused at check, download or install.
TEST_F(UpdaterServe, RefusesEveryBadReleaseAndLeavesTheInstallFolderAsItWas) {
    start_app();
    const auto before = digests(install);
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string expected;
    };
    const Case cases[] = {
        {"a changed archive byte",
         [&] {
             publish(GOOD);
             std::string bytes = read_whole(web / "release.tar.gz");
             // Flipping one bit of the middle byte after signing leaves the signature matching the
             // original bytes only.
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             write_whole(web / "release.tar.gz", bytes);
         },
         "The update's signature is not valid."},
        {"another key", [&] { publish(GOOD, "0.5.20", "version:0.5.20", "other"); },
         "The update is not signed with the release key."},
        {"no version signed", [&] { publish(GOOD, "0.5.20", "build 7"); },
         "The update is not signed for the version offered."},
        {"an older version signed", [&] { publish(GOOD, "0.5.20", "version:0.5.18"); },
         "The update is not signed for the version offered."},
        {"an offer of the running version", [&] { publish(GOOD, "0.5.19", "version:0.5.19"); }, "none"},
        {"a cut-short download",
         [&] {
             publish(GOOD);
             // 100000 bytes are appended to the signed archive and "short" mode is set; the
             // expected outcome is the incomplete-download refusal.
             write_whole(web / "release.tar.gz", read_whole(web / "release.tar.gz") + std::string(100000, 'x'));
             mode("short");
         },
         "The update download was incomplete."},
        {"a malformed answer", [&] { write_whole(web / "downloads" / "varelune" / "latest.json", "<html>"); },
         "The update server sent an invalid answer."},
        {"plain HTTP for the release",
         [&] {
             publish(GOOD);
             // The same good signature is offered with an http URL, so only the scheme is wrong.
             offer("0.5.20", read_whole(web / "release.tar.gz.minisig"), "http");
         },
         "The update server could not be verified."},
        {"a package without the program",
         [&] { publish({{"install.manifest", MANIFEST}, {"release.txt", "0.5.20"}}); }, "downloaded"},
        {"a silent server", [&] { mode("silent"); }, "The update server did not answer in time."},
    };
    for (const auto& c : cases) {
        // Reset before each case so a mode set by the previous case does not carry over.
        mode("");
        c.prepare();
        std::uint64_t rid = 0;
        std::string outcome = check_and_download(&rid);
        // A case that downloads, such as the package without the program, must still fail at
        // install with 400 and the damaged-package text.
        if (outcome == "downloaded") {
            auto installed = call("plugin:updater|install", {{"rid", rid}});
            EXPECT_EQ(installed.status, 400) << c.name;
            outcome = nlohmann::json::parse(installed.body).get<std::string>();
            EXPECT_EQ(outcome, "The update package is damaged.") << c.name;
        } else {
            EXPECT_EQ(outcome, c.expected) << c.name;
        }
        EXPECT_EQ(digests(install), before) << c.name;
    }
    mode("");
    // Nothing was left beside the install folder either.
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        // The install folder is named "install", so a temporary left beside it would contain
        // ".install."; none may exist after all the refusals.
        EXPECT_EQ(entry.path().filename().string().find(".install."), std::string::npos) << entry.path();
    }
}

// The program is given the stranger certificate as its CA, so the server's certificate, signed by
// the test CA, cannot be verified and the check is refused.
TEST_F(UpdaterServe, AServerItCannotVerifyIsRefused) {
    start_app("stranger.pem");
    publish(GOOD);
    EXPECT_EQ(check_and_download(), "The update server could not be verified.");
}

TEST_F(UpdaterServe, InstallsAGoodReleaseAndRestartsIntoIt) {
    // The new version is the same test program, so the restarted process serves again.
    const std::string program = read_whole(VARELUNE_UPDATE_TEST_BINARY);
    start_app();
    publish({{"varelune", program}, {"install.manifest", MANIFEST}, {"release.txt", "0.5.20"}});
    std::uint64_t rid = 0;
    ASSERT_EQ(check_and_download(&rid), "downloaded");
    // The exit hook is approved before installing; after the install, the old release.txt must sit
    // in ".install.previous" beside the install folder.
    EXPECT_EQ(app->command("approve_update_exit", "").status, 200);
    auto installed = call("plugin:updater|install", {{"rid", rid}});
    ASSERT_EQ(installed.status, 200) << installed.body;
    EXPECT_EQ(read_whole(install / "release.txt"), "0.5.20");
    EXPECT_EQ(read_whole(dir.path / ".install.previous" / "release.txt"), "0.5.19");

    // Kept to show that the restart keeps the same process id, as replacing the program image in
    // place does.
    const pid_t pid = app->pid();
    // No reply comes: the process replaces itself and prints its new address.
    std::thread restart([&] {
        try {
            app->command("restart_after_update", "");
        } catch (const std::exception&) {
            // The connection ends with the old image: there is no reply to read.
        }
    });
    // follow_restart waits for the restarted process's new address; the thread is joined only
    // after that.
    ASSERT_TRUE(app->follow_restart());
    restart.join();
    EXPECT_EQ(app->pid(), pid);
    auto status = app->command("app_status", "");
    EXPECT_EQ(status.status, 200);
    // The new program is the same test build, so its status is expected to still contain 0.5.19.
    EXPECT_NE(status.body.find("0.5.19"), std::string::npos);
}

// Without the manifest the download still succeeds, but install must refuse with 400, change
// nothing and leave no temporary beside the folder.
TEST_F(UpdaterServe, AProgramRunFromItsBuildFolderRefusesToReplaceIt) {
    // The program beside the build's tests: no manifest, so its folder is never swapped.
    fs::remove(install / "install.manifest");
    start_app();
    publish(GOOD);
    const auto before = digests(install);
    std::uint64_t rid = 0;
    ASSERT_EQ(check_and_download(&rid), "downloaded");
    auto installed = call("plugin:updater|install", {{"rid", rid}});
    EXPECT_EQ(installed.status, 400);
    EXPECT_EQ(nlohmann::json::parse(installed.body).get<std::string>(),
              "This copy of Varelune runs from a build folder, not an installed one, so it cannot replace itself.");
    EXPECT_EQ(digests(install), before);
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        EXPECT_EQ(entry.path().filename().string().find(".install."), std::string::npos) << entry.path();
    }
}

TEST_F(UpdaterServe, AKillDuringUnpackingLeavesTheOldFolderWholeAndTheNextStartTidiesUp) {
    start_app();
    // A large file keeps the unpacking busy long enough to be caught at it.
    publish(GOOD);
    const std::string d = dir.path.string();
    // truncate adds a 600 MiB file to the stage, then the archive is rebuilt and re-signed with
    // the release key, so the next line can offer the new signature.
    ASSERT_TRUE(succeeds("truncate -s 600M " + d + "/stage/padding && tar -czf " + (web / "release.tar.gz").string() +
                    " -C " + d + "/stage . && rm -f " + (web / "release.tar.gz.minisig").string() + " && minisign -S -s " +
                    d + "/release.key -m " + (web / "release.tar.gz").string() + " -t version:0.5.20"));
    offer("0.5.20", read_whole(web / "release.tar.gz.minisig"));
    const auto before = digests(install);
    std::uint64_t rid = 0;
    ASSERT_EQ(check_and_download(&rid), "downloaded");
    // True while an entry whose name starts with ".install.update-" sits beside the install
    // folder; rfind at position 0 is a prefix test.
    auto unpacking = [&] {
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            if (entry.path().filename().string().rfind(".install.update-", 0) == 0) return true;
        }
        return false;
    };
    // The install call blocks until the process is killed, so it runs on a thread and the
    // exception from the cut connection is absorbed.
    std::thread install_call([&] {
        try {
            call("plugin:updater|install", {{"rid", rid}});
        } catch (const std::exception&) {
            // Killed before it could answer.
        }
    });
    while (!unpacking()) std::this_thread::sleep_for(1ms);
    ::kill(app->pid(), SIGKILL);
    install_call.join();
    // After SIGKILL mid-unpack, the install folder must be unchanged and the half-unpacked
    // temporary still present beside it.
    EXPECT_EQ(digests(install), before);
    EXPECT_TRUE(unpacking());

    // The old handle is dropped before a new program is started on the same install folder.
    app.reset();
    start_app();
    // Starting again must remove the temporary while leaving the install folder unchanged.
    EXPECT_FALSE(unpacking());
    EXPECT_EQ(digests(install), before);
}

// A page listening on /events: the quit gate asks it instead of ending the process.
int open_page(int port, const std::string& token) {
    // Opens a WebSocket to /events with the session token and checks for status 101, so a page is
    // known to be connected; the caller keeps the descriptor open while the page is needed and
    // closes it after.
    const int fd = serve_client::connect_to(port, varelune::test::NEVER_SECONDS);
    const std::string request = "GET /events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The buffer is zeroed and at most 511 bytes are read, so the answer stays NUL-terminated for
    // find.
    char answer[512] = {};
    EXPECT_GT(::read(fd, answer, sizeof answer - 1), 0);
    EXPECT_NE(std::string(answer).find(" 101 "), std::string::npos) << answer;
    return fd;
}

// After each exit hook SIGTERM is sent; 300 ms later waitpid with WNOHANG must still return 0,
// meaning the process has not ended, and it must still answer app_status.
TEST_F(UpdaterServe, SigtermStaysHeldBackAfterTheExitHooks) {
    start_app();
    const int page = open_page(app->port(), app->token());
    for (const char* hook : {"approve_update_exit", "cancel_update_exit"}) {
        EXPECT_EQ(app->command(hook, "").status, 200) << hook;
        ::kill(app->pid(), SIGTERM);
        std::this_thread::sleep_for(300ms);
        int status = 0;
        EXPECT_EQ(::waitpid(app->pid(), &status, WNOHANG), 0) << hook << ": the process ended";
        EXPECT_EQ(app->command("app_status", "").status, 200) << hook;
    }
    ::close(page);
}

}  // namespace
}  // namespace varelune
