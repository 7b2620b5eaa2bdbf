#pragma once
// One voice conversion: the request's checks, the job cache in "rvc-v2", the exchange with the
// worker and the publication of the result.
//
// Request body: u32 n, n bytes of RegionHints JSON, u32 m, m bytes of WAV (little-endian, nothing
// after). Header fields "x-rvc-job" (the page's job id) and "x-rvc-model" (the model key it
// expects). Job directories are named by a 64-bit key over the model key, the algorithm key, the
// layout key and the audio bytes, so an unchanged voice is answered from disk.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "models/rvc.h"
#include "rvc/rvc_state.h"
#include "rvc/worker.h"

namespace varelune::rvc {

inline constexpr std::uint64_t MAX_BODY = 524'288'000;
inline constexpr std::uint32_t MAX_HINTS = 1024 * 1024;
// Job directories kept besides the one just used.
inline constexpr std::size_t KEPT_JOBS = 15;

struct WavSummary {
    std::uint32_t sample_rate = 0;
    std::uint32_t frames = 0;
};

AppResult<void> validate_hints(const models::RegionHints& hints);

// The hints as the worker receives them: an object with all five keys.
nlohmann::json hints_json(const models::RegionHints& hints);

// Checks WAV bytes; with an expectation, also mono at that rate and length with samples in ±1.
AppResult<WavSummary> validate(std::span<const std::uint8_t> bytes, std::optional<WavSummary> expect);

std::string job_key(std::string_view model_key, std::string_view algorithm_key, std::string_view layout_key,
                    std::span<const std::uint8_t> audio);

// Removes the oldest job directories until 15 remain besides `keep`; never fails.
void trim_cache(const std::filesystem::path& cache, const std::filesystem::path& keep);

// Removes ".tmp…" directories in `cache` left by a run that was killed (older than a day), except
// `spare` (the live worker's).
void remove_stale(const std::filesystem::path& cache, const std::filesystem::path& spare);

// What a conversion works with while it holds the gate and the worker slot.
struct Conversion {
    const models::RvcSetup& setup;
    const std::string& expected_model;
    std::span<const std::uint8_t> audio;
    const std::filesystem::path& cache;
    const std::atomic<bool>& cancel;
    const models::RegionHints& hints;
    std::unique_ptr<Worker>& worker;  // the locked slot
    platform::Platform& platform;     // starts a new worker
    const ProgressFn& progress;
    std::chrono::steady_clock::duration time_limit;
};

AppResult<std::vector<std::uint8_t>> convert_regions(const Conversion& job);

// rvc_harmony: the whole command. `headers` holds the two header fields (when present);
// `emit_progress` sends one "rvc-progress" payload to the page.
AppResult<std::vector<std::uint8_t>> rvc_harmony(const RvcState& state, bool raw, std::span<const std::uint8_t> body,
                                                 const std::string* job_header, const std::string* model_header,
                                                 const std::function<void(std::string)>& emit_progress);

}  // namespace varelune::rvc
