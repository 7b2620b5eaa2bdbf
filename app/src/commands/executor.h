#pragma once
// Where the router runs what it does not run at once. The shell's runtime implements it, so the
// commands never depend on the shell.

#include <functional>

#include "processing/core/parallel.h"

namespace varelune::commands {

class Executor {
public:
    virtual ~Executor() = default;
    // A command task: short work on the fixed task pool.
    virtual void spawn(std::function<void()> task) = 0;
    // A job that may run long (an analysis, an open plug-in editor) on the growable blocking pool.
    virtual void spawn_blocking(std::function<void()> job) = 0;
    // A runner of independent pieces on the one compute pool shared by every job. The calling
    // thread takes pieces too, so a job may call it from any pool without waiting on itself.
    virtual processing::core::Parallel parallel() = 0;
};

}  // namespace varelune::commands
