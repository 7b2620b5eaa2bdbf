#pragma once
// The managed plug-in catalogue: what the last completed load found (one entry per effect class,
// with the bundle that holds it), and the lock that lets one load run at a time. A load owns its
// own references to both, so it outlives nothing it needs.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/fields.h"
#include "vst3/platform.h"

namespace varelune::vst3 {

// One installed effect class.
struct PluginInfo {
    std::string class_id;
    std::string name;            // at most 120 code points
    std::string vendor;          // at most 120 code points; empty when none was given
    std::string sub_categories;  // parts separated by "|"
    std::string version;
    std::string bundle;  // the bundle folder's file name

    bool operator==(const PluginInfo&) const = default;
};

// A catalogue entry: the class and the full path text of its bundle folder.
struct CatalogEntry {
    PluginInfo info;
    std::string bundle_path;

    bool operator==(const CatalogEntry&) const = default;
};

using CatalogList = std::vector<CatalogEntry>;

struct CatalogState {
    explicit CatalogState(std::shared_ptr<Platform> shared_platform) : platform(std::move(shared_platform)) {}

    struct Cache {
        std::mutex lock;
        std::optional<CatalogList> list;  // none before the first completed load
    };

    std::shared_ptr<Platform> platform;
    std::shared_ptr<std::mutex> scan_lock = std::make_shared<std::mutex>();
    std::shared_ptr<Cache> cache = std::make_shared<Cache>();
    // How long one scanning helper may run before it is killed.
    std::chrono::milliseconds scan_limit = std::chrono::seconds(180);
};

}  // namespace varelune::vst3

namespace varelune::models::fields {

template <>
struct Record<vst3::PluginInfo> {
    static constexpr std::string_view name = "PluginInfo";
    static constexpr auto fields = std::tuple{
        field("classId", &vst3::PluginInfo::class_id),
        field("name", &vst3::PluginInfo::name),
        field("vendor", &vst3::PluginInfo::vendor),
        field("subCategories", &vst3::PluginInfo::sub_categories),
        field("version", &vst3::PluginInfo::version),
        field("bundle", &vst3::PluginInfo::bundle),
    };
};

}  // namespace varelune::models::fields
