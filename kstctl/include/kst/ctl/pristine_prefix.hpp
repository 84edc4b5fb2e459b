#pragma once

// Wine's pristine prefix: made once by Wine's own initializer, the first-use
// set-up, and the source of every panel's own prefix (prefix_copy.hpp).

#include "kst/contract/state_layout.hpp"
#include "kst/ctl/paths.hpp"
#include "kst/ctl/progress_report.hpp"
#include "kst/ctl/response.hpp"
#include "kst/result.hpp"
#include "kst/runtime.hpp"

namespace kst::ctl {

// Whether the pristine prefix is there with drive C and its mapping. It only
// ever appears complete (it is renamed into place when Wine has finished), so
// this is also whether the first-use set-up is done; what an earlier version
// left half-made reads as not done.
bool pristine_prefix_ready(const contract::StateLayout& layout);

// Makes the pristine prefix unless it is ready and was made by `runtime`
// (prefix_runtime.hpp); true when it was made now. A prefix another runtime
// made is made again, as at the first use.
// Wine's initializer runs in a PrefixUnderConstruction with no display at all,
// so Wine's own set-up window never shows; its server is stopped and the
// prefix hardened before it is renamed into place. A stop request (SIGINT,
// SIGTERM, SIGHUP) meanwhile kills the initializer, stops its server, removes
// what it made and fails with "stopped_on_request". Names the step
// "setting_up_wine" when Wine runs. The caller holds the lock of the prefixes
// folder.
Result<bool, CliFailure> ensure_pristine_prefix(const Paths& paths, const VerifiedRuntime& runtime,
                                                const ProgressReport& progress);

// Brings a panel's prefix that another runtime made (or an earlier version of
// the service, which kept no record) up to date in place, so that the panel's
// own settings stay: its shared system folders are linked anew to the
// pristine prefix's, which must be ensured for `runtime` first, and Wine's
// "wineboot --update" runs in the sandbox without a display, its server is
// stopped and the runtime recorded. Failures are those of the pristine
// prefix's making; the record stays as it was then. The caller holds the
// lock of the prefixes folder and hardens the prefix afterwards.
Result<void, CliFailure> update_panel_prefix(const Paths& paths, const VerifiedRuntime& runtime,
                                             const std::filesystem::path& prefix);

}  // namespace kst::ctl
