/*
 * Carries out the offline job modes, each reading and writing files in a job directory. Render and
 * probe work on a Host built elsewhere and write its captured state. Params builds its own Host
 * from plugin.json, optionally with saved state, and applies each requested change as a normalized
 * value, a number read off the display text, or a step's text. It then runs silent blocks so the
 * processor takes the changes, writes a parameter listing to params.json and the captured state to
 * state.json. Helpers turn the controller's UTF-16 strings into UTF-8 and search the display texts
 * to map readable values back to normalized ones.
 */
#include "instance/offline_modes.h"

#include "job/durable_file.h"
#include "job/host_error.h"
#include "job/job_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace varelune::host::instance {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Reads at most capacity units, stopping at the first 0. Example: 0xD83D 0xDE00 combine to
// 0x1F600, written as the bytes F0 9F 98 80.
std::string fromUtf16(const TChar* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(text[i]);
        // The i + 1 < capacity check keeps the read of the low half inside the buffer.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < capacity) {
            const std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A surrogate left unpaired becomes U+FFFD.
        if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

std::string displayText(IEditController& controller, ParamID id, double value) {
    String128 text{};
    // A refused conversion gives an empty string, which leadingNumber reads as 0.
    if (controller.getParamStringByValue(id, value, text) != kResultOk) return std::string();
    return fromUtf16(text, 128);
}

// The decimal number at the start of a display text, 0 when it does not start with one.
double leadingNumber(const std::string& text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars does not accept a leading '+', so it is skipped here. Leading spaces are not
    // skipped, so " 3" gives 0, while "-12.5 dB" gives -12.5 because the text after the number is
    // ignored.
    if (begin != end && *begin == '+') ++begin;
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    return error == std::errc() && std::isfinite(value) ? value : 0.0;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::uint32_t parameterId(const nlohmann::json& id) {
    // Integers keep their low 32 bits, so -1 becomes 4294967295. Other numbers are clamped,
    // truncated toward zero (3.9 becomes 3) and then cut to 32 bits, and non-finite values become
    // 0.
    if (id.is_number_unsigned()) return static_cast<std::uint32_t>(id.get<std::uint64_t>());
    if (id.is_number_integer()) return static_cast<std::uint32_t>(id.get<std::int64_t>());
    const double value = id.get<double>();
    return std::isfinite(value) ? static_cast<std::uint32_t>(static_cast<std::int64_t>(std::trunc(
                                      std::clamp(value, -9.0e18, 9.0e18))))
                                : 0u;
}

// The normalized value whose display reads as the wanted number, by bisection over the display.
double valueForNumber(IEditController& controller, ParamID id, double wanted) {
    auto display = [&](double x) { return leadingNumber(displayText(controller, id, x)); };
    // The direction comes from the two ends only. Equal ends count as ascending.
    const bool descending = !(display(0.0) <= display(1.0));
    double lo = 0.0;
    double hi = 1.0;
    // 48 halvings shrink [0, 1] to a width of 2^-48. A wanted number beyond the display's range
    // converges to the nearer end, 0 or 1.
    for (int i = 0; i < 48; ++i) {
        const double mid = (lo + hi) * 0.5;
        // Ascending: a display below the wanted number moves lo up. In descending order the test
        // is inverted.
        if ((display(mid) < wanted) != descending) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) * 0.5;
}

double valueForText(IEditController& controller, ParamID id, const std::string& wanted) {
    const int32 count = controller.getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller.getParameterInfo(i, info) != kResultOk || info.id != id) continue;
        // A continuous parameter (stepCount 0) has no texts to match, so -1 is returned, which the
        // caller reports as not applied.
        if (info.stepCount < 1) return -1;
        const std::string target = lowerCase(wanted);
        for (int32 k = 0; k <= info.stepCount; ++k) {
            // Steps are k / stepCount: with stepCount 3 they are 0, 1/3, 2/3 and 1. The comparison
            // ignores case, and the first match wins.
            const double value = static_cast<double>(k) / info.stepCount;
            if (lowerCase(displayText(controller, id, value)) == target) return value;
        }
        return -1;
    }
    // An id the controller does not list gives -1.
    return -1;
}

}  // namespace

