#pragma once

// Makes sure the private prefix's Wine server is stopped: explicitly through
// `stop`, or, if that never fully succeeded, when the guard goes away.

#include <filesystem>

#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

class WineServerGuard {
public:
    // `paths` is borrowed and must outlive the guard.
    WineServerGuard(const Paths& paths, std::filesystem::path wineserver_program)
        : paths_(paths), wineserver_(std::move(wineserver_program)) {}
    WineServerGuard(const WineServerGuard&) = delete;
    WineServerGuard& operator=(const WineServerGuard&) = delete;
    // Runs the stop sequence once more, ignoring its outcome, unless a stop
    // has fully succeeded.
    ~WineServerGuard();

    // "wineserver -k", then "wineserver -w", then the prefix hardened again
    // because Wine may have changed it while it ran. Only full success marks
    // the guard stopped.
    Result<void, CliFailure> stop();
    bool stopped() const { return stopped_; }

private:
    const Paths& paths_;
    std::filesystem::path wineserver_;
    bool stopped_ = false;
};

// Ends whatever Wine an earlier run left in the prefix (a service killed
// while running Wine without the sandbox): "wineserver -k", whose status is
// not used because it also fails when no server runs, then "wineserver -w",
// which must succeed. Launch calls it under the session lock, before the
// prefix is hardened, so no two panels ever run at once.
Result<void, CliFailure> stop_leftover_wine(const Paths& paths, const std::filesystem::path& wineserver);

}  // namespace kst::ctl
