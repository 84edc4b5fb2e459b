#include "kst/ctl/launch_checks.hpp"

namespace kst::ctl {

bool is_trusted(const TrustStore& store, const PanelInspection& inspection) {
    const TrustRecord* record = store.get(inspection.sha256);
    return record != nullptr && record->policy_version == inspection.policy_version;
}

CliFailure trust_required(std::string_view message, const PanelInspection& inspection) {
    try {
        return CliFailure::with_data(CliFailure::make("trust_required", message, exit_status::panel),
                                     Data(to_json(inspection)));
    } catch (...) {
        return CliFailure::make("state_failed", text::response_not_encoded, exit_status::state);
    }
}

Result<VerifiedRuntime, CliFailure> verify_managed_runtime(const Paths& paths) {
    auto manifest = load_runtime_manifest(paths.runtime_manifest);
    if (!manifest) return fail(CliFailure::from(manifest.error()));
    auto runtime = verify_runtime(paths.runtime_root, *manifest, host_architecture);
    if (!runtime) return fail(CliFailure::from(runtime.error()));
    return std::move(*runtime);
}

}  // namespace kst::ctl
