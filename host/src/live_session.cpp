/*
 * Runs a session's request loop on a socket thread while the calling thread runs the event loop.
 * Either side ending the session shuts the connection down before the join. writeErrorFile records
 * a sentence as a JSON object of the form {"error": sentence} and never raises.
 */
#include "live_session.h"

#include "job_files.h"

#include <system_error>
#include <thread>

namespace varelune::host {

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
    // Status 1 marks the failure reply. It is sent only when handle raised, because a false return
    // leaves by the return above.
    connection.reply(failure.data(), static_cast<std::uint32_t>(failure.size()), 1);
}

void runSocketThread(AudioConnection& connection, EventLoop& loop, RepeatingTimer& timer,
                     const std::function<void()>& serve) {
    std::thread socketThread;
    try {
        socketThread = std::thread([&] {
            serve();
            connection.shutdown();
            loop.stop();
        });
    } catch (const std::system_error&) {
        // Any thread-creation failure is raised again as resource_unavailable_try_again, whatever
        // error the constructor gave.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    }
    // The main thread runs the loop until the socket thread stops it once serve returns.
    loop.run();
    timer.invalidate();
    connection.shutdown();
    socketThread.join();
}

// Swallows every exception, because this is the reporting path itself.
void writeErrorFile(const std::string& file, const std::string& sentence) {
    try {
        writeJSON(file, nlohmann::json{{"error", sentence}});
    } catch (const std::exception&) {
        // Nowhere left to report it.
    }
}

}  // namespace varelune::host
