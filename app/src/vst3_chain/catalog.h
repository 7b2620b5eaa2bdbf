#pragma once
// The catalogue of installed effects. Nothing here loads a plug-in: bundles that are new or whose
// stamp changed go to the helper's scan mode, and what it reports is kept in memory and in
// "vst3-catalog.json" in the user's data folder, so that a load over an unchanged machine starts
// no helper and, once cached, touches no disk at all.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "models/fields.h"
#include "vst3/catalog_state.h"

namespace varelune::vst3_chain {

inline constexpr std::string_view CATALOG_FILE = "vst3-catalog.json";
inline constexpr std::string_view NOT_SCANNED = "The plugin could not be scanned.";
inline constexpr std::string_view STOPPED_SCANNER = "The plugin stopped the scanner while loading.";

// What the catalogue remembers of one bundle.
struct CachedBundle {
    std::string stamp;
    bool ok = false;
    std::optional<std::string> error;
    std::vector<vst3::PluginInfo> classes;  // instrument classes already removed

    bool operator==(const CachedBundle&) const = default;
};

using BundleMap = std::map<std::string, CachedBundle>;

struct CatalogRequest {
    std::optional<bool> refresh;
};

// The catalogue: from the cache, or after listing the folders and scanning what changed. Sorted
// by lower-cased name, no class identifier twice.
AppResult<vst3::CatalogList> load(vst3::CatalogState& catalog, bool refresh);

// "t-s": the modification time in nanoseconds and the size of the bundle's module (an upgrade
// replaces it without touching the folder), else of the bundle folder; empty when neither reads.
std::string stamp(const std::filesystem::path& bundle);

// The bundle folders of one plug-in folder, and of its grouping folders one level down.
std::vector<std::filesystem::path> bundles_in(const std::filesystem::path& folder);

struct ScanOutput {
    BundleMap results;                   // stamps empty
    std::optional<std::string> loading;  // a bundle the helper began and never finished
};
ScanOutput parse_scan(std::string_view text);

// Scans in as many helper runs as crashing bundles need (at most one more than there are bundles).
AppResult<BundleMap> scan_with_helper(vst3::CatalogState& catalog, const std::filesystem::path& helper,
                                      const std::vector<std::filesystem::path>& bundles);

// The catalogue file's text, and its reading (none when it does not decode or is not version 1).
std::string catalog_file_text(const BundleMap& bundles);
std::optional<BundleMap> read_catalog_file(std::string_view text);

// The order of the list: the full Unicode lower-case mapping, compared byte by byte.
std::string lower_case(std::string_view text);

}  // namespace varelune::vst3_chain

namespace varelune::models::fields {

template <>
struct Record<vst3_chain::CachedBundle> {
    static constexpr std::string_view name = "CachedBundle";
    static constexpr auto fields = std::tuple{
        field("stamp", &vst3_chain::CachedBundle::stamp),
        field("ok", &vst3_chain::CachedBundle::ok),
        field("error", &vst3_chain::CachedBundle::error),
        field("classes", &vst3_chain::CachedBundle::classes),
    };
};

template <>
struct Record<vst3_chain::CatalogRequest> {
    static constexpr std::string_view name = "CatalogRequest";
    static constexpr auto fields = std::tuple{
        field("refresh", &vst3_chain::CatalogRequest::refresh, DEFAULTED),
    };
};

}  // namespace varelune::models::fields
