#pragma once
// The errors of voice conversion. Every one names the operation "rvc_harmony", whichever command
// raised it; a failure of a file, a lock or the shell's folders reads as one sentence that hides
// the underlying text.

#include <string>
#include <string_view>

#include "error/app_error.h"

namespace varelune::rvc {

inline constexpr std::string_view OPERATION = "rvc_harmony";

inline constexpr std::string_view IO_MESSAGE = "The local RVC files could not be read or written.";
inline constexpr std::string_view CANCELLED_MESSAGE = "RVC rendering cancelled. Native harmony is available.";
inline constexpr std::string_view MISSING_FILES_MESSAGE =
    "This folder is missing the tested RVC runtime, voice checkpoint, index or feature models. See "
    "docs/RVC_INTEGRATION.md.";

// Any underlying failure of a file, folder, lock, JSON text or WAV reader.
inline AppError io() { return AppError::io(std::string(OPERATION), std::string(IO_MESSAGE)); }
inline AppError invalid(std::string_view message) {
    return AppError::invalid_input(std::string(OPERATION), std::string(message));
}
inline AppError cancelled() { return AppError::cancelled(std::string(OPERATION), std::string(CANCELLED_MESSAGE)); }

}  // namespace varelune::rvc
