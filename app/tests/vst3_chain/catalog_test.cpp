// The plug-in catalogue: the scan log read line by line, the folders listed, stamps, and whole
// loads through the real helper over the helper's test bundles and the installed zam bundles.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>

#include "models/json.h"
#include "plugin_fixtures.h"
#include "vst3/helper.h"
#include "vst3_chain/catalog.h"

namespace {

using namespace varelune;
using namespace plugin_fixtures;
using vst3_chain::CachedBundle;

// Builds one scan-log line as JSON text ending in a newline. `rest` goes in raw just before the
// closing brace, so it must begin with a comma. For example, line("/p/A.vst3", "ok") gives
// {"path":"/p/A.vst3","status":"ok"} and a newline.
std::string line(const std::string& path, const std::string& status, const std::string& rest = "") {
    return R"({"path":")" + path + R"(","status":")" + status + "\"" + rest + "}\n";
}

TEST(CatalogScan, LinesRecordResultsAndTheLastUnfinishedLoad) {
    // Of the six class entries, the test expects only A1 and C3 back. B2's sub-categories hold
    // Instrument and it is dropped, while C3's Instrumental is kept. D4 has no name, E5's name is
    // a number, and "x" is not an object.
    const std::string classes =
        R"(,"classes":[{"classId":"A1","name":"Comp","vendor":"V","subCategories":"Fx|Dynamics","version":"1.0"},)"
        R"({"classId":"B2","name":"Synth","subCategories":"Instrument|Synth"},)"
        R"({"classId":"C3","name":"Pad","subCategories":"Fx|Instrumental"},)"
        R"({"classId":"D4"},{"classId":"E5","name":7},"x"])";
    // One loads and succeeds, Two loads and fails, then come a line cut off mid-object, a blank
    // line and a CRLF line, and finally Four starts loading and never reports. The cut and blank
    // lines must be passed over without ending the parse.
    const std::string text = line("/p/One.vst3", "loading") + line("/p/One.vst3", "ok", classes) +
                             line("/p/Two.vst3", "loading") + line("/p/Two.vst3", "error", R"(,"error":"Bad.")") +
                             "{\"path\":\"/p/Thr" /* cut by a kill */ + "\n\r\n" + line("/p/Four.vst3", "loading");
    const auto out = vst3_chain::parse_scan(text);
    // There are two results, not four: the cut line gives nothing, and Four has a loading line but
    // no result line.
    ASSERT_EQ(out.results.size(), 2u);
    const CachedBundle& one = out.results.at("/p/One.vst3");
    EXPECT_TRUE(one.ok);
    EXPECT_EQ(one.error, std::nullopt);
    ASSERT_EQ(one.classes.size(), 2u);
    // The last PluginInfo field is the file name taken from the bundle's path. A missing vendor or
    // version becomes an empty string.
    EXPECT_EQ(one.classes[0], (vst3::PluginInfo{"A1", "Comp", "V", "Fx|Dynamics", "1.0", "One.vst3"}));
    EXPECT_EQ(one.classes[1], (vst3::PluginInfo{"C3", "Pad", "", "Fx|Instrumental", "", "One.vst3"}));
    // parse_scan leaves the stamp empty. An error line gives ok false, its error text and no
    // classes.
    EXPECT_EQ(out.results.at("/p/Two.vst3"), (CachedBundle{"", false, "Bad.", {}}));
    // Four's loading line is the last line and no result follows it, so Four is reported as the
    // load still in progress when the log ended.
    EXPECT_EQ(out.loading, "/p/Four.vst3");

    // A loading line followed by another bundle's result leaves no marker.
    const auto later = vst3_chain::parse_scan(line("/p/A.vst3", "loading") + line("/p/B.vst3", "ok"));
    EXPECT_EQ(later.loading, std::nullopt);
    // A line without a text status changes nothing, the marker included.
    const auto odd = vst3_chain::parse_scan(line("/p/A.vst3", "loading") + R"({"path":"/p/B.vst3","status":1})");
    EXPECT_EQ(odd.loading, "/p/A.vst3");
    EXPECT_TRUE(odd.results.empty());
}

