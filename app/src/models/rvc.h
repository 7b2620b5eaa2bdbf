#pragma once
// Records of voice conversion: the connected folder, its status, the commands' small requests and
// the timeline guides sent with each conversion.

#include <array>
#include <string>
#include <vector>

namespace varelune::models {

// The connected RVC folder as stored in "rvc.json" and handed to the worker as "setup.json".
struct RvcSetup {
    std::string root;

    bool operator==(const RvcSetup&) const = default;
};

// The connected voice: the model key of the folder and its display name.
struct RvcStatus {
    std::string model_key;
    std::string model_name;

    bool operator==(const RvcStatus&) const = default;
};

struct ConfigureRvcRequest {
    std::string path;

    bool operator==(const ConfigureRvcRequest&) const = default;
};

struct CancelRvcRequest {
    std::string job_id;

    bool operator==(const CancelRvcRequest&) const = default;
};

// Timeline guides of one voice, in seconds on the voice's timeline. Read strictly: an unknown or
// repeated key is refused.
struct RegionHints {
    std::string layout_key;
    std::vector<double> markers;
    std::vector<double> chords;
    std::vector<double> guides;
    std::vector<std::array<double, 2>> notes;

    bool operator==(const RegionHints&) const = default;
};

}  // namespace varelune::models
