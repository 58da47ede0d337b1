#pragma once

// A value-or-error result for a C++20 build. It follows the shape of C++23 std::expected (has_value,
// value, error, operator*, operator->, Unexpected) so that callers can switch to the standard type
// once the build moves to C++23. Only the part of the interface the OS services use is offered.

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace os {

template <typename E>
class Unexpected {
public:
    constexpr explicit Unexpected(const E& error) : error_(error) {}
    constexpr explicit Unexpected(E&& error) : error_(std::move(error)) {}

    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

// Thrown by value() when the result holds an error: reading a value that is not there is a broken
// precondition, not an expected failure.
class BadExpectedAccess : public std::logic_error {
public:
    BadExpectedAccess() : std::logic_error("value() called on a result that holds an error") {}
};

template <typename T, typename E>
class Expected {
public:
    using value_type = T;
    using error_type = E;

    constexpr Expected()
        requires std::is_default_constructible_v<T>
        : storage_(std::in_place_index<0>) {}
    constexpr Expected(const T& value) : storage_(std::in_place_index<0>, value) {}
    constexpr Expected(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
    template <typename G>
    constexpr Expected(const Unexpected<G>& error) : storage_(std::in_place_index<1>, error.error()) {}
    template <typename G>
    constexpr Expected(Unexpected<G>&& error) : storage_(std::in_place_index<1>, std::move(error).error()) {}

    constexpr bool has_value() const noexcept { return storage_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { check(); return std::get<0>(storage_); }
    constexpr const T& value() const& { check(); return std::get<0>(storage_); }
    constexpr T&& value() && { check(); return std::get<0>(std::move(storage_)); }

    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    // Precondition: the result holds an error.
    constexpr const E& error() const& { return std::get<1>(storage_); }
    constexpr E& error() & { return std::get<1>(storage_); }
    constexpr E&& error() && { return std::get<1>(std::move(storage_)); }

private:
    constexpr void check() const {
        if (!has_value()) throw BadExpectedAccess();
    }

    std::variant<T, E> storage_;
};

template <typename E>
class Expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr Expected() = default;
    template <typename G>
    constexpr Expected(const Unexpected<G>& error) : error_(std::in_place_index<1>, error.error()) {}
    template <typename G>
    constexpr Expected(Unexpected<G>&& error) : error_(std::in_place_index<1>, std::move(error).error()) {}

    constexpr bool has_value() const noexcept { return error_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr void value() const {
        if (!has_value()) throw BadExpectedAccess();
    }

    // Precondition: the result holds an error.
    constexpr const E& error() const& { return std::get<1>(error_); }
    constexpr E& error() & { return std::get<1>(error_); }
    constexpr E&& error() && { return std::get<1>(std::move(error_)); }

private:
    std::variant<std::monostate, E> error_;
};

} // namespace os
