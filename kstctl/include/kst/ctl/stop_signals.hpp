#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a stop request. The signals are
// blocked in the calling thread (and so in every thread started later) and
// taken by a dedicated thread with sigwait, which only stores true into an
// atomic flag; all process control stays on the main thread.

#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>

#include "kst/result.hpp"

namespace kst::ctl {

class StopSignals {
public:
    struct NotInstalled {};

    // Fails when the signals cannot be blocked or the thread cannot start; the
    // signal mask is then left as it was.
    static Result<std::unique_ptr<StopSignals>, NotInstalled> install();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Ends the thread. The signals stay blocked: a request that arrives after
    // the last look at the flag must not kill the service before it reports.
    ~StopSignals();

    bool stop_requested() const { return requested_.load(); }

private:
    StopSignals() = default;
    void watch();

    std::atomic<bool> requested_{false};
    std::atomic<bool> finishing_{false};
    std::thread thread_;
};

}  // namespace kst::ctl
