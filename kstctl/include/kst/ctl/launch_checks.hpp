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

// The runtime's 32-bit loader: `wine32` beside its Wine program.
std::filesystem::path runtime_32bit_loader(const VerifiedRuntime& runtime);

// Whether this host runs 32-bit programs, which every panel is: the runtime's
// 32-bit loader is asked for its version (it touches no prefix). A kernel
// without 32-bit emulation or missing i386 libraries make it fail to start.
bool host_runs_32bit(const Paths& paths, const VerifiedRuntime& runtime);

// What launch needs of the host before Wine starts: a display for the panel's
// window ("display_unavailable") and 32-bit support ("no_32bit_support").
Result<void, CliFailure> require_display(const Paths& paths);
Result<void, CliFailure> require_32bit_support(const Paths& paths, const VerifiedRuntime& runtime);

}  // namespace kst::ctl
