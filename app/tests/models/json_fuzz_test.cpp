// Random and mutated JSON through the three readers for a bounded time. Beyond not crashing, it
// checks that the paths agree: whatever one reader accepts, writing it and reading it back gives
// the same record, and the strict byte reader accepts nothing the argument reader refuses.
// VARELUNE_FUZZ_SECONDS lengthens a run.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "models/json.h"

using namespace varelune::models;

namespace {

// Settings record with every optional list and block filled, mixing the object and positional
// element forms (noteCorrection as a pair, noteOverrides with the tag first, as an array, and with
// the tag last). Seeds 1 and 2 embed it, so each mutation starts from input that reaches many
// reader branches.
const std::string kFuzzSettings =
    R"({"noteGain":[{"noteId":"n-1","gainDb":-3.5}],"noteCorrection":[["n-1",0.5]],"noteLengths":[{"noteId":"n-2","durationSeconds":0.75}],)"
    R"("noteTiming":[{"noteId":"n-2","offsetSeconds":-0.125}],"vibrato":{"reduction":0,"limitCents":null},)"
    R"("noteVibrato":[{"noteId":"n-3","reduction":0.5,"limitCents":50}],"noteAttacks":[["n-1",1,-20,120]],)"
    R"("noteSplits":[{"noteId":"n-4","atSeconds":1.25}],"noteMerges":[{"noteIds":["n-5","n-6"]}],)"
    R"("quantization":{"enabled":true,"bpm":120,"phaseSeconds":0.5,"subdivision":4,"strength":0.75},)"
    R"("profile":"natural","preserveFormants":true,"preserveVibrato":true,"vibratoAmount":0.25,)"
    R"("keyOverride":{"tonic":"C#","scale":"minor"},"correctionAmount":0.8,"correctionSpeedMs":80,)"
    R"("noteOverrides":[{"mode":"target","noteId":"n-1","midi":62},["unchanged","n-2"],{"noteId":"n-3","mode":"unchanged"}]})";

// The order is relied on: the first test reads index 0 as TuningSettings, 2 as
// HarmonyRenderRequest, 3 as PitchAnalysis and 4 as CorrectedAudio. Case 4 of mutate_text also
// splices pieces of any entry into another.
const std::vector<std::string> kSeeds = {
    kFuzzSettings,
    R"({"analysisId":"analysis-3","settings":)" + kFuzzSettings + "}",
    R"({"analysisId":"analysis-3","settings":)" + kFuzzSettings +
        R"(,"key":["A","minor"],"steps":-2,"noteSemitones":[{"noteId":"n-1","semitones":3}],)"
        R"("chords":[{"start":0,"end":1.5,"root":9,"tones":[9,0,4]}],"followChords":true,"chordNotes":["n-1"],)"
        R"("holdNotes":["n-2"],"rvcInput":false,"voiceKey":"v-1"})",
    R"({"analysisId":"analysis-2","assetId":"asset-1","frames":[{"timeSeconds":0,"frequencyHz":null,"confidence":0},)"
    R"([0.02,220.5,0.9]],"notes":[{"id":"analysis-2-note-0","startSeconds":0,"endSeconds":0.5,"measuredMidi":57.1,)"
    R"("suggestedMidi":57,"confidence":0.9}],"keyCandidates":[{"key":{"tonic":"A","scale":"minor"},"confidence":0.75}],)"
    R"("warnings":["Short \u2013 \"take\""]})",
    R"({"processing":{"sections":3,"reusedSections":1,"processedSeconds":2.5},"noteGainEnvelopeVersion":2,)"
    R"("pitchFrames":[[0,null,0]],"timingMoves":[[1,2,1,1.05]],"correctedNotes":4,"peakGainDb":-0.5,"warnings":[],)"
    R"("renderId":"render-7","assetId":"asset-1","durationSeconds":3})",
    R"({"assetId":"asset-1","fileName":"take.wav","format":{"wav":null},"durationSeconds":3,"sampleRateHz":44100,"channels":1,"bitDepth":24})",
    R"(["render-1","/tmp/a.wav","wav"])",
};

// Fragments for mutate_text to insert. They include structural punctuation, numbers past the
// limits the readers check (256 past u8, 4294967296 and 18446744073709551616 past 32 and 64 bits,
// 1e400 past double), keys and variant names the readers dispatch on, broken escapes, raw
// non-ASCII bytes, a comment opener, and 130 opening brackets, deeper than parse_json_text
// accepts.
const std::vector<std::string> kTokens = {
    "{", "}", "[", "]", ",", ":", "\"", "null", "true", "false", "0", "-0", "1e400", "1e-400", "-1", "256",
    "4294967296", "18446744073709551616", "2.5", "\"mode\"", "\"target\"", "\"unchanged\"", "\"noteId\"", "\"midi\"",
    "\"natural\"", "{}", "[]", "\\u", "\\ud83c", "\xff", "\xef\xbb\xbf", "\"noteOverrides\"", "\"settings\"",
    "\"rvcInput\"", "\"steps\"", std::string(130, '['), "/*", " ", "\"\\u0000\"", "{\"natural\":{}}",
};

