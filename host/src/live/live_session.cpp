/*
 * Runs a live session's requests on a separate socket thread while the calling thread runs the
 * event loop. serveRequests loops the handler and turns an exception into one reply with status 1;
 * ordinary replies elsewhere in this code use 0. runSocketThread names that thread and asks for
 * raised priority before serving. Whichever side ends first, both sides shut the connection down
 * before the join.
 */
#include "live/live_session.h"

#include "live/thread_priority.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace varelune::host::live {

void serveRequests(AudioConnection& connection, const std::function<bool()>& handle) {
    std::string failure;
    try {
        while (handle()) {
        }
        return;
    } catch (const std::bad_alloc&) {
        failure = "Out of memory.";
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Reached only after handle raised, because a false return leaves by the return above without
    // any reply.
    connection.reply(failure.data(), static_cast<std::uint32_t>(failure.size()), 1);
}

void runSocketThread(AudioConnection& connection, editor::EventLoop& loop, editor::RepeatingTimer& timer,
                     const std::function<void()>& serve) {
    std::thread socketThread;
    try {
        socketThread = std::thread([&] {
            ::pthread_setname_np(::pthread_self(), kSocketThreadName);
            raiseThreadPriority();
            serve();
            connection.shutdown();
            loop.stop();
        });
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    }
    // Blocks on the main thread until the loop stops, which the socket thread does once serve
    // returns.
    loop.run();
    timer.invalidate();
    connection.shutdown();
    socketThread.join();
}

}  // namespace varelune::host::live
