/*
 * Command-line entry point: argv[1] picks a mode and argv[2] names the job directory. Any raised
 * exception becomes its message on standard error, with exit status 1. scan, params, chain, stream
 * and render-chain run without a shared Host. render, probe and edit share one Host, which is
 * opened in edit mode only for edit.
 */
#include "chain/render_chain.h"
#include "editor/edit_mode.h"
#include "instance/offline_modes.h"
#include "instance/plugin_host.h"
#include "job/host_error.h"
#include "job/job_files.h"
#include "live/chain_host.h"
#include "live/stream_host.h"
#include "module/plugin_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

using namespace varelune::host;

namespace {

constexpr const char* kUsage = "Usage: orrinex chain|render-chain|scan|edit|render|probe JOB_DIRECTORY [position]";

// The longest decimal number at the start of the text; 0 when it starts with none.
double leadingDecimal(const char* text) {
    std::size_t length = 0;
    std::string digits;
    if (text[length] == '+' || text[length] == '-') digits += text[length++];
    bool any = false;
    while (text[length] >= '0' && text[length] <= '9') {
        digits += text[length++];
        any = true;
    }
    if (text[length] == '.') {
        digits += text[length++];
        while (text[length] >= '0' && text[length] <= '9') {
            digits += text[length++];
            any = true;
        }
    }
    // For example, "44100Hz" gives 44100 and "-.5x" gives -0.5. "+", "." and "abc" give 0 because
    // no digit was seen.
    return any ? std::strtod(digits.c_str(), nullptr) : 0.0;
}

int run(int argc, char** argv) {
    job::require(argc >= 3, kUsage);
    const std::string mode = argv[1];
    const std::string directory = argv[2];
    if (mode == "scan") {
        module::scanPlugins(directory, std::vector<std::string>(argv + 3, argv + argc));
        return 0;
    }
    if (mode == "params") {
        instance::runParams(directory);
        return 0;
    }
    if (mode == "chain" || mode == "stream") {
        // Without a third argument the rate is 48000. An argument without a leading number gives
        // 0.
        const double rate = argc > 3 ? leadingDecimal(argv[3]) : 48000.0;
        // Only stream may pass rate 0 on without a range check. chain always needs 8000 to 192000,
        // so "chain DIR 0" raises.
        if (mode == "chain" || rate != 0) {
            job::require(rate >= 8000 && rate <= 192000, "Unsupported streaming sample rate.");
        }
        if (mode == "chain") {
            live::runChainHost(directory, rate);
            return 0;
        }
        live::runStreamHost(directory, rate);
        return 0;
    }
    if (mode == "render-chain") {
        chain::runRenderChain(directory);
        return 0;
    }
    instance::Host host(directory, mode == "edit", 0);
    if (mode == "render") {
        instance::runRender(host, directory);
        return 0;
    }
    if (mode == "probe") {
        instance::runProbe(host, directory);
        return 0;
    }
    if (mode == "edit") {
        // A negative start becomes 0. A fourth argument of exactly "1" sets runEdit's flag.
        const double start = argc > 3 ? std::max(leadingDecimal(argv[3]), 0.0) : 0.0;
        return editor::runEdit(host, start, argc > 4 && std::string(argv[4]) == "1");
    }
    throw job::HostError("Unknown host mode.");
}

}  // namespace

int main(int argc, char** argv) {
    // status stays 1 when run raises, but the message path returns 1 anyway.
    int status = 1;
    std::string message;
    try {
        status = run(argc, argv);
    } catch (const job::HostError& error) {
        message = error.what();
    } catch (const std::bad_alloc&) {
        message = "Out of memory.";
    } catch (const std::exception& error) {
        message = error.what();
    }
    // Standard output is flushed first, so whatever the mode printed comes out before the error
    // line.
    std::fflush(stdout);
    if (!message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        return 1;
    }
    return status;
}