// The generator is the only state, and every random choice goes through below. A fixed seed
// therefore replays the same sequence of inputs, though how many of them run depends on the time
// limit.
struct Fuzzer {
    std::mt19937_64 rng;

    // Returns a uniform value in [0, n-1]. For n == 0 it returns 0 instead of building a
    // distribution over the whole size_t range.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }

    // Applies one to four edits. Each edit picks a position in [0, size], so an insertion can land
    // at the end. The edits are: overwrite one byte with any of 256 values, insert a token, erase
    // up to 7 chars, copy up to 23 chars of the text into itself, splice up to 63 chars of a seed,
    // or truncate. Out-of-range lengths are clamped by std::string, so no edit throws.
    std::string mutate_text(std::string text) {
        const int edits = 1 + static_cast<int>(below(4));
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = below(text.size() + 1);
            switch (below(6)) {
                // The size check is needed because below(0) returns 0, which would index an empty
                // string.
                case 0: if (!text.empty()) text[below(text.size())] = static_cast<char>(below(256)); break;
                case 1: text.insert(at, kTokens[below(kTokens.size())]); break;
                case 2: text.erase(at, below(8)); break;
                case 3: {
                    const std::size_t from = below(text.size() + 1);
                    text.insert(at, text.substr(from, below(24)));
                    break;
                }
                case 4: {
                    const auto& other = kSeeds[below(kSeeds.size())];
                    const std::size_t from = below(other.size() + 1);
                    text.insert(at, other.substr(from, below(64)));
                    break;
                }
                // Reached for choice 5. When at equals the size, the text is unchanged.
                default: text.resize(at); break;
            }
        }
        return text;
    }

    // Builds values from the readers' own vocabulary. Past depth 3 only the seven scalar cases can
    // be drawn, which bounds the size of the tree. The unsigned range 0..299 straddles the u8
    // limit, and negatives run -1..-5. The doubles are multiples of 1/8, so they are exact in
    // binary. 1 << 40 is above both i32 and u32.
    nlohmann::json random_value(int depth) {
        switch (below(depth > 3 ? 7 : 9)) {
            case 0: return nullptr;
            case 1: return below(2) == 1;
            case 2: return static_cast<std::uint64_t>(below(300));
            case 3: return -static_cast<std::int64_t>(below(5)) - 1;
            case 4: return static_cast<double>(below(1000)) / 8.0;
            case 5: return std::vector<std::string>{"natural", "target", "unchanged", "wav", "C#", "minor", "n-1", "mode"}[below(8)];
            case 6: return std::uint64_t{1} << 40;
            case 7: {
                nlohmann::json array = nlohmann::json::array();
                // Adds zero to three elements.
                for (std::size_t i = below(4); i > 0; --i) array.push_back(random_value(depth + 1));
                return array;
            }
            default: {
                nlohmann::json object = nlohmann::json::object();
                // Adds zero to two keys. Picking the same key twice overwrites it, so the object
                // can end up with fewer members.
                for (std::size_t i = below(3); i > 0; --i) {
                    object[std::vector<std::string>{"mode", "noteId", "midi", "natural", "x", "tonic"}[below(6)]] =
                        random_value(depth + 1);
                }
                return object;
            }
        }
    }

    // Replaces, drops or reshapes one node somewhere in the tree.
    void mutate_tree(nlohmann::json& node, int depth = 0) {
        // A leaf, an empty container, or a one-in-five draw stops the descent here. A third of
        // those objects become an array of their values in iteration order, which probes the
        // positional reading of the same record. Every other node is replaced outright.
        const bool container = node.is_object() || node.is_array();
        if (!container || node.empty() || below(5) == 0) {
            if (below(3) == 0 && node.is_object()) {
                nlohmann::json positional = nlohmann::json::array();
                for (auto& [key, value] : node.items()) positional.push_back(value);
                node = positional;
            } else {
                node = random_value(depth);
            }
            return;
        }
        // Otherwise the descent goes into one randomly chosen member, or one time in six that
        // member is removed instead.
        if (node.is_object()) {
            auto it = node.begin();
            std::advance(it, static_cast<long>(below(node.size())));
            if (below(6) == 0) {
                node.erase(it);
            } else {
                mutate_tree(it.value(), depth + 1);
            }
        } else {
            auto& element = node[below(node.size())];
            if (below(6) == 0) {
                node.erase(below(node.size()));
            } else {
                mutate_tree(element, depth + 1);
            }
        }
    }
};

std::size_t g_accepted = 0;  // inputs some reader took whole: the agreement checks had work