TEST(CatalogScan, NamesAndVendorsKeepTheirFirst120CodePoints) {
    std::string name;
    // 200 copies of the two-byte é make 200 code points. Keeping 120 of them keeps 120 × 2 = 240
    // bytes, which is why the expected text is the first 240 bytes.
    for (int i = 0; i < 200; ++i) name += "\xC3\xA9";  // é
    const auto out = vst3_chain::parse_scan(line("/p/X.vst3", "ok", R"(,"classes":[{"classId":"A","name":")" + name +
                                                                         R"(","vendor":")" + name + R"("}])"));
    const auto& info = out.results.at("/p/X.vst3").classes.at(0);
    EXPECT_EQ(info.name, name.substr(0, 240));
    EXPECT_EQ(info.vendor, name.substr(0, 240));
}

TEST(CatalogFolders, BundlesAtTheTopAndOneGroupingLevelDown) {
    TempDir dir;
    const fs::path f = dir.path;
    // Only Top, Vendor/Inner and Elsewhere/Target are real bundle folders within reach. Caps.VST3
    // and the bare ".vst3" are not listed. Deep sits two levels down and plain lacks the suffix.
    for (const char* d : {"Top.vst3", "Caps.VST3", ".vst3", "Vendor/Inner.vst3", "Vendor/Deeper/Deep.vst3",
                          "Vendor/plain", "Elsewhere/Target.vst3"}) {
        fs::create_directories(f / d);
    }
    // A regular file with a bundle's name is not listed, so a match must be a directory.
    std::ofstream(f / "File.vst3") << "not a folder";
    // The link to a directory is listed under its own path, so Target is found twice: once where
    // it lies and once through Linked.
    fs::create_directory_symlink(f / "Elsewhere" / "Target.vst3", f / "Linked.vst3");
    auto found = vst3_chain::bundles_in(f);
    // The test asserts no order on what bundles_in returns, so sorting makes the comparison
    // independent of directory iteration order.
    std::sort(found.begin(), found.end());
    const std::vector<fs::path> expected = {f / "Elsewhere" / "Target.vst3", f / "Linked.vst3", f / "Top.vst3",
                                            f / "Vendor" / "Inner.vst3"};
    EXPECT_EQ(found, expected);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(vst3_chain::bundles_in(f / "missing").empty());
}

TEST(CatalogFolders, TheStampFollowsTheModuleElseTheFolder) {
    TempDir dir;
    const fs::path bundle = dir.path / "Gain.vst3";
    fs::create_directories(bundle / "Contents" / "x86_64-linux");
    std::ofstream(bundle / "Contents" / "x86_64-linux" / "Gain.so") << "12345";
    // Sets both the access time and the modification time to 1000 seconds.
    struct utimbuf times {1000, 1000};
    ::utime((bundle / "Contents" / "x86_64-linux" / "Gain.so").c_str(), &times);
    // The stamp is the module's modification time in nanoseconds, then its size: 1000 s gives
    // 1000000000000, and the five bytes "12345" give 5.
    EXPECT_EQ(vst3_chain::stamp(bundle), "1000000000000-5");
    fs::remove(bundle / "Contents" / "x86_64-linux" / "Gain.so");
    ::utime(bundle.c_str(), &times);
    // With the module gone, the bundle folder's own time is used. Only the prefix is checked
    // because the test does not fix the folder's size part.
    EXPECT_TRUE(vst3_chain::stamp(bundle).starts_with("1000000000000-"));
    // A bundle that does not exist gets an empty stamp.
    EXPECT_EQ(vst3_chain::stamp(dir.path / "Gone.vst3"), "");
}

TEST(CatalogOrder, LowerCasingIsFullUnicode) {
    EXPECT_EQ(vst3_chain::lower_case("ÄBC"), "äbc");
    // Full lowering turns the first Σ into σ and the word-final Σ into ς, which a letter-by-letter
    // table would not do.
    EXPECT_EQ(vst3_chain::lower_case("ΣΑΣ"), "σας");  // the final sigma
    // "alpha" is a prefix of "alpha2", so the shorter lowered name sorts first.
    EXPECT_LT(vst3_chain::lower_case("Alpha"), vst3_chain::lower_case("alpha2"));
}

