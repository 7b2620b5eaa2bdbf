#pragma once
// The error value of every fallible back-end step, and the result type that carries it.
// Plain values: built where a step fails, moved to the thread that answers the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "models/result.h"

namespace varelune::error {

// Numbered 0 to 5 in this order; the page switches on the JSON spelling.
enum class ErrorCode : std::uint8_t {
    NotImplemented = 0,
    InvalidInput = 1,
    Io = 2,
    Busy = 3,
    Cancelled = 4,
    Internal = 5,
};

std::string_view code_name(ErrorCode code);

inline constexpr std::string_view INTERNAL_MESSAGE = "The audio operation could not finish. Please try again.";

struct AppError {
    ErrorCode code = ErrorCode::Internal;
    std::string operation;
    std::string message;

    // Built in the order code, operation, message, as every call site reads.
    static AppError make(ErrorCode code, std::string operation, std::string message) {
        return AppError{code, std::move(operation), std::move(message)};
    }
    static AppError invalid_input(std::string operation, std::string message) {
        return make(ErrorCode::InvalidInput, std::move(operation), std::move(message));
    }
    static AppError io(std::string operation, std::string message) {
        return make(ErrorCode::Io, std::move(operation), std::move(message));
    }
    static AppError cancelled(std::string operation, std::string message) {
        return make(ErrorCode::Cancelled, std::move(operation), std::move(message));
    }
    // Broken locks, crashed jobs and output that cannot be encoded all end here.
    static AppError internal(std::string operation) {
        return make(ErrorCode::Internal, std::move(operation), std::string(INTERNAL_MESSAGE));
    }

    bool operator==(const AppError&) const = default;

    // The rejection value: a value tree, so its members come out sorted as code, message, operation.
    std::string to_json() const;
};

// What a command step returns: its value or the AppError that stopped it.
template <typename T>
using AppResult = models::Result<T, AppError>;

}  // namespace varelune::error

namespace varelune {
using error::AppError;
using error::AppResult;
using error::ErrorCode;
}  // namespace varelune
