#pragma once
// The outcome of reading a record: the record, or the text of the first fault met.

#include <string>
#include <utility>
#include <variant>

namespace varelune::models {

template <typename T>
class [[nodiscard]] ReadResult {
public:
    ReadResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    static ReadResult failure(std::string text) { return ReadResult(std::in_place_index<1>, std::move(text)); }

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error() const { return std::get<1>(v_); }

private:
    template <std::size_t I, typename A>
    ReadResult(std::in_place_index_t<I> tag, A&& arg) : v_(tag, std::forward<A>(arg)) {}

    std::variant<T, std::string> v_;
};

}  // namespace varelune::models
