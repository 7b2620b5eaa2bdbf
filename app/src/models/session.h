#pragma once
// The session file's manifest and the requests and replies of the session, store and
// vocal-track commands.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/recording.h"
#include "models/render.h"

namespace varelune::models {

// One additional singer as the session file describes it.
struct VocalManifest {
    std::string id;
    AudioMetadata audio;
    std::optional<PitchAnalysis> analysis;
    std::optional<CorrectedAudio> render;

    bool operator==(const VocalManifest&) const = default;
};

// Section 0 of a session file. `ui` is the page's own object, held as a value tree and never
// looked into: it comes back with equal content, its object keys in ascending order.
struct Manifest {
    std::uint32_t version = 1;
    AudioMetadata audio;
    std::optional<PitchAnalysis> analysis;
    std::optional<CorrectedAudio> render;
    nlohmann::json ui;
    std::vector<std::string> harmony_files;
    std::vector<VocalManifest> vocals;

    bool operator==(const Manifest&) const = default;
};

struct SaveVocalRequest {
    std::string id;
    std::string asset_id;
    std::optional<std::string> analysis_id;
    std::optional<std::string> render_id;

    bool operator==(const SaveVocalRequest&) const = default;
};

struct SaveRequest {
    std::string path;
    std::string asset_id;
    std::optional<std::string> analysis_id;
    std::optional<std::string> render_id;
    nlohmann::json ui;
    std::optional<std::string> backing_id;
    std::vector<std::string> harmony_files;
    std::vector<SaveVocalRequest> vocals;

    bool operator==(const SaveRequest&) const = default;
};

struct PathRequest {
    std::string path;

    bool operator==(const PathRequest&) const = default;
};

struct TicketRequest {
    std::string ticket;

    bool operator==(const TicketRequest&) const = default;
};

struct HarmonyFileRequest {
    std::string file_id;
    std::string source_path;

    bool operator==(const HarmonyFileRequest&) const = default;
};

struct FileIdRequest {
    std::string file_id;

    bool operator==(const FileIdRequest&) const = default;
};

struct ImportVocalRequest {
    std::string id;
    std::string source_path;

    bool operator==(const ImportVocalRequest&) const = default;
};

struct VocalIdRequest {
    std::string id;

    bool operator==(const VocalIdRequest&) const = default;
};

// The reply of stage_backing.
struct StagedBacking {
    std::string backing_id;

    bool operator==(const StagedBacking&) const = default;
};

// The reply of prepare_session: the ticket to activate and the manifest with its fresh ids.
struct PreparedReply {
    std::string ticket;
    Manifest manifest;

    bool operator==(const PreparedReply&) const = default;
};

}  // namespace varelune::models
