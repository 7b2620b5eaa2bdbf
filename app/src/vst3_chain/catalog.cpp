/*
 * Builds the catalogue of installed effects by listing bundle folders and comparing each bundle's
 * stamp with the stored catalogue file. The helper's scan mode runs only for bundles that are new
 * or changed, or for all of them when a refresh is asked. parse_scan turns the helper's
 * one-JSON-object-per-line report into a BundleMap, and scan_with_helper runs the helper again
 * over whatever is still pending when a run stops early. load ties these together while holding
 * scan_lock: it reads the file, rescans, drops bundles no longer installed, rewrites the file, and
 * caches a sorted list with no class identifier repeated.
 */
#include "vst3_chain/catalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "files/local_file.h"
#include "files/publish.h"
#include "models/json.h"
#include "models/json_text.h"
#include "vst3/helper.h"
#include "vst3_chain/errors.h"

namespace varelune::vst3_chain {

namespace fs = std::filesystem;

namespace {

// Longest name or vendor kept for a class; longer ones are cut by first_chars.
constexpr std::size_t NAME_CHARS = 120;
// How often a scan checks whether its helper has ended.
constexpr auto SCAN_POLL = std::chrono::milliseconds(50);

// Every BundleMap key is made by this conversion, and load and scan_with_helper look bundles up
// with it, so a reported path only matches when its text is equal to this.
std::string path_text(const fs::path& path) { return files::utf8_lossy(path.native()); }

// Needs a non-empty stem and an exact, case-sensitive "vst3" tail: "Foo.vst3" passes, while
// ".vst3", "Foo.VST3" and "Foo.vst3x" fail.
bool has_bundle_extension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "vst3") == 0;
}

// Any error, such as a missing or unreadable path, counts as not a folder.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);  // follows links
}

// Splits on '|' and matches a part equal to "instrument", ignoring ASCII case only. For example,
// "Fx|Instrument" is true at its second part, "Instrument Synth" is false because that part is 16
// long, and "" is false.
bool is_instrument(std::string_view sub_categories) {
    while (true) {
        const auto bar = sub_categories.find('|');
        const auto part = sub_categories.substr(0, bar);
        if (part.size() == 10 && std::equal(part.begin(), part.end(), "instrument", [](char a, char b) {
                return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
            })) {
            return true;
        }
        if (bar == std::string_view::npos) return false;
        sub_categories.remove_prefix(bar + 1);
    }
}

// An absent or non-string member gives an empty string, so vendor, subCategories and version never
// reject a class.
std::string text_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A class is kept only with a string classId and name. Instruments are dropped here, so they never
// reach the catalogue file or the list.
std::optional<vst3::PluginInfo> plugin_from(const nlohmann::json& element, const std::string& bundle) {
    if (!element.is_object()) return std::nullopt;
    const auto id = element.find("classId");
    const auto name = element.find("name");
    if (id == element.end() || !id->is_string() || name == element.end() || !name->is_string()) return std::nullopt;
    vst3::PluginInfo info;
    info.class_id = id->get<std::string>();
    info.name = vst3::first_chars(name->get_ref<const std::string&>(), NAME_CHARS);
    info.vendor = vst3::first_chars(text_member(element, "vendor"), NAME_CHARS);
    info.sub_categories = text_member(element, "subCategories");
    info.version = text_member(element, "version");
    info.bundle = bundle;
    if (is_instrument(info.sub_categories)) return std::nullopt;
    return info;
}

// Written whole or not at all, so a crash mid-write never leaves half a file; a catalogue that
// cannot be written is simply scanned again next time.
void write_catalog(const fs::path& file, const std::string& text) {
    // Errors from creating the folder are ignored, and replace_file's result is discarded as well.
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    (void)files::replace_file(file, text, files::Access::Private);
}

}  // namespace

// Lower-cases with the root locale, so no language-specific tailoring changes the order between
// users.
std::string lower_case(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// For "Foo.vst3" the module is Contents/x86_64-linux/Foo.so. Its stat is tried first and the
// folder's is the fallback. For example, mtime 2 s and 5 ns with size 4096 gives
// "2000000005-4096". A negative seconds value gives time 0 and drops the nanoseconds.
std::string stamp(const fs::path& bundle) {
    struct stat info {};
    std::string stem = bundle.filename().string();
    if (stem.ends_with(".vst3")) stem.resize(stem.size() - 5);
    const fs::path module = bundle / "Contents" / "x86_64-linux" / (stem + ".so");
    if (::stat(module.c_str(), &info) != 0 && ::stat(bundle.c_str(), &info) != 0) return {};
    const auto seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    const auto nanos = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    const std::uint64_t time =
        seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds) * 1'000'000'000ULL + static_cast<std::uint64_t>(nanos);
    return std::to_string(time) + "-" + std::to_string(static_cast<std::uint64_t>(info.st_size));
}