TEST(CatalogFile, RoundTripsAndRefusesOtherVersionsWhole) {
    vst3_chain::BundleMap bundles;
    // CachedBundle fields in order: stamp, ok, optional error, classes.
    bundles["/p/A.vst3"] = {"1-2", true, std::nullopt, {{"A", "Alpha", "V", "Fx", "1", "A.vst3"}}};
    bundles["/p/B.vst3"] = {"3-4", false, "Bad.", {}};
    const std::string text = vst3_chain::catalog_file_text(bundles);
    // These 24 bytes are the whole header, up to and including the brace that opens the bundle
    // map.
    EXPECT_EQ(text.substr(0, 24), R"({"version":1,"bundles":{)");
    // A failed bundle is written with its error and an empty class array.
    EXPECT_NE(text.find(R"("/p/B.vst3":{"stamp":"3-4","ok":false,"error":"Bad.","classes":[]})"), std::string::npos);
    EXPECT_EQ(vst3_chain::read_catalog_file(text), bundles);
    // Each text makes read_catalog_file return nullopt for the whole file. The cases are another
    // version, no bundles, a class holding only its id, and text that is not JSON.
    const char* refused[] = {
        R"({"version":2,"bundles":{}})",
        R"({"version":1})",
        R"({"version":1,"bundles":{"/p/A.vst3":{"stamp":"1","ok":true,"classes":[{"classId":"A"}]}}})",
        "not json",
    };
    for (const char* r : refused) EXPECT_EQ(vst3_chain::read_catalog_file(r), std::nullopt) << r;
    // A top-level array is read by position: version first, then the bundles, each bundle given as
    // [stamp, ok, error, classes].
    const auto positional = vst3_chain::read_catalog_file(R"([1,{"/p/A.vst3":["1-2",true,null,[]]}])");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->at("/p/A.vst3"), (CachedBundle{"1-2", true, std::nullopt, {}}));
}

// Parallel vectors: names[i] and ids[i] come from the same catalogue entry.
struct Loaded {
    std::vector<std::string> names;
    std::vector<std::string> ids;
};

Loaded names_of(const vst3::CatalogList& list) {
    Loaded out;
    for (const auto& entry : list) {
        out.names.push_back(entry.info.name);
        out.ids.push_back(entry.info.class_id);
    }
    return out;
}

