/*
 * Reads a note override and the flattened harmony render request from a value tree. In an
 * override's object form the tag `mode` may stand anywhere, so the other members are held aside as
 * key–pointer pairs and read once the tag has chosen the variant. In its array form the tag is
 * element 0 and the rest is the body. Both body readers end in `finish_body`. The harmony request
 * reads `rvcInput` directly and reads every other member afterwards, by buffered rules, into
 * `out.request`.
 */
#include "models/json_read.h"

namespace varelune::models::json_detail {

namespace {

// A name's position is the variant it stands for: index i is cast to NoteOverrideMode i, both here
// and for a numeric tag.
constexpr std::array<std::string_view, 2> kModes = {"target", "unchanged"};

std::string_view body_name(NoteOverrideMode mode) {
    return mode == NoteOverrideMode::Target ? "struct variant NoteOverride::Target"
                                            : "struct variant NoteOverride::Unchanged";
}

// Positional elements in the body: the note id, plus `midi` for Target.
std::size_t body_length(NoteOverrideMode mode) { return mode == NoteOverrideMode::Target ? 2 : 1; }

bool finish_body(NoteOverrideMode mode, bool has_id, bool has_midi, NoteOverride& out, ReadContext& cx) {
    if (!has_id) return cx.fail("missing field `noteId`");
    if (mode == NoteOverrideMode::Target && !has_midi) return cx.fail("missing field `midi`");
    out.mode = mode;
    // Neither body reader fills `midi` for Unchanged, so it is reset here rather than left holding
    // a value from before.
    if (mode == NoteOverrideMode::Unchanged) out.midi = 0;
    return true;
}

}  // namespace

bool read_override_tag(const Json& v, NoteOverrideMode& mode, ReadContext& cx) {
    if (v.is_string()) {
        const auto& name = v.get_ref<const std::string&>();
        for (std::size_t i = 0; i < kModes.size(); ++i) {
            if (kModes[i] == name) {
                mode = static_cast<NoteOverrideMode>(i);
                return true;
            }
        }
        return cx.fail("unknown variant `" + name + "`, expected " + variant_list(kModes));
    }
    // A numeric tag counts only under buffered rules; 1 gives Unchanged, while 2 fails with
    // "invalid value: integer `2`, expected variant index 0 <= i < 2".
    if (cx.buffered && v.is_number_unsigned()) {
        const auto index = v.get<std::uint64_t>();
        if (index >= kModes.size()) {
            std::string text = "invalid value: integer `";
            append_u64(text, index);
            return cx.fail(text + "`, expected variant index 0 <= i < 2");
        }
        mode = static_cast<NoteOverrideMode>(index);
        return true;
    }
    return cx.invalid_type(v, "variant identifier");
}

bool read_override_body(NoteOverrideMode mode, std::span<const Member> body, NoteOverride& out, ReadContext& cx) {
    bool has_id = false, has_midi = false;
    for (const auto& member : body) {
        if (member.key == "noteId") {
            if (has_id) return cx.fail("duplicate field `noteId`");
            has_id = true;
            if (!read_value(*member.value, out.note_id, cx)) return false;
        } else if (member.key == "midi" && mode == NoteOverrideMode::Target) {
            if (has_midi) return cx.fail("duplicate field `midi`");
            has_midi = true;
            if (!read_value(*member.value, out.midi, cx)) return false;
        }
    }
    return finish_body(mode, has_id, has_midi, out, cx);
}

bool read_override_body(NoteOverrideMode mode, std::span<const Json* const> body, NoteOverride& out, ReadContext& cx) {
    const std::size_t fields = body_length(mode);
    const auto too_short = [&](std::size_t index) {
        return cx.invalid_length(index, with_elements(body_name(mode), fields));
    };
    // An empty Target body fails as "invalid length 0, expected struct variant
    // NoteOverride::Target with 2 elements".
    if (body.empty()) return too_short(0);
    if (!read_value(*body[0], out.note_id, cx)) return false;
    if (mode == NoteOverrideMode::Target) {
        if (body.size() < 2) return too_short(1);
        if (!read_value(*body[1], out.midi, cx)) return false;
    }
    // The body is always a buffered value, whichever path the override came by.
    if (body.size() > fields) return cx.invalid_length(body.size(), ReadContext::elements_in_sequence(fields));
    // Presence was proved by the reads above, so both flags are passed as true.
    return finish_body(mode, true, true, out, cx);
}

bool read_note_override(const Json& v, NoteOverride& out, ReadContext& cx) {
    NoteOverrideMode mode{};
    if (v.is_object()) {
        bool has_mode = false;
        std::vector<Member> body;
        body.reserve(reserve_count<Member>(v.size()));
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "mode") {
                if (has_mode) return cx.fail("duplicate field `mode`");
                has_mode = true;
                if (!read_override_tag(it.value(), mode, cx)) return false;
            } else {
                // The pointers refer into `v`, which outlives `body`.
                body.push_back({it.key(), &it.value()});
            }
        }
        if (!has_mode) return cx.fail("missing field `mode`");
        return read_override_body(mode, std::span<const Member>(body), out, cx);
    }
    if (v.is_array()) {
        // The tag comes first, so an empty array has no tag to read.
        if (v.empty()) return cx.fail("missing field `mode`");
        if (!read_override_tag(v[0], mode, cx)) return false;
        std::vector<const Json*> body;
        // `v` is non-empty here, so `size() - 1` cannot wrap.
        body.reserve(reserve_count<const Json*>(v.size() - 1));
        for (std::size_t i = 1; i < v.size(); ++i) body.push_back(&v[i]);
        return read_override_body(mode, std::span<const Json* const>(body), out, cx);
    }
    return cx.invalid_type(v, "internally tagged enum NoteOverride");
}

bool read_harmony_render_request(const Json& v, HarmonyRenderRequest& out, ReadContext& cx) {
    if (!v.is_object()) return cx.invalid_type(v, "struct HarmonyRenderRequest");
    std::vector<Member> buffer;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == "rvcInput") {
            // `rvcInput` is read by the caller's rules, outside the buffer.
            if (!read_value(it.value(), out.rvc_input, cx)) return false;
        } else {
            buffer.push_back({it.key(), &it.value()});
        }
    }
    // Everything inside the harmony request is read out of the buffer.
    const bool was_buffered = cx.buffered;
    cx.buffered = true;
    const bool ok = read_members(
        [&](auto&& visit) {
            for (const auto& member : buffer) {
                if (!visit(member.key, *member.value)) return false;
            }
            return true;
        },
        out.request, cx);
    // The caller's flag is restored even when reading fails, so the reads after this one keep
    // their own rules.
    cx.buffered = was_buffered;
    return ok;
}

}  // namespace varelune::models::json_detail
