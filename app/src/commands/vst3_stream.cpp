#include "commands/vst3_stream.h"

#include <memory>
#include <utility>
#include <vector>

#include "models/json.h"
#include "vst3/catalog_state.h"
#include "vst3_stream/live_chain.h"
#include "vst3_stream/live_control.h"
#include "vst3_stream/stream_state.h"

namespace varelune::commands {

namespace {

namespace stream = vst3_stream;

AppError crashed() { return stream::io("the live chain job stopped unexpectedly"); }

// A command whose argument is the record `request` and that needs no audio state.
// Handler: Outcome(Request request, StreamState& streams, Context& ctx).
template <typename Request, typename Handle>
void bind_request(Router& router, std::string_view name, Handle handle) {
    router.bind(
        name,
        [handle = std::move(handle)](Call& call, Context& ctx) -> Outcome {
            auto request = read_request<Request>(call);
            if (!request.ok()) return Reply::shell_error(request.error());
            auto* streams = ctx.state<stream::StreamState>();
            if (streams == nullptr) return ctx.missing_state("StreamState");
            return handle(std::move(*request), *streams, ctx);
        },
        crashed(), 1 + models::json_values<Request>() + Router::ARGUMENT_SLACK);
}

template <typename T>
Reply json_reply(AppResult<T> result) {
    if (!result.ok()) return Reply::reject(result.error());
    return Reply::json(models::to_compact_json(*result));
}

void bind_sessions(Router& router) {
    // The session belongs to the page that opened it, which names itself in a header field.
    router.bind(
        "vst3_stream_open",
        [](Call& call, Context& ctx) -> Outcome {
            auto request = read_request<stream::OpenRequest>(call);
            if (!request.ok()) return Reply::shell_error(request.error());
            auto* streams = ctx.state<stream::StreamState>();
            if (streams == nullptr) return ctx.missing_state("StreamState");
            auto* catalog = ctx.state<vst3::CatalogState>();
            if (catalog == nullptr) return ctx.missing_state("CatalogState");
            const std::string* page = call.header(PAGE_HEADER);
            std::string owner = page != nullptr && valid_page_id(*page) ? *page : std::string();
            return Job([streams, catalog, request = std::move(*request), owner = std::move(owner)]() -> Reply {
                return json_reply(stream::open(*streams, *catalog, request, owner));
            });
        },
        crashed(), 1 + models::json_values<stream::OpenRequest>() + Router::ARGUMENT_SLACK);

    // The session leaves the registry at once; killing and reaping its helper may wait, so that
    // goes to the blocking pool, and the folder goes with the last reference.
    bind_request<stream::IdRequest>(
        router, "vst3_stream_close", [](stream::IdRequest request, stream::StreamState& streams, Context&) -> Outcome {
            auto session = stream::remove(streams, request.id);
            if (!session) return Reply::null();
            return Job([session = std::move(session)]() mutable -> Reply {
                stream::stop_helper(*session);
                session.reset();
                return Reply::null();
            });
        });

    router.bind(
        "vst3_stream_process",
        [](Call& call, Context& ctx) -> Outcome {
            if (!call.raw) return stream::fail(stream::EXPECTED_AUDIO);
            auto* streams = ctx.state<stream::StreamState>();
            if (streams == nullptr) return ctx.missing_state("StreamState");
            auto body = std::make_shared<std::vector<std::uint8_t>>(std::move(call.body));
            auto block = stream::read_live_block(*body);
            if (!block.ok()) return block.error();
            auto session = streams->get(block->id);
            if (!session.ok()) return session.error();
            return Job([body, block = *block, session = std::move(session).value()]() -> Reply {
                auto reply = stream::process_block(*session, block);
                if (!reply.ok()) return Reply::reject(reply.error());
                return Reply::raw(std::move(reply).value());
            });
        },
        crashed(), Router::ARGUMENT_SLACK);
}

void bind_control(Router& router) {
    bind_request<stream::GraphRequest>(
        router, "vst3_stream_graph", [](stream::GraphRequest request, stream::StreamState& streams, Context& ctx) -> Outcome {
            auto* catalog = ctx.state<vst3::CatalogState>();
            if (catalog == nullptr) return ctx.missing_state("CatalogState");
            auto session = streams.get(request.id);
            if (!session.ok()) return session.error();
            return Job([session = std::move(session).value(), catalog, chain = std::move(request.chain),
                        limit = streams.graph_limit]() -> Reply {
                return json_reply(stream::replace_chain(*session, *catalog, chain, limit));
            });
        });

    bind_request<stream::EditorRequest>(
        router, "vst3_stream_editor",
        [](stream::EditorRequest request, stream::StreamState& streams, Context&) -> Outcome {
            if (!stream::valid_slot(request.slot)) return stream::fail(stream::BAD_SLOT);
            auto session = streams.get(request.id);
            if (!session.ok()) return session.error();
            auto guard = stream::EditorGuard::claim(std::move(session).value(), std::move(request.slot));
            if (!guard) return stream::fail(stream::WINDOW_OPEN);
            return Job([guard = std::move(guard), limit = streams.editor_limit]() -> Reply {
                return json_reply(stream::edit_slot(*guard, limit));
            });
        });

    bind_request<stream::IdRequest>(
        router, "vst3_stream_snapshot", [](stream::IdRequest request, stream::StreamState& streams, Context&) -> Outcome {
            auto session = streams.get(request.id);
            if (!session.ok()) return session.error();
            return Job([session = std::move(session).value()]() -> Reply { return json_reply(stream::snapshot(*session)); });
        });
}

}  // namespace

void bind_vst3_stream(Router& router) {
    bind_sessions(router);
    bind_control(router);
}

}  // namespace varelune::commands