// Finds bundles at depth one, or at depth two inside a non-bundle folder; nothing deeper is
// searched. An iteration error ends that listing but keeps what was already found.
std::vector<fs::path> bundles_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return found;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const fs::path path = folder / it->path().filename();
        if (!is_folder(path)) continue;
        if (has_bundle_extension(path.filename().string())) {
            found.push_back(path);
            continue;
        }
        // An unreadable grouping folder is skipped, not failed.
        std::error_code inner_error;
        fs::directory_iterator inner(path, inner_error);
        if (inner_error) continue;
        for (auto jt = inner; jt != fs::directory_iterator(); jt.increment(inner_error)) {
            if (inner_error) break;
            const fs::path candidate = path / jt->path().filename();
            if (has_bundle_extension(candidate.filename().string()) && is_folder(candidate)) {
                found.push_back(candidate);
            }
        }
    }
    return found;
}

// Lines that are not objects with string "path" and "status" are skipped. A "loading" line records
// the bundle under way, and any later finished line clears it. So at the end, loading names only a
// bundle begun after the last finished report. A path reported twice keeps its later result.
ScanOutput parse_scan(std::string_view text) {
    ScanOutput out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Text without a final newline still yields its last line; a trailing "\n" leaves empty
        // text and ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_discarded() || !value.is_object()) continue;
        const auto path = value.find("path");
        if (path == value.end() || !path->is_string()) continue;
        const auto status = value.find("status");
        if (status == value.end() || !status->is_string()) continue;
        const std::string& path_value = path->get_ref<const std::string&>();
        const std::string& status_value = status->get_ref<const std::string&>();
        if (status_value == "loading") {
            out.loading = path_value;
            continue;
        }
        out.loading.reset();
        CachedBundle bundle;
        bundle.ok = status_value == "ok";
        const auto error = value.find("error");
        if (error != value.end() && error->is_string()) bundle.error = error->get<std::string>();
        // Classes carry only the bundle's last path component, while the map key stays the full
        // path.
        const std::string bundle_name(files::last_component(path_value));
        const auto classes = value.find("classes");
        if (classes != value.end() && classes->is_array()) {
            for (const auto& element : *classes) {
                if (auto info = plugin_from(element, bundle_name)) bundle.classes.push_back(std::move(*info));
            }
        }
        out.results.insert_or_assign(path_value, std::move(bundle));
    }
    return out;
}

// Each run gets a fresh job folder, writes to scan.jsonl, and passes "scan", the output path and
// every pending bundle. A bundle left loading is recorded as failed with STOPPED_SCANNER, so the
// next run skips it. For example, with A, B and C, where B crashes the first run: A and B are
// resolved, and a second run scans C.
AppResult<BundleMap> scan_with_helper(vst3::CatalogState& catalog, const fs::path& helper,
                                      const std::vector<fs::path>& bundles) {
    std::vector<fs::path> pending = bundles;
    BundleMap results;
    std::size_t runs = 0;
    while (!pending.empty()) {
        auto folder = catalog.platform->make_job_folder();
        if (!folder.ok()) return io(folder.error());
        const vst3::JobFolder job(std::move(folder).value());
        const fs::path output = job.path() / "scan.jsonl";
        vst3::Launch launch{helper, {"scan", output.string()}, {}, {}};
        for (const auto& bundle : pending) launch.args.push_back(bundle.string());
        auto child = catalog.platform->start(launch);
        if (!child.ok()) return io(child.error());
        auto ended = vst3::wait_for(**child, catalog.scan_limit, SCAN_POLL);
        if (!ended.ok()) return io(ended.error());
        ++runs;
        auto scanned = parse_scan(vst3::read_text_or_empty(output));
        for (auto& [path, bundle] : scanned.results) results.insert_or_assign(path, std::move(bundle));
        if (scanned.loading) {
            results.insert_or_assign(*scanned.loading, CachedBundle{{}, false, std::string(STOPPED_SCANNER), {}});
        }
        std::erase_if(pending, [&](const fs::path& bundle) { return results.count(path_text(bundle)) != 0; });
        // Stops when the first run resolved nothing, since pending only shrinks, or after
        // bundles.size()+1 runs, which bounds repeated crashes.
        if (pending.size() == bundles.size() || runs == bundles.size() + 1) break;
    }
    return results;
}

// Map order makes the keys sorted. The shape written is the object form that read_catalog_file
// accepts as version 1.
std::string catalog_file_text(const BundleMap& bundles) {
    std::string out = "{\"version\":1,\"bundles\":{";
    bool first = true;
    for (const auto& [path, bundle] : bundles) {
        if (!first) out += ',';
        first = false;
        models::append_json_string(out, path);
        out += ':';
        models::append_compact_json(out, bundle);
    }
    out += "}}";
    return out;
}

