#include "kst/ctl/pristine_prefix.hpp"

#include <sys/stat.h>

#include "kst/ctl/stop_signals.hpp"
#include "kst/ctl/wine_server_guard.hpp"
#include "kst/ctl/wineboot.hpp"
#include "kst/file_util.hpp"
#include "kst/prefix.hpp"
#include "kst/prefix_copy.hpp"
#include "kst/prefix_runtime.hpp"

namespace kst::ctl {
namespace {

bool exists_following_links(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

PrefixRuntime identity_of(const VerifiedRuntime& runtime) {
    return PrefixRuntime{runtime.tree_sha256, runtime.provider_version};
}

}  // namespace

bool pristine_prefix_ready(const contract::StateLayout& layout) {
    const std::filesystem::path prefix = layout.pristine_prefix();
    return exists_following_links(prefix / "drive_c") && exists_following_links(prefix / "dosdevices/c:");
}

Result<bool, CliFailure> ensure_pristine_prefix(const Paths& paths, const VerifiedRuntime& runtime,
                                                const ProgressReport& progress) {
    const std::filesystem::path prefix = paths.layout().pristine_prefix();
    if (pristine_prefix_ready(paths.layout()) && prefix_made_by(prefix, runtime.tree_sha256)) {
        if (auto hardened = harden_prefix(prefix); !hardened) return fail(CliFailure::from(hardened.error()));
        return false;
    }
    progress.begin(contract::progress_step::setting_up_wine);
    // Only now: a stop request before this point ends the service at once,
    // which leaves nothing to clean up.
    auto signals = StopSignals::install();
    if (!signals) return fail(CliFailure::make(text::handler_not_installed));

    // What an earlier version left half-made, or another runtime made, is
    // made again. Panels' prefixes keep their links to the old files.
    std::error_code error;
    std::filesystem::remove_all(prefix, error);
    if (error) return fail(CliFailure::from(state_io()));
    auto building = PrefixUnderConstruction::begin(prefix);
    if (!building) return fail(CliFailure::from(building.error()));
    {
        // On failure the guard stops the server Wine may have left running
        // before the folder is removed and the failure reported.
        WineServerGuard guard(paths, building->folder(), runtime.wineserver_path);
        if (auto initialized = run_wineboot(paths, runtime, building->folder(), WinebootTask::init, **signals);
            !initialized) {
            return fail(initialized.error());
        }
        if (auto stopped = guard.stop(); !stopped) return fail(stopped.error());
    }
    // Recorded before the prefix is in place, so it never appears without.
    if (auto recorded = record_prefix_runtime(building->folder(), identity_of(runtime)); !recorded) {
        return fail(CliFailure::from(recorded.error()));
    }
    if (auto completed = building->complete(); !completed) return fail(CliFailure::from(completed.error()));
    if (auto hardened = harden_prefix(prefix); !hardened) return fail(CliFailure::from(hardened.error()));
    return true;
}

Result<void, CliFailure> update_panel_prefix(const Paths& paths, const VerifiedRuntime& runtime,
                                             const std::filesystem::path& prefix) {
    const std::filesystem::path pristine = paths.layout().pristine_prefix();
    // No link the panel left may lead the new system folders elsewhere.
    if (auto hardened = harden_prefix(prefix); !hardened) return fail(CliFailure::from(hardened.error()));
    // Wine rewrites its system files in place, which through the shared
    // links would change every prefix's: they come from the pristine prefix
    // of this runtime instead, and stay read-only while Wine updates the rest
    // (the registry, its programs outside the system folders).
    if (auto relinked = relink_shared_system_folders(pristine, prefix); !relinked) {
        return fail(CliFailure::from(relinked.error()));
    }
    auto signals = StopSignals::install();
    if (!signals) return fail(CliFailure::make(text::handler_not_installed));
    {
        WineServerGuard guard(paths, prefix, runtime.wineserver_path);
        if (auto updated = run_wineboot(paths, runtime, prefix, WinebootTask::update, **signals); !updated) {
            return fail(updated.error());
        }
        if (auto stopped = guard.stop(); !stopped) return fail(stopped.error());
    }
    if (auto recorded = record_prefix_runtime(prefix, identity_of(runtime)); !recorded) {
        return fail(CliFailure::from(recorded.error()));
    }
    return {};
}

}  // namespace kst::ctl
