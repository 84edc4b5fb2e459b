// "forget": takes back the trust given to a panel's exact bytes and removes
// the panel's own prefix, with the staged copy in it and whatever the panel
// left in Wine; the next time the file is opened it is inspected, confirmed
// and set up afresh. Never while a panel runs: the session lock comes first.
#include <system_error>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/session_lock.hpp"
#include "kst/file_util.hpp"
#include "kst/trust.hpp"

namespace kst::ctl {

CommandResult run_forget(const Paths& paths, const ForgetCommand& command) {
    const contract::StateLayout layout = paths.layout();
    if (auto created = create_state_directories(paths); !created) return fail(created.error());
    auto session = SessionLock::acquire(layout.session_lock());
    if (!session) return fail(session.error());
    // Nor while a prepare builds the prefix.
    auto prefixes = lock_directory(layout.prefixes());
    if (!prefixes) return fail(CliFailure::from(prefixes.error()));

    auto trust_removed = remove_trust_decision(layout.trust_store(), command.sha256);
    if (!trust_removed) return fail(CliFailure::from(trust_removed.error()));
    std::error_code error;
    const auto removed_entries = std::filesystem::remove_all(layout.panel_prefix(command.sha256), error);
    if (error) return fail(CliFailure::from(state_io()));

    Data data = {
        {"prefix_removed", removed_entries > 0}, {"sha256", command.sha256}, {"trust_removed", *trust_removed}};
    return Response::success(contract::command::forget, text::panel_forgotten, std::move(data));
}

}  // namespace kst::ctl
