#pragma once
// The cancel flag as processing code sees it: a shared atomic that the shell sets and long
// loops test at their stride.

#include <atomic>

#include "error/app_error.h"

namespace varelune::processing::core {

using CancelFlag = std::atomic<bool>;

// Fails with the cancelled error once the flag is set; the previous recording stays loaded
// because nothing is committed until an operation has finished.
AppResult<void> check_cancel(const CancelFlag& cancel);

}  // namespace varelune::processing::core
