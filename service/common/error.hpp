#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace bmoor {

// An error is its text; wrapping prefixes the name of the step that failed.
struct Error {
    std::string text;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

inline Error wrap(std::string_view step, const Error& inner) {
    return Error{std::string(step) + ": " + inner.text};
}

inline std::unexpected<Error> failWrapped(std::string_view step, const Error& inner) {
    return std::unexpected(wrap(step, inner));
}

// The text of an errno value, as strerror gives it.
Error systemError(int errnoValue);

}  // namespace bmoor
