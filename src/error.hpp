// Error values: a message plus an optional chain of causes, and Result<T>.
// Fallible operations return Result<T>; nothing throws across a module boundary.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rezedevi {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, Error cause)
        : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    // The outermost message only; log and result lines show nothing else.
    const std::string& message() const noexcept { return message_; }
    const Error* cause() const noexcept { return cause_.get(); }

    // This error as the cause of a new, outer one.
    Error wrap(std::string outer) const& { return Error(std::move(outer), *this); }
    Error wrap(std::string outer) && { return Error(std::move(outer), std::move(*this)); }

    // The same causes under another outermost message: for a message that
    // says in its one line what the nearer one left unsaid.
    Error reworded(std::string message) const {
        Error error = *this;
        error.message_ = std::move(message);
        return error;
    }

    // Messages of the causes, nearest first.
    std::vector<std::string> causes() const {
        std::vector<std::string> out;
        for (const Error* e = cause(); e != nullptr; e = e->cause()) out.push_back(e->message());
        return out;
    }

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected<Error>(Error(std::move(message), std::move(cause)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// The value of `result` handed to `next`, which gives a Result of its own, or
// the error of `result`: std::expected::and_then, which libstdc++ 12 lacks.
template <class T, class F>
auto then(Result<T>&& result, F&& next) -> decltype(next(std::move(*result))) {
    if (!result) return fail(std::move(result).error());
    return next(std::move(*result));
}

}  // namespace rezedevi
