// "prepare": turns an inspected candidate into a trusted, staged panel without
// running it. A new trust decision is written last, after the exact bytes are
// staged and matched, so a run that fails earlier leaves the store unchanged.
#include <sys/stat.h>

#include <chrono>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/launch_checks.hpp"
#include "kst/ctl/pristine_prefix.hpp"
#include "kst/ctl/progress_report.hpp"
#include "kst/file_util.hpp"
#include "kst/prefix.hpp"
#include "kst/prefix_copy.hpp"
#include "kst/prefix_runtime.hpp"

namespace kst::ctl {
namespace {

bool initialized(const std::filesystem::path& prefix) {
    struct stat status {};
    return ::stat((prefix / "drive_c").c_str(), &status) == 0 &&
           ::stat((prefix / "dosdevices/c:").c_str(), &status) == 0;
}

}  // namespace

Result<std::filesystem::path, CliFailure> prepare_panel_prefix(const Paths& paths, const VerifiedRuntime& runtime,
                                                               std::string_view sha256,
                                                               const ProgressReport& progress) {
    const contract::StateLayout layout = paths.layout();
    // Two commands never build the same prefix at once.
    auto lock = lock_directory(layout.prefixes());
    if (!lock) return fail(CliFailure::from(lock.error()));

    std::error_code error;
    std::filesystem::remove_all(layout.shared_prefix_of_earlier_versions(), error);
    if (error) return fail(CliFailure::from(state_io()));

    const std::filesystem::path prefix = layout.panel_prefix(sha256);
    const bool exists = initialized(prefix);
    const bool current = exists && prefix_made_by(prefix, runtime.tree_sha256);
    if (!current) {
        // Either way from the pristine prefix of this runtime.
        if (auto pristine = ensure_pristine_prefix(paths, runtime, progress); !pristine) return fail(pristine.error());
        progress.begin(contract::progress_step::making_panel_prefix);
    }
    if (!exists) {
        // A prefix left incomplete (a crash while Wine ran in it) starts over.
        std::filesystem::remove_all(prefix, error);
        if (error) return fail(CliFailure::from(state_io()));
        // The copy carries the pristine prefix's record of the runtime.
        if (auto made = make_panel_prefix(layout.pristine_prefix(), prefix); !made) {
            return fail(CliFailure::from(made.error()));
        }
    } else if (!current) {
        if (auto updated = update_panel_prefix(paths, runtime, prefix); !updated) return fail(updated.error());
    }
    if (auto hardened = harden_prefix(prefix); !hardened) return fail(CliFailure::from(hardened.error()));
    return prefix;
}

CommandResult run_prepare(const Paths& paths, const PrepareCommand& command) {
    auto progress = ProgressReport::adopt(command.progress_fd);
    if (!progress) return fail(progress.error());
    progress->begin(contract::progress_step::checking_runtime);
    // An existing decision makes --trust irrelevant; a new one needs the exact
    // digest text, byte for byte.
    auto checked = check_panel(paths, command.path, command.trust, text::prepare_trust_required);
    if (!checked) return fail(checked.error());
    const PanelInspection& inspection = checked->inspection;
    const VerifiedRuntime& runtime = checked->runtime;
    const bool already_trusted = checked->already_trusted;

    if (auto created = create_state_directories(paths); !created) return fail(created.error());
    if (auto prefix = prepare_panel_prefix(paths, runtime, inspection.sha256, *progress); !prefix) {
        return fail(prefix.error());
    }

    progress->begin(contract::progress_step::copying_panel);
    if (auto staged = stage_checked_panel(paths, command.path, inspection.sha256); !staged) {
        return fail(staged.error());
    }

    if (!already_trusted) {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
        if (seconds < 0) return fail(CliFailure::make(text::clock_unusable));
        const TrustRecord record = TrustRecord::from_inspection(inspection, static_cast<std::uint64_t>(seconds));
        const std::filesystem::path store_path = paths.layout().trust_store();
        if (auto saved = add_trust_decision(store_path, record); !saved) return fail(CliFailure::from(saved.error()));
    }

    Data data;
    try {
        data = Data::object();
        data["already_trusted"] = already_trusted;
        data["inspection"] = Data(to_json(inspection));
        data["provider_version"] = runtime.provider_version;
    } catch (...) {
        return fail(CliFailure::make(text::response_not_encoded));
    }
    return Response::success(contract::command::prepare, text::panel_prepared, std::move(data));
}

}  // namespace kst::ctl
