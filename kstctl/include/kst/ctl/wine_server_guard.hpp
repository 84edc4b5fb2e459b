#pragma once

// Makes sure the private prefix's Wine server is stopped: explicitly through
// `stop`, or, if that never fully succeeded, when the guard goes away.

#include <filesystem>

#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

// "wineserver -k" for the private prefix: ends every Wine process of it.
Result<void, CliFailure> kill_wine_server(const Paths& paths, const std::filesystem::path& wineserver);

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

}  // namespace kst::ctl
