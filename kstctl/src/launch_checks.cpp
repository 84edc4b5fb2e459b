/*
 * Gates a panel launch: the panel's identity and trust, the managed runtime, the display and the
 * host's 32-bit support are each checked, and a failed check comes back as a CliFailure. The
 * digest that check_panel returns is what stage_checked_panel expects as checked_sha256, so the
 * check has to run before the staging. The VerifiedRuntime it also returns is what the 32-bit
 * probe takes its loader from. No state is held between calls; the trust store and the manifest
 * are loaded anew each time.
 */
#include "kst/ctl/launch_checks.hpp"

#include <chrono>
#include <thread>

#include "kst/ctl/wine.hpp"

namespace kst::ctl {

// The inspection travels with the failure so the caller can see which digest needs confirming. If
// encoding it throws, a plain failure without data is returned instead.
CliFailure trust_required(const Sentence& message, const PanelInspection& inspection) {
    try {
        return CliFailure::with_data(CliFailure::make(message), Data(to_json(inspection)));
    } catch (...) {
        return CliFailure::make(text::response_not_encoded);
    }
}

Result<CheckedPanel, CliFailure> check_panel(const Paths& paths, const std::filesystem::path& path,
                                             const std::optional<std::string>& confirmed_sha256,
                                             const Sentence& trust_message, TrustCheck trust_check) {
    // Only the identity is kept; staging reads the file again.
    auto inspection = inspect_panel(path);
    if (!inspection) return fail(CliFailure::from(inspection.error()));

    auto store = load_trust_store(paths.layout().trust_store());
    if (!store) return fail(CliFailure::from(store.error()));
    const bool already_trusted = store->trusts(inspection->sha256, inspection->policy_version);
    // An absent confirmation compares unequal to any digest, so it never passes for consent. With
    // a TrustCheck other than now, an untrusted panel gets through, and already_trusted stays
    // false in the result to say so.
    if (!already_trusted && confirmed_sha256 != inspection->sha256 && trust_check == TrustCheck::now) {
        return fail(trust_required(trust_message, *inspection));
    }

    auto runtime = verify_managed_runtime(paths);
    if (!runtime) return fail(runtime.error());
    return CheckedPanel{std::move(*inspection), already_trusted, std::move(*runtime)};
}

// Unlike check_panel, a store that fails to load is not reported here: it counts as not trusted.
bool panel_trusted(const Paths& paths, const PanelInspection& inspection) {
    auto store = load_trust_store(paths.layout().trust_store());
    return store && store->trusts(inspection.sha256, inspection.policy_version);
}

Result<StagedPanel, CliFailure> stage_checked_panel(const Paths& paths, const std::filesystem::path& path,
                                                    std::string_view checked_sha256) {
    auto staged = stage_panel(path, paths.layout().panels(checked_sha256));
    if (!staged) return fail(CliFailure::from(staged.error()));
    // The file may have changed since it was checked, so the digest of what was staged decides,
    // not the path.
    if (staged->inspection.sha256 != checked_sha256) {
        return fail(CliFailure::make(text::source_changed));
    }
    return std::move(*staged);
}

Result<VerifiedRuntime, CliFailure> verify_managed_runtime(const Paths& paths) {
    auto manifest = load_runtime_manifest(paths.runtime_manifest);
    if (!manifest) return fail(CliFailure::from(manifest.error()));
    // Unchanged files keep the digests the last full check recorded.
    auto runtime = verify_runtime(paths.runtime_root, *manifest, host_architecture(),
                                  paths.layout().runtime_verification_record(), RuntimeCheck::incremental);
    if (!runtime) return fail(CliFailure::from(runtime.error()));
    return std::move(*runtime);
}

std::filesystem::path runtime_32bit_loader(const VerifiedRuntime& runtime) {
    return runtime.wine_path.parent_path() / "wine32";
}

bool host_runs_32bit(const Paths& paths, const VerifiedRuntime& runtime) {
    // It answers in milliseconds; the bound only keeps a hung loader from
    // hanging the command.
    constexpr auto limit = std::chrono::seconds(10);
    // It runs no Windows code and touches no prefix; the sandbox shows it the
    // prefixes' folder, which always exists, in place of one.
    WineCommand command = wine_command(paths, paths.layout().prefixes(), runtime_32bit_loader(runtime));
    command.arguments = {"--version"};
    auto probe = WineProcess::start(command);
    if (!probe) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto polled = probe->poll();
        if (!polled) return false;
        // An empty poll result means the loader is still running; once it has ended, only success
        // counts as support.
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
        return fail(CliFailure::make(text::display_unavailable));
    }
    return {};
}

// Every way the probe can fail, including a failed start or the time limit, ends in this same
// failure.
Result<void, CliFailure> require_32bit_support(const Paths& paths, const VerifiedRuntime& runtime) {
    if (!host_runs_32bit(paths, runtime)) {
        return fail(CliFailure::make(text::no_32bit_support));
    }
    return {};
}

}  // namespace kst::ctl