// Every reader over one text; the agreements between them.
template <typename T>
void agree(const std::string& text, const nlohmann::json* tree) {
    auto from_bytes = read_json_bytes<T>(text);
    if (from_bytes.ok()) ++g_accepted;
    if (tree != nullptr) {
        auto from_tree = deserialize<T>(*tree);
        (void)deserialize_buffered<T>(*tree);
        if (from_tree.ok()) {
            ++g_accepted;
            // Whatever the tree reader accepts must survive a compact write and a byte read,
            // giving an equal record.
            auto again = read_json_bytes<T>(to_compact_json(*from_tree));
            ASSERT_TRUE(again.ok()) << to_compact_json(*from_tree);
            ASSERT_EQ(*again, *from_tree) << text;
        }
        // Acceptance by the strict byte reader must imply acceptance by the tree reader, with the
        // same record.
        if (from_bytes.ok()) {
            ASSERT_TRUE(from_tree.ok()) << "byte reader accepted what the argument reader refused: " << text << "\n"
                                        << from_tree.error();
            ASSERT_EQ(*from_tree, *from_bytes) << text;
        }
    }
    if (from_bytes.ok()) {
        auto again = read_json_bytes<T>(to_compact_json(*from_bytes));
        ASSERT_TRUE(again.ok());
        ASSERT_EQ(*again, *from_bytes);
    }
}

// Every text is tried as every record type, since a mutated seed seldom stays its own type. The
// text is parsed once and the same tree is shared by all of them.
void run_all(const std::string& text) {
    nlohmann::json tree;
    const bool parsed = parse_json_text(text, tree);
    const nlohmann::json* node = parsed ? &tree : nullptr;
    agree<TuningSettings>(text, node);
    agree<TuneRequest>(text, node);
    agree<ImportedHarmonyRequest>(text, node);
    agree<PitchAnalysis>(text, node);
    agree<CorrectedAudio>(text, node);
    agree<AudioMetadata>(text, node);
    agree<ExportRequest>(text, node);
    if (parsed) {
        auto harmony = deserialize<HarmonyRenderRequest>(tree);
        if (harmony.ok()) {
            // HarmonyRenderRequest is not compared through a byte reader here. Only its inner
            // request is written back, so the rvc input flag, which lies outside request, is left
            // out of the comparison.
            auto again = deserialize<HarmonyRenderRequest>(to_json_tree(harmony->request));
            ASSERT_TRUE(again.ok()) << again.error();
            ASSERT_EQ(again->request, harmony->request);
        }
        // Wraps the tree as the request member of an argument object, to run the command envelope
        // readers. Their results are discarded.
        nlohmann::json args = nlohmann::json::object();
        args["request"] = tree;
        (void)read_argument<TuneRequest>(args, "tune_audio");
        (void)read_argument<HarmonyRenderRequest>(args, "render_harmony");
    }
}

// atof turns a non-numeric value into 0, which makes the deadline equal to now, so the loop body
// never runs.
double fuzz_seconds() {
    const char* env = std::getenv("VARELUNE_FUZZ_SECONDS");
    return env != nullptr ? std::atof(env) : 1.5;
}

}  // namespace

// Besides running all seeds, pins that each seed is accepted by its intended reader. Otherwise
// agree would pass trivially if every reader refused everything.
TEST(JsonFuzz, SeedsReadOnEveryPath) {
    for (const auto& seed : kSeeds) run_all(seed);
    EXPECT_TRUE(read_json_bytes<TuningSettings>(kSeeds[0]).ok());
    EXPECT_TRUE(read_json_bytes<PitchAnalysis>(kSeeds[3]).ok());
    EXPECT_TRUE(read_json_bytes<CorrectedAudio>(kSeeds[4]).ok());
    nlohmann::json tree;
    ASSERT_TRUE(parse_json_text(kSeeds[2], tree));
    EXPECT_TRUE(deserialize<HarmonyRenderRequest>(tree).ok());
}

TEST(JsonFuzz, MutatedTextsAndTreesForABoundedTime) {
    Fuzzer fuzz{std::mt19937_64(20261213)};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(fuzz_seconds());
    std::size_t runs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string& seed = kSeeds[fuzz.below(kSeeds.size())];
        // Half of the inputs are text mutations. The other half are tree mutations written back
        // with tree_text, which stay valid JSON and so get past the parser to the record readers.
        if (fuzz.below(2) == 0) {
            run_all(fuzz.mutate_text(seed));
        } else {
            nlohmann::json tree;
            ASSERT_TRUE(parse_json_text(seed, tree));
            for (std::size_t i = 1 + fuzz.below(3); i > 0; --i) fuzz.mutate_tree(tree);
            run_all(tree_text(tree));
        }
        // An ASSERT in agree only leaves that helper. Stopping here keeps the failing input as the
        // last one reported.
        if (::testing::Test::HasFatalFailure()) return;
        ++runs;
    }
    std::printf("%zu inputs, %zu accepted by a reader\n", runs, g_accepted);
}
