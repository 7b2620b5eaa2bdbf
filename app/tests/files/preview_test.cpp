/*
 * Tests read_preview, which reads a local audio file picked for preview into memory. A path must
 * be absolute and end in a listed extension, compared without regard to case and judged by the
 * last extension only; the content is not examined. A missing target gives the open error, and
 * anything that is not a non-empty regular file within codec::MAX_BYTES gives the size error. The
 * tests also check that the bytes come back exactly and that a set cancel flag outranks every
 * other answer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "processing/codec/decode.h"
#include "files/preview.h"
#include "temp_dir.h"
#include "wav_fixtures.h"

using namespace varelune;
using namespace varelune::processing;
using wav_fixtures::Bytes;
namespace fs = std::filesystem;

namespace {

// Never set, so reads in these tests are not cancelled.
const core::CancelFlag kNever{false};
const AppError kChoose =
    AppError::invalid_input("preview_audio", "Choose a local WAV, MP3, M4A, AAC, FLAC, Ogg, Opus or AIFF file.");
const AppError kOpen = AppError::io("preview_audio", "The selected audio could not be opened.");
const AppError kSize = AppError::invalid_input("preview_audio", "Choose a non-empty audio file no larger than 128 MiB.");
const AppError kCancelled =
    AppError::make(ErrorCode::Cancelled, "processing", "Operation cancelled. The previous recording is preserved.");

}  // namespace

TEST(PreviewRead, PathRulesAndFileChecks) {
    TempDir dir;
    const Bytes text = {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'};
    // Every file holds the same plain text, so acceptance can depend only on the name.
    for (const char* name : {"a.wav", "b.WAV", "c.Opus", "d.mp3", "e.m4a", "f.aac", "g.flac", "h.ogg", "i.aif", "j.AIFF",
                             "k.wave", "noext", ".wav", "l.wav.txt"}) {
        dir.file(name, text);
    }
    dir.file("one.ogg", Bytes{7});
    dir.file("empty.mp3", Bytes{});
    fs::create_directory(dir.path / "folder.flac");
    // The link's target exists, so the link case is read through to d.mp3's bytes.
    fs::create_symlink(dir.path / "d.mp3", dir.path / "link.m4a");
    fs::create_symlink(dir.path / "gone.wav", dir.path / "dangling.wav");
    ::mkfifo((dir.path / "pipe.wav").c_str(), 0600);
    // at_limit and over_limit differ in length by one byte, straddling codec::MAX_BYTES.
    const std::string at_limit = dir.sparse("limit.flac", Bytes{'f', 'L', 'a', 'C'}, static_cast<off_t>(codec::MAX_BYTES));
    const std::string over_limit = dir.sparse("over.flac", Bytes{'f', 'L', 'a', 'C'}, static_cast<off_t>(codec::MAX_BYTES) + 1);
    const auto p = [&](const char* name) { return (dir.path / name).string(); };

    struct Case {
        const char* name;
        std::string path;
        std::optional<AppError> error;
        std::size_t size = 0;
    };
    // The relative case is computed from the current directory, so it names a file that exists and
    // is still refused. The empty path is refused by the path rules before any file check.
    const Case cases[] = {
        {"wav", p("a.wav"), std::nullopt, text.size()},
        {"capital extension", p("b.WAV"), std::nullopt, text.size()},
        {"mixed case", p("c.Opus"), std::nullopt, text.size()},
        {"content is not examined", p("d.mp3"), std::nullopt, text.size()},
        {"m4a", p("e.m4a"), std::nullopt, text.size()},
        {"aac", p("f.aac"), std::nullopt, text.size()},
        {"flac", p("g.flac"), std::nullopt, text.size()},
        {"ogg", p("h.ogg"), std::nullopt, text.size()},
        {"aif", p("i.aif"), std::nullopt, text.size()},
        {"aiff", p("j.AIFF"), std::nullopt, text.size()},
        {"link followed", p("link.m4a"), std::nullopt, text.size()},
        {"one byte", p("one.ogg"), std::nullopt, 1},
        {"exactly 128 MiB", at_limit, std::nullopt, codec::MAX_BYTES},
        {"wave", p("k.wave"), kChoose},
        {"no extension", p("noext"), kChoose},
        {"only a leading dot", p(".wav"), kChoose},
        {"last extension counts", p("l.wav.txt"), kChoose},
        {"relative, although it exists", fs::relative(p("a.wav"), fs::current_path()).string(), kChoose},
        {"empty path", "", kChoose},
        {"missing", p("none.wav"), kOpen},
        {"dangling link", p("dangling.wav"), kOpen},
        {"empty file", p("empty.mp3"), kSize},
        {"folder named .flac", p("folder.flac"), kSize},
        {"FIFO, without waiting for a writer", p("pipe.wav"), kSize},
        {"one byte over", over_limit, kSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = files::read_preview(c.path, kNever);
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error().message;
            // On success only the length is compared; exact content is checked in the next test.
            EXPECT_EQ(r->size(), c.size);
        }
    }
}

TEST(PreviewRead, ReturnsTheBytesExactly) {
    TempDir dir;
    Bytes bytes(200'000);
    // i >> 9 shifts the pattern every 512 bytes, so a misplaced block of 256 bytes would not
    // match.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    auto r = files::read_preview(dir.file("song.flac", bytes), kNever);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, bytes);
}

TEST(PreviewRead, CancelWinsOverEveryOtherAnswer) {
    TempDir dir;
    const std::string good = dir.file("song.mp3", Bytes(100, 1));
    core::CancelFlag cancelled{true};
    // Without the cancel, these paths would give success, a path refusal and a path refusal in
    // turn; each must give kCancelled, so the cancel is checked first.
    for (const std::string& path : {good, std::string("relative.mp3"), std::string("/nowhere/x.txt")}) {
        SCOPED_TRACE(path);
        auto r = files::read_preview(path, cancelled);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), kCancelled);
    }
}
