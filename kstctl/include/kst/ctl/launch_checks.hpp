#pragma once

// Checks that prepare and launch share: the trust decision for an inspected
// panel and the verification of the managed runtime.

#include <string_view>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/inspection.hpp"
#include "kst/result.hpp"
#include "kst/runtime.hpp"
#include "kst/trust.hpp"

namespace kst::ctl {

// Trusted means a record for the exact digest made under the same policy
// version; a decision taken under another policy does not count.
bool is_trusted(const TrustStore& store, const PanelInspection& inspection);

// "trust_required" with the inspection as data, or the encoding failure when
// the inspection cannot be turned into data.
CliFailure trust_required(std::string_view message, const PanelInspection& inspection);

// Loads the release manifest and verifies the runtime tree against it.
Result<VerifiedRuntime, CliFailure> verify_managed_runtime(const Paths& paths);

}  // namespace kst::ctl
