#pragma once
// Helper processes: started from an argument vector (paths hold blanks, and no shell ever reads
// them), with nothing of this program's but the three standard descriptors, and killed by the
// kernel when this program dies however it dies (a parent-death signal, checked against a parent
// that died before it was set).
//
// The kernel sends that signal when the *thread* that started the child ends, so every child is
// started by one thread that lives as long as the program, never by a pool thread that may retire.

#include <sys/types.h>

#include <memory>
#include <optional>

#include "platform/platform.h"

namespace varelune::shell::processes {

// Starts a helper with output to the launch's files (appended, created owner-only); the caller
// owns the pid and reaps it.
platform::PlatformResult<pid_t> spawn(const platform::Launch& launch);

// Reaps the child if it has ended, without blocking: its wait status, nothing while it runs, or
// the system's reason (an interrupted wait is retried).
platform::PlatformResult<std::optional<int>> try_reap(pid_t pid);

// Starts a helper whose input and output are pipes; `read` and `end` run on the reader thread the
// returned object owns.
platform::PlatformResult<std::unique_ptr<platform::PipedChild>> start_piped(const platform::Launch& launch,
                                                                            platform::OutputReader read,
                                                                            platform::OutputEnd end);

}  // namespace varelune::shell::processes
