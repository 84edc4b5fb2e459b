#pragma once

// Buttons and menu commands start asynchronous model operations and return at
// once. A QCoro task whose handle is dropped keeps running and frees itself
// when it finishes, so starting one is just letting the handle go.

#include <utility>

#include <qcoro/qcorotask.h>

template <typename T>
void detach(QCoro::Task<T>&& task) {
    [[maybe_unused]] QCoro::Task<T> released = std::move(task);
}
