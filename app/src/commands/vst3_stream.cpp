/*
 * Binds six live-chain commands over StreamState. Each handler does its checks and finds its
 * session in the calling task, and returns an AppError at once when a check or lookup fails. It
 * then captures the found session, along with any other states by pointer or reference, in a Job
 * that does the helper work. json_reply turns a result into compact JSON or a rejection, and every
 * binding uses the error that crashed() builds.
 */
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

// Builds a fresh AppError each time it is called, once per binding.
AppError crashed() { return stream::io("the live chain job stopped unexpectedly"); }

template <typename T>
Reply json_reply(AppResult<T> result) {
    if (!result.ok()) return Reply::reject(result.error());
    return Reply::json(models::to_compact_json(*result));
}

void bind_live_sessions(Router& router) {
    // The session belongs to the page that opened it, which names itself in a header field.
    router.bind_json<stream::OpenRequest, stream::StreamState>(
        "vst3_stream_open", [](stream::OpenRequest request, stream::StreamState& streams, Context& ctx) -> Outcome {
            auto* catalog = ctx.state<vst3::CatalogState>();
            if (catalog == nullptr) return ctx.missing_state<vst3::CatalogState>();
            const std::string* page = ctx.call.header(PAGE_HEADER);
            // A missing or invalid page header leaves owner empty instead of refusing the open.
            std::string owner = page != nullptr && valid_page_id(*page) ? *page : std::string();
            // streams is captured by reference. This relies on the managed state outliving the
            // job.
            return Job([&streams, catalog, request = std::move(request), owner = std::move(owner)]() -> Reply {
                return json_reply(stream::open(streams, *catalog, request, owner));
            });
        },
        crashed());

    // The session leaves the registry at once; killing and reaping its helper may wait, so that
    // goes to the blocking pool, and the folder goes with the last reference.
    router.bind_json<stream::IdRequest, stream::StreamState>(
        "vst3_stream_close", [](stream::IdRequest request, stream::StreamState& streams, Context&) -> Outcome {
            // Removal happens in the task, so later lookups of this id already fail before the
            // helper stops.
            auto session = stream::remove(streams, request.id);
            // An unknown or already closed id answers null rather than an error, so a repeated
            // close is harmless.
            if (!session) return Reply::null();
            return Job([session = std::move(session)]() mutable -> Reply {
                stream::stop_helper(*session);
                // The session is dropped inside the job, after stop_helper returns, so the last
                // release happens on the blocking pool.
                session.reset();
                return Reply::null();
            });
        },
        crashed());

    router.bind_raw<stream::StreamState>(
        "vst3_stream_process", expect_bytes(stream::fail(stream::EXPECTED_AUDIO)),
        [](std::monostate, std::vector<std::uint8_t> bytes, stream::StreamState& streams, Context&) -> Outcome {
            // The buffer moves into the job whole, so the block's views into it stay valid.
            auto body = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
            // The block names its session, so the session is looked up only after the body has
            // parsed.
            auto block = stream::read_live_block(*body);
            if (!block.ok()) return block.error();
            // A failed lookup is returned before any job is queued.
            auto session = streams.get(block->id);
            if (!session.ok()) return session.error();
            return Job([body, block = *block, session = std::move(session).value()]() -> Reply {
                auto reply = stream::process_block(*session, block);
                if (!reply.ok()) return Reply::reject(reply.error());
                return Reply::raw(std::move(reply).value());
            });
        },
        crashed());
}

void bind_control(Router& router) {
    router.bind_json<stream::GraphRequest, stream::StreamState>(
        "vst3_stream_graph", [](stream::GraphRequest request, stream::StreamState& streams, Context& ctx) -> Outcome {
            auto* catalog = ctx.state<vst3::CatalogState>();
            if (catalog == nullptr) return ctx.missing_state<vst3::CatalogState>();
            // The id is resolved in the task. The job then holds the session itself, not the id.
            auto session = streams.get(request.id);
            if (!session.ok()) return session.error();
            return Job([session = std::move(session).value(), catalog, chain = std::move(request.chain),
                        limit = streams.graph_limit]() -> Reply {
                return json_reply(stream::replace_chain(*session, *catalog, chain, limit));
            });
        },
        crashed());

    router.bind_json<stream::EditorRequest, stream::StreamState>(
        "vst3_stream_editor",
        [](stream::EditorRequest request, stream::StreamState& streams, Context&) -> Outcome {
            // The slot is validated before the session lookup, so a bad slot is refused even for
            // an unknown id.
            if (!stream::valid_slot(request.slot)) return stream::fail(stream::BAD_SLOT);
            auto session = streams.get(request.id);
            if (!session.ok()) return session.error();
            auto guard = stream::EditorGuard::claim(std::move(session).value(), std::move(request.slot));
            // An empty guard means the claim failed, and the call is refused with WINDOW_OPEN.
            if (!guard) return stream::fail(stream::WINDOW_OPEN);
            // The guard is moved into the job, so the job owns the claim for the rest of its life.
            return Job([guard = std::move(guard), limit = streams.editor_limit]() -> Reply {
                return json_reply(stream::edit_slot(*guard, limit));
            });
        },
        crashed());

    router.bind_json<stream::IdRequest, stream::StreamState>(
        "vst3_stream_snapshot", [](stream::IdRequest request, stream::StreamState& streams, Context&) -> Outcome {
            auto session = streams.get(request.id);
            if (!session.ok()) return session.error();
            // The snapshot runs on the blocking pool like every other command here, with the
            // session held by the job.
            return Job([session = std::move(session).value()]() -> Reply { return json_reply(stream::snapshot(*session)); });
        },
        crashed());
}

}  // namespace

void bind_vst3_stream(Router& router) {
    bind_live_sessions(router);
    bind_control(router);
}

}  // namespace varelune::commands