TEST(CatalogLoad, ZamAndTestBundlesWithABrokenAndACrashingOne) {
    TempDir dir;
    const fs::path plugins = dir.path / "plugins";
    fs::create_directories(plugins / "Vendor");
    // Every installed zam bundle is linked in at the top level.
    for (const auto& entry : fs::directory_iterator(kZamFolder)) {
        fs::create_directory_symlink(entry.path(), plugins / entry.path().filename());
    }
    // Gain sits one grouping level down. Its module gets a new time further on.
    copy_bundle(plugins / "Vendor", "Gain");
    link_bundle(plugins, "Aborting");
    link_bundle(plugins, "No Library");
    link_bundle(plugins, "Two Effects");
    use_plugin_folders(plugins.string());
    auto platform = std::make_shared<TestPlatform>(kHelperDir, dir.path / "root");
    vst3::CatalogState catalog(platform);

    auto first = vst3_chain::load(catalog, false);
    ASSERT_TRUE(first.ok()) << first.error().message;
    const auto loaded = names_of(*first);
    // The list holds 17 zam classes plus 3 test classes: one from Gain and two from Two Effects.
    // The refresh further on drops to 17 + 1 once Two Effects is removed.
    EXPECT_EQ(loaded.names.size(), 17u + 3u);
    auto lowered = loaded.names;
    for (auto& n : lowered) n = vst3_chain::lower_case(n);
    // The list is ordered by each name's lower_case form.
    EXPECT_TRUE(std::is_sorted(lowered.begin(), lowered.end()));
    const auto comp = std::find(loaded.names.begin(), loaded.names.end(), "ZamCompX2");
    ASSERT_NE(comp, loaded.names.end());
    EXPECT_EQ(loaded.ids[static_cast<std::size_t>(comp - loaded.names.begin())], "2046504473616C633250435A00000000");
    // The aborting bundle cost a second run over the bundles after it.
    EXPECT_EQ(platform->starts(), 2u);

    std::ifstream in(platform->catalog_file());
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    const auto bundles = vst3_chain::read_catalog_file(file);
    ASSERT_TRUE(bundles);
    // There is one entry per bundle, 17 + 4, failures included; the list leaves failures out.
    EXPECT_EQ(bundles->size(), 17u + 4u);
    const auto& aborting = bundles->at((plugins / "Aborting.vst3").string());
    EXPECT_EQ(aborting.error, std::string(vst3_chain::STOPPED_SCANNER));
    const auto& broken = bundles->at((plugins / "No Library.vst3").string());
    EXPECT_FALSE(broken.ok);
    EXPECT_TRUE(broken.error);

    // Cached: no helper, no disk.
    fs::remove(platform->catalog_file());
    auto cached = vst3_chain::load(catalog, false);
    ASSERT_TRUE(cached.ok());
    // The same CatalogState answers from memory: no helper start, and the deleted file is not
    // rewritten.
    EXPECT_EQ(*cached, *first);
    EXPECT_EQ(platform->starts(), 2u);
    EXPECT_FALSE(fs::exists(platform->catalog_file()));

    // A new process: the file answers, only the touched module is scanned again, and the broken
    // and crashing bundles wait for their stamp to change.
    vst3::CatalogState restarted(platform);
    // A new CatalogState has no memory and no file to read, so everything is scanned again. The
    // aborting bundle again splits the scan into two runs.
    auto from_file = vst3_chain::load(restarted, false);
    ASSERT_TRUE(from_file.ok());
    EXPECT_EQ(platform->starts(), 4u);  // the file was removed above: everything again, crash included
    const fs::path module = plugins / "Vendor" / "Gain.vst3" / "Contents" / "x86_64-linux" / "Gain.so";
    // Changing only Gain's module time changes only Gain's stamp.
    struct utimbuf times {2000, 2000};
    ::utime(module.c_str(), &times);
    // third reads the file that restarted wrote, so only Gain's stamp differs and Gain alone is
    // scanned, in one start.
    vst3::CatalogState third(platform);
    auto rescanned = vst3_chain::load(third, false);
    ASSERT_TRUE(rescanned.ok());
    ASSERT_EQ(platform->starts(), 5u);
    const auto args = platform->launches().back();
    // The arguments are the verb, a second argument not checked here, and the single bundle path.
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], "scan");
    EXPECT_EQ(args[2], (plugins / "Vendor" / "Gain.vst3").string());
    EXPECT_EQ(*rescanned, *first);

    // A refresh scans everything; a removed bundle leaves the list.
    fs::remove(plugins / "Two Effects.vst3");
    // A refresh ignores both the memory and the file's stamps.
    auto refreshed = vst3_chain::load(third, true);
    ASSERT_TRUE(refreshed.ok());
    EXPECT_EQ(refreshed->size(), 17u + 1u);
    // launches()[5] is the sixth start, the refresh. Its 22 arguments are the two leading ones
    // plus the 20 bundles left: 17 zam bundles, Gain, Aborting and No Library.
    EXPECT_EQ(platform->launches()[5].size(), 2u + 17u + 3u);
    // No job folder is left behind.
    EXPECT_EQ(platform->job_folders(), 0u);
}

