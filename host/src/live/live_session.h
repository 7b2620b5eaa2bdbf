#pragma once

#include "editor/event_loop.h"
#include "live/audio_connection.h"

#include <functional>
#include <string>

namespace varelune::host::live {

// Answers requests until handle() returns false (the client left or asked to stop) or raises; the
// raised sentence becomes the one failure reply.
void serveRequests(AudioConnection& connection, const std::function<bool()>& handle);

// Runs serve on the socket thread while the main loop runs. When serve returns, the connection is
// shut down and the loop stopped; back on the main thread the timer is stopped, the connection shut
// down and the thread joined.
void runSocketThread(AudioConnection& connection, editor::EventLoop& loop, editor::RepeatingTimer& timer,
                     const std::function<void()>& serve);

}  // namespace varelune::host::live
