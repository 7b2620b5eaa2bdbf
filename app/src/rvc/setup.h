#pragma once
// The connected RVC folder: its check, its two keys, and the stored choice in "rvc.json".
//
// The model key names the trained voice and its runtime files (path, size and modification time of
// each required file); the algorithm key names the worker script and every installed Python
// package (their METADATA files). Both are computed afresh at every call.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "platform/platform.h"
#include "models/rvc.h"

namespace varelune::rvc {

inline constexpr std::string_view MODEL_NAME = "Local trained voice";

// The files a connected folder must hold, in the order they are keyed (not alphabetical).
inline constexpr std::array<std::string_view, 12> REQUIRED_FILES = {
    ".venv/bin/python",
    "checkpoints/best.pth",
    "training-config.json",
    "trained-voice.index",
    "rvc/infer/vc/pipeline.py",
    "rvc/infer/hubert.py",
    "rvc/infer/module/models.py",
    "rvc/infer/rmvpe.py",
    "rvc/assets/hubert_base/preprocessor_config.json",
    "rvc/assets/rmvpe.pt",
    "rvc/assets/hubert_base/config.json",
    "rvc/assets/hubert_base/pytorch_model.bin",
};

// "rvc1-" + 16 hex digits over the folder path and each required file's metadata.
AppResult<std::string> fingerprint(const std::string& root);

// 16 hex digits over `script` and every METADATA file of the folder's environment.
AppResult<std::string> algorithm_key(const std::string& root, std::string_view script);
// The same with the worker script this program carries.
AppResult<std::string> algorithm_key(const std::string& root);

AppResult<models::RvcStatus> status(const std::string& root);

// The stored folder choice.
AppResult<models::RvcSetup> read_setup(const platform::UserFolders& folders);

// configure_rvc: checks the folder, stores its canonical path, replies with its status. A
// failure leaves the stored choice as it was.
AppResult<models::RvcStatus> configure_rvc(const models::ConfigureRvcRequest& request,
                                          const platform::UserFolders& folders);

// rvc_status: none when no folder was ever connected.
AppResult<std::optional<models::RvcStatus>> rvc_status(const platform::UserFolders& folders);

}  // namespace varelune::rvc