TEST(CatalogLoad, NoFoldersNeedNoHelperAndAMissingHelperKeepsTheCache) {
    TempDir dir;
    // This folder does not exist yet.
    use_plugin_folders((dir.path / "none").string());
    // No helper program exists at this path.
    auto platform = std::make_shared<TestPlatform>(dir.path / "no-helper", dir.path / "root");
    vst3::CatalogState catalog(platform);
    // With no bundles the helper is never needed, so its absence does not matter, and an empty
    // catalogue file is still written.
    auto empty = vst3_chain::load(catalog, false);
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    EXPECT_TRUE(empty->empty());
    std::ifstream in(platform->catalog_file());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), R"({"version":1,"bundles":{}})");

    fs::create_directories(dir.path / "none");
    link_bundle(dir.path / "none", "Gain");
    // Now a bundle exists and a refresh must scan it, so the missing helper is an error.
    auto missing = vst3_chain::load(catalog, true);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), AppError::invalid_input("vst3", std::string(vst3::HELPER_MISSING)));
    // The failed refresh kept the earlier empty list, and a plain load returns it instead of
    // failing.
    auto cached = vst3_chain::load(catalog, false);
    ASSERT_TRUE(cached.ok());
    EXPECT_TRUE(cached->empty());
}

TEST(CatalogLoad, AHelperThatWritesNothingLeavesEveryBundleUnscanned) {
    TempDir dir;
    const fs::path plugins = dir.path / "plugins";
    fs::create_directories(plugins);
    link_bundle(plugins, "Gain");
    link_bundle(plugins, "Delay");
    use_plugin_folders(plugins.string());
    auto platform = std::make_shared<TestPlatform>(stand_in(dir.path / "bin", "exit 0"), dir.path / "root");
    vst3::CatalogState catalog(platform);
    auto list = vst3_chain::load(catalog, false);
    ASSERT_TRUE(list.ok());
    // Both bundles are cached with NOT_SCANNED and none is listed.
    EXPECT_TRUE(list->empty());
    // A run that reported nothing is not retried.
    EXPECT_EQ(platform->starts(), 1u);
    std::ifstream in(platform->catalog_file());
    const auto bundles = vst3_chain::read_catalog_file(std::string((std::istreambuf_iterator<char>(in)), {}));
    ASSERT_TRUE(bundles);
    EXPECT_EQ(bundles->at((plugins / "Gain.vst3").string()).error, std::string(vst3_chain::NOT_SCANNED));
    // Not scanned again until its stamp changes or a refresh.
    vst3::CatalogState again(platform);
    ASSERT_TRUE(vst3_chain::load(again, false).ok());
    EXPECT_EQ(platform->starts(), 1u);
}

TEST(CatalogLoad, AHangingScanIsKilledAndItsBundleMarked) {
    TempDir dir;
    const fs::path plugins = dir.path / "plugins";
    fs::create_directories(plugins);
    link_bundle(plugins, "Delay");
    link_bundle(plugins, "Gain");
    use_plugin_folders(plugins.string());
    // Reports the first bundle, then hangs on the second whatever the run.
    const std::string script = R"(out="$2"; shift 2
first="$1"
printf '{"path":"%s","status":"loading"}\n{"path":"%s","status":"ok","classes":[{"classId":"D","name":"Delay"}]}\n' "$first" "$first" >> "$out"
[ $# -gt 1 ] && printf '{"path":"%s","status":"loading"}\n' "$2" >> "$out"
exec sleep 30)";
    // The script's $2 is the log it appends to, and the bundles follow. Here the first bundle
    // handed over is Delay.
    auto platform = std::make_shared<TestPlatform>(stand_in(dir.path / "bin", script), dir.path / "root");
    vst3::CatalogState catalog(platform);
    // Long enough for the script to write its lines on a busy machine.
    catalog.scan_limit = std::chrono::milliseconds(3000);
    auto list = vst3_chain::load(catalog, false);
    ASSERT_TRUE(list.ok());
    // Only the reported bundle is listed. Once scan_limit passes, the process is killed, and Gain,
    // whose loading line was last, is marked STOPPED_SCANNER.
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->at(0).info.name, "Delay");
    // A hang is not retried in a second run.
    EXPECT_EQ(platform->starts(), 1u);
    std::ifstream in(platform->catalog_file());
    const auto bundles = vst3_chain::read_catalog_file(std::string((std::istreambuf_iterator<char>(in)), {}));
    EXPECT_EQ(bundles->at((plugins / "Gain.vst3").string()).error, std::string(vst3_chain::STOPPED_SCANNER));
}

}  // namespace
