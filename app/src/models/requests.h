#pragma once
// The small request records of intake, analysis, correction and export, and the replies of
// export and app_status.

#include <optional>
#include <string>
#include <vector>

#include "models/recording.h"
#include "models/settings.h"

namespace varelune::models {

struct ImportRequest {
    std::string source_path;

    bool operator==(const ImportRequest&) const = default;
};

struct AnalyseRequest {
    std::string asset_id;

    bool operator==(const AnalyseRequest&) const = default;
};

struct PitchRequest {
    std::string analysis_id;

    bool operator==(const PitchRequest&) const = default;
};

struct TuneRequest {
    std::string analysis_id;
    TuningSettings settings;

    bool operator==(const TuneRequest&) const = default;
};

struct RenderRequest {
    std::string render_id;
    // A render whose file the caller holds: the reply may then carry only what differs from it.
    std::optional<std::string> base_render_id;

    bool operator==(const RenderRequest&) const = default;
};

struct ExportRequest {
    std::string render_id;
    std::string destination_path;
    AudioFormat format = AudioFormat::Wav;

    bool operator==(const ExportRequest&) const = default;
};

struct ExportResult {
    std::string output_path;  // exactly as the request gave it
    std::string render_id;

    bool operator==(const ExportResult&) const = default;
};

// The argument of preview_note: the page sends `noteIds`; `noteId` is the older single-note form.
struct NotePreviewRequest {
    std::string analysis_id;
    std::string note_id;
    std::vector<std::string> note_ids;
    TuningSettings settings;

    bool operator==(const NotePreviewRequest&) const = default;
};

struct ImplementedFeatures {
    bool import = false;
    bool analysis = false;
    bool tuning = false;
    bool playback = false;
    bool export_ = false;  // JSON key "export"

    bool operator==(const ImplementedFeatures&) const = default;
};

struct AppStatus {
    std::string version;
    ImplementedFeatures implemented;

    bool operator==(const AppStatus&) const = default;
};

}  // namespace varelune::models
