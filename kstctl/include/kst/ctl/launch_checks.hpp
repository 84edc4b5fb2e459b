#pragma once

// Checks that the commands share: the checked-panel step that prepare and
// launch begin with (identity, trust, runtime) and the staging that follows
// it, the verification of the managed runtime, and what launch needs of the
// host (a display, 32-bit support; doctor reports the latter).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/paths.hpp"
#include "kst/ctl/response.hpp"
#include "kst/inspection.hpp"
#include "kst/result.hpp"
#include "kst/runtime.hpp"
#include "kst/staging.hpp"
#include "kst/trust.hpp"

namespace kst::ctl {

// A candidate that passed the first checks of prepare and launch.
struct CheckedPanel {
    PanelInspection inspection;
    bool already_trusted = false;  // the store holds a decision for it (TrustStore::trusts)
    VerifiedRuntime runtime;
};

// When a panel's trust decision is checked: before anything else, or (for a
// warm launch, which runs nothing of the panel before it opens) only then.
enum class TrustCheck { now, when_opened };

// Inspects the candidate, loads the trust store, checks the decision and
// verifies the managed runtime, in that order. A panel without a decision
// passes only when `confirmed_sha256` (prepare's --trust) is its exact
// digest, byte for byte, or when the check comes later; otherwise
// "trust_required" with `trust_message`.
Result<CheckedPanel, CliFailure> check_panel(const Paths& paths, const std::filesystem::path& path,
                                             const std::optional<std::string>& confirmed_sha256,
                                             const Sentence& trust_message, TrustCheck trust_check = TrustCheck::now);

// Whether the trust store holds a decision for the inspected panel now; an
// unreadable store trusts nothing.
bool panel_trusted(const Paths& paths, const PanelInspection& inspection);

// Stages the candidate's bytes again and refuses them ("source_changed") when
// they are no longer the checked ones.
Result<StagedPanel, CliFailure> stage_checked_panel(const Paths& paths, const std::filesystem::path& path,
                                                    std::string_view checked_sha256);

// "trust_required" with the inspection as data, or the encoding failure when
// the inspection cannot be turned into data.
CliFailure trust_required(const Sentence& message, const PanelInspection& inspection);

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
