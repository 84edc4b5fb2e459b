#pragma once

// Wine's prefix tool, the only Wine program besides the panel that works on a
// prefix: it makes a new prefix or brings one made by another Wine release
// up to date. It always runs without a display: with one it would show
// Wine's own set-up window, raw Wine words and a home path; without one it
// does the same work unseen.

#include <filesystem>

#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/ctl/stop_signals.hpp"
#include "kst/result.hpp"
#include "kst/runtime.hpp"

namespace kst::ctl {

enum class WinebootTask {
    init,    // a new prefix
    update,  // a prefix made by another release, in place
};

// Runs the task in `prefix` until it ends or a stop is requested (then it is
// killed and the failure is "stopped_on_request"). Fails with the prefix
// initializer's failures when it cannot start or ends unsuccessfully. Its
// server may still run afterwards; the caller stops it.
Result<void, CliFailure> run_wineboot(const Paths& paths, const VerifiedRuntime& runtime,
                                      const std::filesystem::path& prefix, WinebootTask task,
                                      const StopSignals& signals);

}  // namespace kst::ctl
