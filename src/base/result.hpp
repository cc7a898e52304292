#pragma once
// Errors as values. Every fallible function returns Result<T>; the error side carries the sentence the
// user will see (`text`) and, for the log only, what the lower layer knew (`detail`: a system call, an exit
// status; never a secret). The command dispatcher writes the detail of a failed command to stderr.

#include <expected>
#include <string>
#include <utility>

struct Error {
    std::string text;
    std::string detail;
};

// std::expected in libstdc++ 12 is not [[nodiscard]]; deriving makes a dropped result a warning.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string text, std::string detail = {})
{
    return std::unexpected<Error>(Error{std::move(text), std::move(detail)});
}

inline std::unexpected<Error> fail(Error error)
{
    return std::unexpected<Error>(std::move(error));
}

// Unwraps a Result or returns its error from the enclosing function (a GNU statement expression).
#define TRY(expr)                                                                      \
    ({                                                                                 \
        auto&& try_result_ = (expr);                                                   \
        if (!try_result_) return std::unexpected<Error>(std::move(try_result_).error()); \
        std::move(try_result_).value();                                                \
    })