// Accepts {"version":1,"bundles":{...}} or the array [1,{...}]. Any other version, or any bundle
// that fails to deserialize, rejects the whole file, and load then rescans every bundle.
std::optional<BundleMap> read_catalog_file(std::string_view text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    const nlohmann::json* version = nullptr;
    const nlohmann::json* bundles = nullptr;
    if (value.is_object()) {
        const auto v = value.find("version");
        const auto b = value.find("bundles");
        if (v == value.end() || b == value.end()) return std::nullopt;
        version = &*v;
        bundles = &*b;
    } else if (value.is_array() && value.size() == 2) {
        version = &value[0];
        bundles = &value[1];
    } else {
        return std::nullopt;
    }
    if (!version->is_number_unsigned() || version->get<std::uint64_t>() != 1 || !bundles->is_object()) {
        return std::nullopt;
    }
    BundleMap out;
    for (auto it = bundles->begin(); it != bundles->end(); ++it) {
        auto bundle = models::deserialize<CachedBundle>(it.value());
        if (!bundle.ok()) return std::nullopt;
        out.insert_or_assign(it.key(), std::move(bundle).value());
    }
    return out;
}

AppResult<vst3::CatalogList> load(vst3::CatalogState& catalog, bool refresh) {
    // The load keeps its own references, so the state may be shared with other loads freely.
    const auto scan_lock = catalog.scan_lock;
    const auto cache = catalog.cache;
    // Held for the whole load, so scans never overlap. A waiting load that is not refreshing then
    // finds the list just cached.
    const std::lock_guard one_load(*scan_lock);
    if (!refresh) {
        const std::lock_guard held(cache->lock);
        if (cache->list) return *cache->list;
    }

    auto data = catalog.platform->data_folder();
    if (!data.ok()) return io(data.error());
    const fs::path file = *data / CATALOG_FILE;
    BundleMap bundles;
    // A missing, unreadable or undecodable file leaves bundles empty, so every listed bundle is
    // scanned.
    if (auto bytes = vst3::read_file(file); bytes.ok()) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (auto read = read_catalog_file(text)) {
            bundles = std::move(*read);
        }
    }

    std::vector<fs::path> listed;
    for (const auto& folder : vst3::plugin_folders()) {
        auto found = bundles_in(folder);
        listed.insert(listed.end(), found.begin(), found.end());
    }
    // Sorting hands the helper the bundles in a fixed order.
    std::sort(listed.begin(), listed.end());

    std::vector<fs::path> to_scan;
    for (const auto& bundle : listed) {
        const auto known = bundles.find(path_text(bundle));
        // An empty stamp (one that cannot be read) is compared like any other. It matches a stored
        // empty stamp, so such a bundle is not rescanned.
        if (refresh || known == bundles.end() || known->second.stamp != stamp(bundle)) to_scan.push_back(bundle);
    }
    if (!to_scan.empty()) {
        // The helper is looked up only when something must be scanned. Any failure returns before
        // the file or the cache is touched.
        auto helper = vst3::helper(*catalog.platform);
        if (!helper.ok()) return std::move(helper).error();
        auto scanned = scan_with_helper(catalog, *helper, to_scan);
        if (!scanned.ok()) return std::move(scanned).error();
        for (const auto& bundle : to_scan) {
            const std::string key = path_text(bundle);
            const auto result = scanned->find(key);
            // A bundle the helper never reported gets NOT_SCANNED. Its stamp is still recorded, so
            // it is retried only after it changes or on a refresh.
            CachedBundle entry = result != scanned->end() ? result->second
                                                          : CachedBundle{{}, false, std::string(NOT_SCANNED), {}};
            entry.stamp = stamp(bundle);
            bundles.insert_or_assign(key, std::move(entry));
        }
    }
    std::vector<std::string> listed_texts;
    listed_texts.reserve(listed.size());
    for (const auto& bundle : listed) listed_texts.push_back(path_text(bundle));
    // Sorted for binary_search. Entries for bundles no longer installed are dropped, so the file
    // lists only what is on disk.
    std::sort(listed_texts.begin(), listed_texts.end());
    std::erase_if(bundles, [&](const auto& entry) {
        return !std::binary_search(listed_texts.begin(), listed_texts.end(), entry.first);
    });

    // Rewritten on every load that reaches here, even when nothing changed.
    write_catalog(file, catalog_file_text(bundles));

    struct Sorted {
        std::string key;
        vst3::CatalogEntry entry;
    };
    std::vector<Sorted> sorted;
    for (const auto& [path, bundle] : bundles) {
        for (const auto& info : bundle.classes) sorted.push_back({lower_case(info.name), {info, path}});
    }
    // The stable sort keeps the map's path order among equal names. For example, one classId with
    // the same name in /a/X.vst3 and /b/X.vst3 keeps /a's entry at the de-duplication below.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted& a, const Sorted& b) { return a.key < b.key; });
    vst3::CatalogList list;
    std::set<std::string> seen;
    for (auto& item : sorted) {
        if (!seen.insert(item.entry.info.class_id).second) continue;
        list.push_back(std::move(item.entry));
    }
    // The cache is set under its own lock, after scan_lock already serialised loads; the caller
    // gets its own copy.
    const std::lock_guard held(cache->lock);
    cache->list = list;
    return list;
}

}  // namespace varelune::vst3_chain
