#pragma once
// What the shell and the commands offer each other: the shell hands calls to a Dispatch (the
// router, built by start-up), and the commands ask the shell to end the application, and hand it
// their diagnostic lines, through AppControl.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/call.h"
#include "platform/platform.h"

namespace varelune::commands {

// Takes the page's calls; the router implements it.
class Dispatch {
public:
    virtual ~Dispatch() = default;
    virtual bool is_bound(std::string_view name) const = 0;
    // Returns false (and leaves `reply` unused) when the name is not a known, bound command; the
    // transport then rejects with not_found_text(). Otherwise exactly one reply goes to `reply`.
    virtual bool route_command(Call call, Responder reply) = 0;
    // For a transport that has a call's header fields before its body: the reply a bound command
    // would give whatever the body holds, found without it (a refusal), or none. `head` carries
    // no body; `length` is the announced body length when known. Must stay cheap: it may run on
    // the transport's own thread.
    virtual std::optional<Reply> check_head(const Call& head, std::optional<std::uint64_t> length) const {
        (void)head;
        (void)length;
        return std::nullopt;
    }
    // For a transport that reads a raw body of announced `length` piece by piece: the bound
    // command's tap to feed with it (see BodyTap), or none. Cheap: runs on the transport's thread.
    virtual std::shared_ptr<BodyTap> body_tap(const Call& head, std::uint64_t length) const {
        (void)head;
        (void)length;
        return nullptr;
    }
    // How many JSON values a bound command's arguments may hold (see fill_arguments()): a body
    // holding more is refused as unreadable while it is parsed; NO_ARGUMENTS: never parsed.
    virtual std::size_t argument_values(std::string_view name) const {
        (void)name;
        return ANY_ARGUMENTS;
    }
    // Runs a transport's own slow preparation of a call (parsing its body) on the task pool, off
    // the thread that serves every connection.
    virtual void spawn(std::function<void()> work) { work(); }
};

// What the application itself offers to handlers (exit, restart); implemented by the shell.
class AppControl {
public:
    virtual ~AppControl() = default;
    // Ask the application to exit; the quit gate decides whether it goes ahead.
    virtual void request_exit(int status) = 0;
    // Replace the application with the program in its install folder, started again with the same
    // arguments. Returns only when that failed, with the reason; the application then runs on.
    virtual std::string restart() { return "This application cannot restart itself."; }
    // Writes one whole diagnostic line (it ends in its newline) where the application keeps them:
    // the shell's go to standard error. Safe from any thread.
    virtual void diagnostic(std::string_view line) { (void)line; }
    // The user's folders (configuration, cache, …), as the shell resolved them once; none of
    // them unless the application offers them.
    virtual const platform::UserFolders& user_folders() {
        static const platform::UserFolders none;
        return none;
    }
};

}  // namespace varelune::commands
