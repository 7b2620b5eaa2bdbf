#pragma once
// Acting on a running session without stopping its audio: replacing its chain, opening one slot's
// plug-in window until the user is done with it, and capturing every slot's state. A replacement
// and a window answer on the socket at once and deliver their outcome later as a file in the
// session's job folder; wait_for watches for it together with the helper and the session.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "models/fields.h"
#include "vst3/catalog_state.h"
#include "vst3_chain/chain_spec.h"
#include "vst3_stream/live_session.h"

namespace varelune::vst3_stream {

inline constexpr std::string_view BAD_SLOT = "Invalid plugin slot.";
inline constexpr std::string_view WINDOW_OPEN = "That plugin's window is already open.";
inline constexpr std::string_view NO_ANSWER = "The vocal chain did not respond in time.";

struct GraphRequest {
    std::uint32_t id = 0;
    vst3_chain::ChainSpec chain;
};

struct EditorRequest {
    std::uint32_t id = 0;
    std::string slot;
};

// The result file's text once it exists; the error file's "error" text (or its whole text) once
// that exists; CLOSED once the session is closed or its helper has ended; NO_ANSWER after `limit`.
AppResult<std::string> wait_for(LiveSession& session, const std::filesystem::path& result,
                                const std::filesystem::path& error, std::chrono::milliseconds limit);

// Replaces the session's chain and returns the new report. The job number is taken only once the
// chain has resolved.
AppResult<GraphReport> replace_chain(LiveSession& session, vst3::CatalogState& catalog,
                                     const vst3_chain::ChainSpec& chain, std::chrono::milliseconds limit);

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool valid_slot(std::string_view slot);

// Keeps a slot in the session's set of open windows for as long as its editor command runs.
class EditorGuard {
public:
    // Null when the slot's window is already open.
    static std::unique_ptr<EditorGuard> claim(std::shared_ptr<LiveSession> session, std::string slot);
    EditorGuard(std::shared_ptr<LiveSession> session, std::string slot)
        : session_(std::move(session)), slot_(std::move(slot)) {}
    EditorGuard(const EditorGuard&) = delete;
    EditorGuard& operator=(const EditorGuard&) = delete;
    ~EditorGuard();

    LiveSession& session() const { return *session_; }
    const std::string& slot() const { return slot_; }

private:
    std::shared_ptr<LiveSession> session_;
    std::string slot_;
};

// Opens the claimed slot's window and returns its state text once the user is done.
AppResult<std::string> edit_slot(const EditorGuard& guard, std::chrono::milliseconds limit);

// Every slot's state text by slot id.
AppResult<std::map<std::string, std::string>> snapshot(LiveSession& session);

}  // namespace varelune::vst3_stream

namespace varelune::models::fields {

template <>
struct Record<vst3_stream::GraphRequest> {
    static constexpr std::string_view name = "GraphRequest";
    static constexpr auto fields = std::tuple{
        field("id", &vst3_stream::GraphRequest::id),
        field("chain", &vst3_stream::GraphRequest::chain),
    };
};

template <>
struct Record<vst3_stream::EditorRequest> {
    static constexpr std::string_view name = "EditorRequest";
    static constexpr auto fields = std::tuple{
        field("id", &vst3_stream::EditorRequest::id),
        field("slot", &vst3_stream::EditorRequest::slot),
    };
};

}  // namespace varelune::models::fields
