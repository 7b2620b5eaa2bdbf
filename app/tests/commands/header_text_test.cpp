// Text in header fields: exactly one Base64 spelling of each UTF-8 text is accepted.
#include "commands/header_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace varelune::commands {
namespace {

// Each field is either accepted with exactly this text or refused with nullopt; an empty field is
// accepted as empty text, not refused.
TEST(HeaderText, Base64OfUtf8Exactly) {
    struct Case {
        const char* name;
        std::string field;
        std::optional<std::string> text;
    };
    // Only the padded standard alphabet passes; "QR==" is refused because its unused low bits are
    // not zero, making it a second spelling of one byte. Whitespace anywhere, the URL-safe
    // alphabet, bytes above ASCII and decoded bytes that are not UTF-8 are all refused.
    const Case cases[] = {
        {"empty", "", std::string()},
        {"no padding needed", "L3RtcC9hYmMud2F2", std::string("/tmp/abc.wav")},
        {"one padding symbol", "L3RtcC9hLndhdg==", std::string("/tmp/a.wav")},
        {"two padding symbols", "Lw==", std::string("/")},
        {"non-ASCII letter", "L3RtcC9jYWbDqS53YXY=", std::string("/tmp/caf\xC3\xA9.wav")},
        {"plus and slash", "Pz8/fn5+", std::string("???~~~")},
        {"unpadded", "L3RtcC9hLndhdg", std::nullopt},
        {"padding in the middle", "QQ==QQ==", std::nullopt},
        {"three padding symbols", "Q===", std::nullopt},
        {"stray bits before padding", "QR==", std::nullopt},
        {"URL-safe alphabet", "-_-_", std::nullopt},
        {"line break inside", "L3gu\nd2F2", std::nullopt},
        {"blank inside", "L3gu d2F2", std::nullopt},
        {"tab inside", "L3gu\td2F2", std::nullopt},
        {"byte above ASCII", "L3gu\xC3\xA9", std::nullopt},
        {"not UTF-8 once decoded", "/w==", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(header_text(c.field), c.text);
    }
}

// An empty header reads as empty text, while a missing header and one that is not Base64 both give
// nullopt.
TEST(HeaderText, ACallsFieldIsReadByItsName) {
    Call call;
    call.headers = {{"x-destination", "L3RtcC9hLndhdg=="}, {"x-render-id", "not base64"}, {"x-empty", ""}};
    EXPECT_EQ(header_text(call, "x-destination"), std::string("/tmp/a.wav"));
    EXPECT_EQ(header_text(call, "x-empty"), std::string());
    EXPECT_EQ(header_text(call, "x-render-id"), std::nullopt);
    EXPECT_EQ(header_text(call, "x-missing"), std::nullopt);
}

}  // namespace
}  // namespace varelune::commands
