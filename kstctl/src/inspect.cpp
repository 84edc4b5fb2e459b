// "inspect": judges one candidate against the identity policy and reports its
// identity and exact digest. It reads no launcher state and writes nothing.
#include "kst/ctl/commands.hpp"
#include "kst/inspection.hpp"

namespace kst::ctl {

CommandResult run_inspect(const InspectCommand& command) {
    auto inspected = read_and_inspect_panel(command.path);
    if (!inspected) return fail(CliFailure::from(inspected.error()));

    Data data;
    try {
        // Response data is a sorted map, so the record's members (and its
        // version object's) come out ordered by name.
        data = Data(to_json(inspected->inspection));
    } catch (...) {
        return fail(CliFailure::make(text::response_not_encoded));
    }
    return Response::success(contract::command::inspect, text::panel_accepted, std::move(data));
}

}  // namespace kst::ctl
