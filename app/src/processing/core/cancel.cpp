/*
 * Turns a set cancel flag into the cancelled error that long processing loops return at their
 * strides.
 */
#include "processing/core/cancel.h"

namespace varelune::processing::core {

AppResult<void> check_cancel(const CancelFlag& cancel) {
    if (cancel.load(std::memory_order_relaxed)) {
        return AppError::cancelled("processing", "Operation cancelled. The previous recording is preserved.");
    }
    return {};
}

}  // namespace varelune::processing::core
