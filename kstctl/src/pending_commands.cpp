// Commands whose work lands in later changes answer with a well-formed failure.
#include "kst/ctl/commands.hpp"

namespace kst::ctl {
namespace {
CliFailure not_available() {
    return CliFailure::make("launcher_failed", "This command is not available in this build.", exit_status::state);
}
}  // namespace

CommandResult run_prepare(const Paths&, const PrepareCommand&) { return fail(not_available()); }
CommandResult run_launch(const Paths&, const LaunchCommand&) { return fail(not_available()); }

}  // namespace kst::ctl
