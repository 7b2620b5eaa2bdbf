#pragma once
// The error value of every fallible back-end step, and the result type that carries it.
// Plain values: built where a step fails, moved to the thread that answers the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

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

template <typename T>
class [[nodiscard]] AppResult {
public:
    AppResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    AppResult(AppError err) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const AppError& error() const& { return std::get<1>(v_); }
    AppError&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] AppResult<void> {
public:
    AppResult() = default;
    AppResult(AppError err) : err_(std::move(err)), failed_(true) {}  // NOLINT

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const AppError& error() const& { return err_; }
    AppError&& error() && { return std::move(err_); }

private:
    AppError err_{};
    bool failed_ = false;
};

}  // namespace varelune::error

namespace varelune {
using error::AppError;
using error::AppResult;
using error::ErrorCode;
}  // namespace varelune
