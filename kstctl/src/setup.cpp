// "setup": the first-use set-up on its own, so that an application can show
// it as a step of its own, with progress and a way to stop it. prepare does
// the same when it was not done.
#include "kst/ctl/commands.hpp"
#include "kst/ctl/launch_checks.hpp"
#include "kst/ctl/pristine_prefix.hpp"
#include "kst/ctl/progress_report.hpp"
#include "kst/file_util.hpp"

namespace kst::ctl {

CommandResult run_setup(const Paths& paths, const SetupCommand& command) {
    auto progress = ProgressReport::adopt(command.progress_fd);
    if (!progress) return fail(progress.error());

    progress->begin(contract::progress_step::checking_runtime);
    // The state folder first: on a new account the full check of the runtime
    // runs here, and its record spares the commands that follow another one.
    if (auto created = create_state_directories(paths); !created) return fail(created.error());
    auto runtime = verify_managed_runtime(paths);
    if (!runtime) return fail(runtime.error());
    // Never beside a prepare that makes the same prefix.
    auto lock = lock_directory(paths.layout().prefixes());
    if (!lock) return fail(CliFailure::from(lock.error()));
    auto made = ensure_pristine_prefix(paths, *runtime, *progress);
    if (!made) return fail(made.error());

    Data data;
    try {
        data = {{"already_set_up", !*made}, {"provider_version", runtime->provider_version}};
    } catch (...) {
        return fail(CliFailure::make(text::response_not_encoded));
    }
    return Response::success(contract::command::setup, text::setup_complete, std::move(data));
}

}  // namespace kst::ctl
