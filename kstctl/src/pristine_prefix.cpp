#include "kst/ctl/pristine_prefix.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kst/ctl/stop_signals.hpp"
#include "kst/ctl/wine.hpp"
#include "kst/ctl/wine_server_guard.hpp"
#include "kst/file_util.hpp"
#include "kst/prefix.hpp"
#include "kst/prefix_copy.hpp"

namespace kst::ctl {
namespace {

// How often a running initializer is looked at for its end or a stop request.
constexpr auto poll_interval = std::chrono::milliseconds(25);

bool exists_following_links(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool starts_with(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

// Runs Wine's initializer in `prefix` until it ends or a stop is requested.
Result<void, CliFailure> run_initializer(const Paths& paths, const VerifiedRuntime& runtime,
                                         const std::filesystem::path& prefix, const StopSignals& signals) {
    WineCommand command = wine_command(paths, prefix, runtime.wine_path);
    command.arguments = {"wineboot", "--init"};
    // With a display the initializer shows Wine's own set-up window, raw Wine
    // words and a home path; without one it does the same work unseen. In the
    // sandbox it has none anyway.
    std::erase_if(command.environment, [](const std::string& variable) {
        return starts_with(variable, "DISPLAY=") || starts_with(variable, "XAUTHORITY=");
    });
    auto child = WineProcess::start(command);
    if (!child) return fail(CliFailure::make(text::prefix_init_failed));
    for (;;) {
        if (signals.stop_requested()) {
            // The sandbox takes every Wine process of the run with it.
            child->kill();
            (void)child->wait();
            return fail(CliFailure::make(text::setup_stopped));
        }
        auto end = child->poll();
        if (!end) return fail(CliFailure::make(text::prefix_init_failed));
        if (*end) {
            if (!(*end)->succeeded()) return fail(CliFailure::make(text::prefix_init_status));
            return {};
        }
        std::this_thread::sleep_for(poll_interval);
    }
}

}  // namespace

bool pristine_prefix_ready(const contract::StateLayout& layout) {
    const std::filesystem::path prefix = layout.pristine_prefix();
    return exists_following_links(prefix / "drive_c") && exists_following_links(prefix / "dosdevices/c:");
}

Result<bool, CliFailure> ensure_pristine_prefix(const Paths& paths, const VerifiedRuntime& runtime,
                                                const ProgressReport& progress) {
    const std::filesystem::path prefix = paths.layout().pristine_prefix();
    if (pristine_prefix_ready(paths.layout())) {
        if (auto hardened = harden_prefix(prefix); !hardened) return fail(CliFailure::from(hardened.error()));
        return false;
    }
    progress.begin(contract::progress_step::setting_up_wine);
    // Only now: a stop request before this point ends the service at once,
    // which leaves nothing to clean up.
    auto signals = StopSignals::install();
    if (!signals) return fail(CliFailure::make(text::handler_not_installed));

    // What an earlier version left half-made is made again.
    std::error_code error;
    std::filesystem::remove_all(prefix, error);
    if (error) return fail(CliFailure::from(state_io()));
    auto building = PrefixUnderConstruction::begin(prefix);
    if (!building) return fail(CliFailure::from(building.error()));
    {
        // On failure the guard stops the server Wine may have left running
        // before the folder is removed and the failure reported.
        WineServerGuard guard(paths, building->folder(), runtime.wineserver_path);
        if (auto initialized = run_initializer(paths, runtime, building->folder(), **signals); !initialized) {
            return fail(initialized.error());
        }
        if (auto stopped = guard.stop(); !stopped) return fail(stopped.error());
    }
    if (auto completed = building->complete(); !completed) return fail(CliFailure::from(completed.error()));
    if (auto hardened = harden_prefix(prefix); !hardened) return fail(CliFailure::from(hardened.error()));
    return true;
}

}  // namespace kst::ctl
