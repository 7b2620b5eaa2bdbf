#pragma once
// A value behind its own mutex that remembers a holder that failed midway. Once an exception has
// left a critical section the value may be half-changed, so every later user is refused with the
// internal error of the area instead of reading it. The mark is never cleared.

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error/app_error.h"

namespace varelune::state {

template <typename T>
struct is_app_result : std::false_type {};
template <typename T>
struct is_app_result<AppResult<T>> : std::true_type {};

template <typename T>
class Locked {
public:
    // Holds the lock; destroyed while an exception unwinds through its holder, it marks the
    // value broken.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard() {
            if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
                owner_->broken_ = true;
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Locked;
        explicit Guard(Locked& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

        Locked* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Takes the lock, or fails with the internal error of `area` when a holder broke it.
    AppResult<Guard> lock(std::string_view area) {
        Guard guard(*this);
        if (broken_) return AppError::internal(std::string(area));
        return guard;
    }

    // Runs `f` on the value under the lock. A result that is itself an AppResult is passed up
    // as it is; an exception from `f` marks the value broken and goes on to the caller.
    template <typename F>
    auto with(std::string_view area, F&& f) {
        using R = std::invoke_result_t<F, T&>;
        using Out = std::conditional_t<is_app_result<R>::value, R, AppResult<R>>;
        auto guard = lock(area);
        if (!guard.ok()) return Out(std::move(guard).error());
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)(**guard);
            return Out();
        } else {
            return Out(std::forward<F>(f)(**guard));
        }
    }

    bool broken() {
        std::lock_guard<std::mutex> hold(mutex_);
        return broken_;
    }

private:
    std::mutex mutex_;
    bool broken_ = false;  // guarded by mutex_
    T value_{};
};

}  // namespace varelune::state
