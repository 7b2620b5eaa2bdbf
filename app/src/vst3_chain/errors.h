#pragma once
// The chain module's two error forms: io for what failed underneath, fail for a finished sentence.

#include <string>
#include <string_view>

#include "error/app_error.h"

namespace varelune::vst3_chain {

inline constexpr std::string_view OPERATION = "vst3_chain";

// code io, "Plugin chain: " and the failure's own text.
inline AppError io(std::string_view failure) {
    return AppError::io(std::string(OPERATION), "Plugin chain: " + std::string(failure));
}

// code invalid_input with the sentence itself.
inline AppError fail(std::string_view sentence) {
    return AppError::invalid_input(std::string(OPERATION), std::string(sentence));
}

}  // namespace varelune::vst3_chain