void runRender(Host& host, const std::string& directory) {
    host.render(job::path(directory, "output.wav"), 0, 0);
    job::writeJSON(job::path(directory, "result.json"), host.capture().toJSON());
}

void runProbe(Host& host, const std::string& directory) {
    job::writeJSON(job::path(directory, "result.json"), host.capture().toJSON());
    std::cout << "Nectar 4 initialized; " << host.latency() << " samples latency" << std::endl;
}

void runParams(const std::string& directory) {
    const nlohmann::json request = job::readJSON(job::path(directory, "plugin.json"), "Invalid plugin request.");
    std::optional<nlohmann::json> state;
    // Saved state is used only when "state" is a string; other types are ignored.
    if (const auto stateText = request.find("state"); stateText != request.end() && stateText->is_string()) {
        state = parseStateText(stateText->get<std::string>());
    }
    auto field = [&](const char* key) {
        const auto found = request.find(key);
        // A missing key gives an empty string.
        return found == request.end() ? std::string() : job::utf8(*found);
    };
    // The state pointer is null when the request had no state text.
    Host host(PluginSpec{field("path"), field("classId"), field("name")}, false, 48000, state ? &*state : nullptr);
    IEditController& controller = *host.controller;

    nlohmann::json applied = nlohmann::json::array();
    if (const auto changes = request.find("set"); changes != request.end() && changes->is_array()) {
        for (const nlohmann::json& change : *changes) {
            // Each change needs a numeric id. Number, text and value are tried in that order, so
            // "number" wins when several are given.
            job::require(change.is_object() && change.contains("id") && change["id"].is_number(), "Invalid parameter change.");
            const std::uint32_t id = parameterId(change["id"]);
            double target = -1;
            bool known = true;
            if (change.contains("number") && change["number"].is_number()) {
                target = valueForNumber(controller, id, change["number"].get<double>());
            } else if (change.contains("text") && change["text"].is_string()) {
                target = valueForText(controller, id, change["text"].get<std::string>());
            } else if (change.contains("value") && change["value"].is_number()) {
                target = change["value"].get<double>();
            } else {
                known = false;
            }
            // A target that was never found (-1), lies outside [0, 1] or is NaN fails these
            // comparisons and is reported with ok false, for example a value of 1.5.
            if (known && target >= 0.0 && target <= 1.0) {
                controller.setParamNormalized(id, target);
                // The same value is also posted toward the processor, so both sides hold it.
                host.handler->toProcessor.post(id, target);
                applied.push_back(nlohmann::json{{"id", id}, {"ok", true}, {"value", target}});
            } else {
                applied.push_back(nlohmann::json{{"id", id}, {"ok", false}});
            }
        }
    }

    // Silence through the processor so that it takes the new values before they are read back.
    std::fill_n(host.inputLeft, kBlockFrames, 0.0f);
    std::fill_n(host.inputRight, kBlockFrames, 0.0f);
    // Eight blocks of silence, each at the sample position block × kBlockFrames.
    for (int block = 0; block < 8; ++block) host.processBlock(kBlockFrames, block * kBlockFrames, true);

    nlohmann::json parameters = nlohmann::json::array();
    const int32 count = controller.getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        if (controller.getParameterInfo(i, info) != kResultOk) continue;
        // A non-finite value read back is written as 0.0.
        const double value = controller.getParamNormalized(info.id);
        parameters.push_back(nlohmann::json{{"id", info.id},
                                            {"title", fromUtf16(info.title, 128)},
                                            {"units", fromUtf16(info.units, 128)},
                                            {"steps", info.stepCount},
                                            {"flags", info.flags},
                                            {"value", std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(0.0)},
                                            {"default", info.defaultNormalizedValue},
                                            {"display", displayText(controller, info.id, value)}});
    }
    job::writeJSON(job::path(directory, "params.json"),
              nlohmann::json{{"applied", applied}, {"latency", host.latency()}, {"parameters", parameters}});

    std::string compact;
    try {
        // Serialising before writing turns any JSON error into a HostError. writeAtomically then
        // stores the text as a whole.
        compact = host.capture().toJSON().dump();
    } catch (const nlohmann::json::exception&) {
        throw job::HostError("Could not save the plugin settings.");
    }
    job::writeAtomically(job::path(directory, "state.json"), compact, "Could not save the plugin settings.");
}

}  // namespace varelune::host::instance
