#include "commands/export.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "models/json.h"
#include "files/export.h"
#include "files/local_file.h"
#include "state/audio_state.h"

namespace varelune::commands {

namespace export_ {

namespace {

// The 6-bit value of a standard-alphabet Base64 symbol, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 decoders are lenient in different ways (white space, missing padding, stray low bits);
// the check comes first so that exactly one spelling of each text is accepted.
bool canonical_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::size_t symbols = text.size() - padding;
    for (std::size_t i = 0; i < symbols; ++i) {
        if (sextet(text[i]) < 0) return false;
    }
    if (padding == 0) return true;
    // The bits of the last symbol that no output byte takes must be zero.
    const int last = sextet(text[symbols - 1]);
    return padding == 1 ? (last & 0x3) == 0 : (last & 0xF) == 0;
}

}  // namespace

std::optional<std::string> header_text(std::string_view field) {
    for (const char c : field) {
        const auto b = static_cast<unsigned char>(c);
        if (!(b == '\t' || (b >= 0x20 && b <= 0x7E))) return std::nullopt;
    }
    if (!canonical_base64(field)) return std::nullopt;
    if (field.empty()) return std::string();
    std::vector<unsigned char> decoded(field.size() / 4 * 3);
    const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(field.data()),
                                  static_cast<int>(field.size()));
    if (n < 0) return std::nullopt;
    // The block decoder counts the padding as zero bytes.
    std::size_t length = static_cast<std::size_t>(n);
    if (field.ends_with("==")) {
        length -= 2;
    } else if (field.ends_with("=")) {
        length -= 1;
    }
    std::string text(reinterpret_cast<const char*>(decoded.data()), length);
    if (files::utf8_lossy(text) != text) return std::nullopt;
    return text;
}

}  // namespace export_

namespace {

constexpr std::string_view INCOMPLETE_MESSAGE = "The export request is incomplete.";
constexpr std::string_view NO_AUDIO_MESSAGE = "The export request carried no audio.";

Outcome export_audio(Call& call, Context& ctx) {
    auto request = read_request<models::ExportRequest>(call);
    if (!request.ok()) return Reply::shell_error(request.error());
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr) return ctx.missing_state("AudioState");
    auto busy = audio->start();
    if (!busy.ok()) return busy.error();
    auto render = audio->get_render(request->render_id);
    if (!render.ok()) return render.error();
    return Job([cancel = audio->cancel_requested, render = std::move(*render), request = std::move(*request),
                busy = std::move(*busy)]() mutable -> Reply {
        const state::BusyGuard held = std::move(busy);
        auto result = files::export_render(*render, request, *cancel);
        if (!result.ok()) return Reply::reject(result.error());
        return Reply::json(models::to_compact_json(*result));
    });
}

// Runs inside its task: the page's bytes are already in memory, and this writes them out.
Outcome write_export(Call& call, Context& ctx) {
    const auto incomplete = [] {
        return AppError::invalid_input(std::string(files::OPERATION), std::string(INCOMPLETE_MESSAGE));
    };
    std::optional<std::string> destination;
    std::optional<std::string> render_id;
    if (const std::string* field = call.header("x-destination")) destination = export_::header_text(*field);
    if (!destination) return incomplete();
    if (const std::string* field = call.header("x-render-id")) render_id = export_::header_text(*field);
    if (!render_id) return incomplete();
    if (!call.raw) {
        return AppError::invalid_input(std::string(files::OPERATION), std::string(NO_AUDIO_MESSAGE));
    }
    auto* audio = ctx.state<state::AudioState>();
    if (audio == nullptr) return ctx.missing_state("AudioState");
    auto busy = audio->start();
    if (!busy.ok()) return busy.error();
    // An export of the uncorrected recording names no render.
    if (!render_id->empty()) {
        if (auto render = audio->get_render(*render_id); !render.ok()) return render.error();
    }
    static constexpr std::array<std::string_view, 2> ALLOWED = {"wav", "mp3"};
    auto written = files::write_new_file(*destination, call.body, ALLOWED, *audio->cancel_requested);
    if (!written.ok()) return written.error();
    return Reply::json(models::to_compact_json(models::ExportResult{std::move(*destination), std::move(*render_id)}));
}

}  // namespace

void bind_export(Router& router) {
    router.bind("export_audio", export_audio);
    router.bind("write_export", write_export);
}

}  // namespace varelune::commands
