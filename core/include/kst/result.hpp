#pragma once

#include <tl/expected.hpp>

namespace kst {

// Failures are values: every fallible operation returns a Result instead of throwing.
template <class T, class E>
using Result = tl::expected<T, E>;

template <class E>
using Failure = tl::unexpected<E>;

template <class E>
Failure<E> fail(E error) {
    return Failure<E>(std::move(error));
}

}  // namespace kst
