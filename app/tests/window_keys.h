#pragma once
// Keys for the window tests, sent with xdotool on the virtual display. A key sent to a window that
// does not have the focus yet is lost without a trace, and on a loaded machine a dialog can take
// seconds to take it: so every key waits for the focus it needs, and typed answers are repeated
// until the dialog they answer has gone.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "virtual_display.h"
#include "wait_until.h"

namespace varelune::testing {

// Checks `ready` every 200 ms until it holds or the limit has passed. Each check runs xdotool, so
// it is not repeated as fast as test::wait_until would.
template <typename Ready>
bool poll_until(Ready&& ready, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= until) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// The first visible window whose whole title is `title`, or empty.
inline std::string visible_window(const std::string& display, const std::string& title) {
    const std::string found = run_on(display, "xdotool search --onlyvisible --name '^" + title + "$'");
    return found.substr(0, found.find('\n'));
}

// Asks for the keyboard focus on `window` until the X server reports it there.
inline bool focus_window(const std::string& display, const std::string& window,
                         std::chrono::milliseconds limit = varelune::test::NEVER_LIMIT) {
    return poll_until(
        [&] {
            run_on(display, "xdotool windowfocus --sync " + window);
            return run_on(display, "xdotool getwindowfocus -f") == window;
        },
        limit);
}

// How far answering a file chooser got: whether it showed and was answered, the attempts made,
// the step it was at last, and where each earlier attempt stopped (for a failure message).
struct ChooserAnswer {
    bool shown = false;
    bool answered = false;
    int attempts = 0;
    std::string step = "waiting for the chooser to show";
    std::string earlier;
};

// Answers the window's file chooser titled `title` with `path` as a user would: focus it, open its
// location field (ctrl+l), replace what it holds, type the path and press Return. Keys can still
// be lost while the dialog is busy, so while the dialog stays open the whole answer is given
// again, each time waiting longer for it to close. Gives up when `stop` is set or after `limit`.
inline ChooserAnswer answer_file_chooser(const std::string& display, const std::string& title, const std::string& path,
                                         const std::atomic<bool>& stop, std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    };
    ChooserAnswer answer;
    std::string window;
    poll_until([&] { return stop || !(window = visible_window(display, title)).empty(); }, left());
    if (window.empty()) return answer;
    answer.shown = true;
    const auto closed = [&] { return visible_window(display, title).empty(); };
    for (auto settle = std::chrono::milliseconds(5s); !stop && left() > 0ms; settle = std::min<std::chrono::milliseconds>(settle * 2, 60s)) {
        if (answer.attempts++ > 0) answer.earlier += "attempt " + std::to_string(answer.attempts - 1) + ": " + answer.step + "; ";
        answer.step = "focusing the chooser";
        if (!focus_window(display, window, std::min(settle, left()))) {
            if (closed()) break;
            continue;
        }
        answer.step = "typing the path into the chooser's location field";
        run_on(display, "xdotool key --clearmodifiers ctrl+l ctrl+a");
        run_on(display, "xdotool type --delay 5 -- '" + path + "'");
        run_on(display, "xdotool key --clearmodifiers Return");
        answer.step = "waiting for the chooser to close after Return";
        if (poll_until([&] { return stop || closed(); }, std::min(settle, left())) && !stop) break;
    }
    answer.answered = closed();
    if (answer.answered) answer.step = "answered";
    return answer;
}

}  // namespace varelune::testing
