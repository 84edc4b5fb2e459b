#include "kst/ctl/launch_checks.hpp"

#include <chrono>
#include <thread>

#include "kst/ctl/wine.hpp"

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

namespace kst::ctl {

std::filesystem::path runtime_32bit_loader(const VerifiedRuntime& runtime) {
    return runtime.wine_path.parent_path() / "wine32";
}

bool host_runs_32bit(const Paths& paths, const VerifiedRuntime& runtime) {
    // It answers in milliseconds; the bound only keeps a hung loader from
    // hanging the command.
    constexpr auto limit = std::chrono::seconds(10);
    WineCommand command = wine_command(paths, runtime_32bit_loader(runtime));
    command.arguments = {"--version"};
    auto probe = WineProcess::start(command);
    if (!probe) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto polled = probe->poll();
        if (!polled) return false;
        if (*polled) return (*polled)->succeeded();
        if (std::chrono::steady_clock::now() >= deadline) {
            probe->kill();
            (void)probe->wait();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Result<void, CliFailure> require_display(const Paths& paths) {
    if (!paths.display.name) {
        return fail(CliFailure::make("display_unavailable", text::display_unavailable, exit_status::session));
    }
    return {};
}

Result<void, CliFailure> require_32bit_support(const Paths& paths, const VerifiedRuntime& runtime) {
    if (!host_runs_32bit(paths, runtime)) {
        return fail(CliFailure::make("no_32bit_support", text::no_32bit_support, exit_status::integrity));
    }
    return {};
}

}  // namespace kst::ctl
