#pragma once

// Makes sure the Wine server of a prefix is stopped: explicitly through
// `stop`, or, if that never fully succeeded, when the guard goes away.

#include <filesystem>

#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

class WineServerGuard {
public:
    // `paths` is borrowed and must outlive the guard.
    WineServerGuard(const Paths& paths, std::filesystem::path prefix, std::filesystem::path wineserver_program)
        : paths_(paths), prefix_(std::move(prefix)), wineserver_(std::move(wineserver_program)) {}
    WineServerGuard(const WineServerGuard&) = delete;
    WineServerGuard& operator=(const WineServerGuard&) = delete;
    // Runs the stop sequence once more, ignoring its outcome, unless a stop
    // has fully succeeded.
    ~WineServerGuard();

    // stop_wine_server, then the prefix hardened again because Wine may have
    // changed it while it ran. Only full success marks the guard stopped.
    Result<void, CliFailure> stop();
    bool stopped() const { return stopped_; }

private:
    const Paths& paths_;
    std::filesystem::path prefix_;
    std::filesystem::path wineserver_;
    bool stopped_ = false;
};

// Makes sure no Wine server of `prefix` runs: "wineserver -k", then
// "wineserver -w", which must succeed; then the folder every Wine program
// sees as /tmp is emptied, so no file of one session reaches the next. The
// kill request's status is not used:
// Wine's server answers it with 1 when it finds no server it can signal,
// which is always the case from inside a sandbox (the server of another PID
// namespace is invisible to it; that sandbox's own end takes the server
// along), and whenever nothing is left to end. The wait then confirms that
// no server runs. Launch also calls it under the session lock before it
// hardens the prefix, to end what an earlier run left, so no two panels ever
// run at once.
Result<void, CliFailure> stop_wine_server(const Paths& paths, const std::filesystem::path& prefix,
                                          const std::filesystem::path& wineserver);

}  // namespace kst::ctl
