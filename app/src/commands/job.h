#pragma once
// What a handler returns: a reply at once, or a job for the blocking pool that produces it.

#include <memory>
#include <utility>

#include "commands/reply.h"
#include "error/app_error.h"

namespace varelune::commands {

// Work handed to the blocking pool: a move-only callable producing the reply.
class Job {
public:
    Job() = default;
    template <typename F>
    explicit Job(F f) : impl_(std::make_unique<Model<F>>(std::move(f))) {}
    Reply operator()() { return impl_->run(); }
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual Reply run() = 0;
    };
    template <typename F>
    struct Model final : Concept {
        explicit Model(F fn) : f(std::move(fn)) {}
        Reply run() override { return f(); }
        F f;
    };
    std::unique_ptr<Concept> impl_;
};

// What a handler returns: a reply now, or a job for the blocking pool.
struct Outcome {
    Outcome(Reply r) : reply(std::move(r)) {}                    // NOLINT: implicit by design
    Outcome(const AppError& e) : reply(Reply::reject(e)) {}      // NOLINT
    Outcome(Job j) : reply(), job(std::move(j)) {}               // NOLINT
    Reply reply;
    Job job;
};

}  // namespace varelune::commands
