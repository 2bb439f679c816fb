#pragma once

#include <expected>
#include <utility>

// Passes an error up in one word. std::expected has no operator that returns its error from the
// enclosing function, so a call that may fail would otherwise be followed by the same two lines
// everywhere; a macro is the one way to return from the caller, and g++'s statement expressions
// (which clang has too) let it be used inside an expression.
//
//     std::expected<Key, Error> open(std::string_view text) {
//         Header header = SELKWARDEN_TRY(read_header(text));  // the value, moved out once
//         SELKWARDEN_TRY(check(header));                      // std::expected<void, E>
//         ...
//     }
//
// The argument is evaluated once and must yield a std::expected<T, E>. On an error it returns
// std::unexpected with that error moved out, so the enclosing function's error type must be
// implicitly convertible from E; otherwise it yields the value, moved (nothing for void).
// Whatever must happen before an early return (zeroing a buffer that is not zeroed on its own)
// still has to be written out: use the two lines there. Likewise where a secret is read in
// place: a short text moved out leaves its bytes in the object it was moved from.
#define SELKWARDEN_TRY(...)                                                                    \
    __extension__({                                                                            \
        auto selkwarden_try_result_ = (__VA_ARGS__);                                           \
        static_assert(::selkwarden_try::detail::is_expected<decltype(selkwarden_try_result_)>, \
                      "SELKWARDEN_TRY needs a std::expected");                                 \
        if (!selkwarden_try_result_.has_value())                                               \
            return std::unexpected(std::move(selkwarden_try_result_).error());                 \
        *std::move(selkwarden_try_result_);                                                    \
    })

namespace selkwarden_try::detail {

template <class R>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

}  // namespace selkwarden_try::detail
