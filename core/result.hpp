#pragma once

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace core {

// A failure: what went wrong and which operation it was.
struct Error {
    std::error_code code;
    std::string context;

    std::string message() const { return context + ": " + code.message(); }
};

inline Error makeError(std::errc code, std::string context) {
    return Error{std::make_error_code(code), std::move(context)};
}

// Input shorter than the record it should hold.
inline Error shortInputError(std::string what) {
    return makeError(std::errc::message_size, "short " + std::move(what));
}

// errno of the call that just failed, named after that call.
inline Error errnoError(std::string context) {
    return Error{std::error_code(errno, std::system_category()), std::move(context)};
}

// Either a value or an Error; shaped like std::expected so it can be swapped for it later.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const { return state_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool hasValue() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

inline Result<void> ok() { return {}; }

}  // namespace core
