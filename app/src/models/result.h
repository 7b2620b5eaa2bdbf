#pragma once
// A value or the error that stopped it: what every fallible step returns instead of throwing.
// AppResult<T> carries an AppError; a record reader's result carries the text of its first fault.

#include <type_traits>
#include <utility>
#include <variant>

namespace varelune::models {

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    // Implicit from the error too, unless value and error are one type (a text read as a text).
    Result(E err) requires(!std::is_same_v<T, E>) : v_(std::in_place_index<1>, std::move(err)) {}  // NOLINT
    static Result failure(E err) { return Result(std::in_place_index<1>, std::move(err)); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    template <std::size_t I, typename A>
    Result(std::in_place_index_t<I> tag, A&& arg) : v_(tag, std::forward<A>(arg)) {}

    std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E err) : err_(std::move(err)), failed_(true) {}  // NOLINT
    static Result failure(E err) { return Result(std::move(err)); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& { return err_; }
    E&& error() && { return std::move(err_); }

private:
    E err_{};
    bool failed_ = false;
};

}  // namespace varelune::models
