/*
 * Turns SIGINT, SIGTERM and SIGHUP into a flag, without signal handlers. install blocks them and
 * starts a thread that collects them with sigwait; the destructor wakes and joins it.
 */
#include "kst/ctl/stop_signals.hpp"

#include <csignal>
#include <system_error>

namespace kst::ctl {
namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

Result<std::unique_ptr<StopSignals>, StopSignals::NotInstalled> StopSignals::install() {
    const sigset_t set = stop_set();
    sigset_t previous;
    // Blocked before the thread starts, since a new thread inherits the mask and sigwait needs the
    // signals blocked.
    if (::pthread_sigmask(SIG_BLOCK, &set, &previous) != 0) return fail(NotInstalled{});
    std::unique_ptr<StopSignals> signals(new StopSignals());
    try {
        signals->thread_ = std::thread([raw = signals.get()] { raw->watch(); });
    } catch (const std::system_error&) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return fail(NotInstalled{});
    }
    return signals;
}

void StopSignals::watch() {
    const sigset_t set = stop_set();
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) continue;
        // The destructor wakes this thread with a signal of its own.
        if (finishing_.load()) return;
        requested_.store(true);
    }
}

StopSignals::~StopSignals() {
    // Set before the signal is sent; otherwise the thread could record a stop request, wait again
    // and never be joined.
    finishing_.store(true);
    ::pthread_kill(thread_.native_handle(), SIGHUP);
    thread_.join();
}

}  // namespace kst::ctl
