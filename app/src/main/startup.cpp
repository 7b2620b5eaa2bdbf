#include "main/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "commands/router.h"
#include "files/in_flight.h"
#include "rvc/rvc_state.h"
#include "shell/audio_bridge.h"
#include "shell/config.h"
#include "shell/helper_platform.h"
#include "shell/job_root.h"
#include "shell/relaunch.h"
#include "shell/runtime.h"
#include "shell/serve.h"
#include "shell/transport.h"
#include "shell/update/package.h"
#include "shell/updater.h"
#include "shell/window.h"
#include "state/audio_state.h"
#include "vst3/catalog_state.h"
#include "vst3/vst_state.h"
#include "vst3_chain/chain_audio_state.h"
#include "vst3_stream/page_sessions.h"
#include "vst3_stream/stream_state.h"

namespace varelune::main::startup {

namespace {

constexpr std::size_t CONFIG_STACK = 8 * 1024 * 1024;
constexpr int FAILURE = 101;

struct Options {
    bool serve = false;
    std::optional<std::uint16_t> port;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--serve") {
            o.serve = true;
        } else if (args[i] == "--port" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            char* end = nullptr;
            unsigned long port = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || port > 65535) return std::nullopt;
            o.port = static_cast<std::uint16_t>(port);
        } else {
            return std::nullopt;
        }
    }
    return o;
}

struct ConfigJob {
    std::optional<shell::config::ShellConfig> result;
    std::string error;
};

void* build_config(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->result = shell::config::build();
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}

}  // namespace

void register_states(commands::ManagedStates& states) {
    // One platform edge for every helper process: voice conversion's worker and the plug-in
    // jobs, their job folders, the machine's capacity.
    const auto platform = std::make_shared<shell::HelperPlatform>();
    states.manage(std::make_shared<state::AudioState>());
    auto rvc = std::make_shared<rvc::RvcState>();
    rvc->platform = platform;
    // Tests shorten the hour a conversion may take, to see a hung worker ended.
    if (const char* limit = std::getenv("VARELUNE_RVC_TIME_LIMIT_SECONDS")) {
        const long seconds = std::strtol(limit, nullptr, 10);
        if (seconds > 0) rvc->shared->time_limit = std::chrono::seconds(seconds);
    }
    states.manage(std::move(rvc));
    states.manage(std::make_shared<vst3::VstState>(platform));
    states.manage(
        std::make_shared<vst3_stream::StreamState>(platform, std::make_shared<shell::audio_bridge::StreamEdge>()));
    states.manage(std::make_shared<vst3::CatalogState>(platform));
    states.manage(std::make_shared<vst3_chain::ChainAudioState>(platform));
}

void exit_application(commands::ManagedStates& states, int status) {
    if (auto* rvc = states.get<rvc::RvcState>()) rvc->shutdown();
    // Nothing of the plug-in jobs outlives the run: live sessions closed, every helper ended, and
    // then the job folders removed.
    if (auto* streams = states.get<vst3_stream::StreamState>()) vst3_stream::close_all(*streams);
    if (auto* vst = states.get<vst3::VstState>()) vst->platform->end_jobs();
    std::fflush(stdout);
    std::fflush(stderr);
    // Tasks may still be running; nothing waits for them, so skip static destructors too.
    std::_Exit(status);
}

int run(const std::vector<std::string>& args, const shell::config::UpdateSettings& update,
        const std::string& running_version) {
    auto options = parse(args);
    if (!options) {
        std::cerr << "usage: varelune [--serve [--port N]]\n";
        return 2;
    }
    commands::ManagedStates states;
    register_states(states);

    // The configuration is built on a thread of its own with a large stack, and the main thread
    // waits for it.
    ConfigJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONFIG_STACK);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_config, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::cerr << "unable to create thread with 8MiB stack: " << std::strerror(rc) << "\n";
        return FAILURE;
    }
    pthread_join(thread, nullptr);
    if (!job.result) {
        std::cerr << "creating the configuration failed: " << job.error << "\n";
        return FAILURE;
    }

    // Temporary files that a killed run left in flight are removed before anything can export,
    // and so are the job folders of runs that no longer go on.
    files::in_flight::start(shell::config::state_folder());
    std::error_code temp_error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(temp_error);
    if (!temp_error) shell::job_root::sweep(temp);

    // The runtime and the router live here; the transport builds the router around its own
    // AppControl (the quit gate) and ends the process through exit_application.
    shell::Runtime runtime;
    // The program's own folder, taken before any update can swap it: the updater installs there
    // and a restart runs the program found there.
    std::error_code exe_error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", exe_error);
    const std::filesystem::path install_dir = program.parent_path();
    if (!exe_error) shell::update::tidy(install_dir);
    shell::relaunch::configure(install_dir / std::string(shell::update::PROGRAM_NAME), args);
    shell::Updater updater(update, running_version, install_dir, runtime.blocking());
    shell::transport::Backend backend{
        states,
        [&runtime, &states](commands::AppControl& app) -> std::unique_ptr<commands::Dispatch> {
            auto router = std::make_unique<commands::Router>(runtime, states, app);
            commands::bind_all(*router);
            return router;
        },
        [&states](int status) { exit_application(states, status); },
        exe_error ? nullptr : &updater,
        // A page that went takes its live chains with it; killing their helpers may wait a moment.
        [&runtime, &states](std::string page) {
            runtime.spawn_blocking([&states, page = std::move(page)] {
                if (auto* streams = states.get<vst3_stream::StreamState>()) vst3_stream::close_page(*streams, page);
            });
        },
        [&states](std::string page) {
            if (auto* streams = states.get<vst3_stream::StreamState>()) vst3_stream::page_back(*streams, page);
        },
    };
    if (options->serve) {
        shell::serve::Options serve_options;
        serve_options.port = options->port;
        return shell::serve::run(serve_options, backend, job.result->csp);
    }
    return shell::window::run(*job.result, backend);
}

}  // namespace varelune::main::startup
