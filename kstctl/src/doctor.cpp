// "doctor": verifies the managed runtime against its release manifest, every
// file hashed, audits the private prefix when there is one and tells whether
// the Wine sandbox can be created here. It creates nothing but the runtime
// verification record, and that only in a state folder that already exists,
// and starts only an empty sandbox and the runtime's 32-bit loader to ask its
// version (whether this host can run panels at all), so it is safe to run on
// a fresh account.
#include <sys/stat.h>

#include "kst/ctl/commands.hpp"
#include "kst/ctl/launch_checks.hpp"
#include "kst/ctl/pristine_prefix.hpp"
#include "kst/ctl/sandbox.hpp"
#include "kst/file_util.hpp"
#include "kst/identity_policy.hpp"
#include "kst/prefix.hpp"
#include "kst/runtime.hpp"

namespace kst::ctl {
namespace {

Data prefix_data(const PrefixAudit& audit) {
    return {{"accepted_drive_mappings", audit.accepted_drive_mappings},
            {"hardened", audit.hardened},
            {"inspected_user_folders", audit.inspected_user_folders}};
}

// The test build of the service also runs the 64-bit twins of the test
// panels, which need no 32-bit support: on a host without it, that build
// says so in a word of its own, so that the desktop application's tests can
// open a twin where users' panels could not run.
const char* windows_32bit(bool runs_32bit) {
    if (runs_32bit) return "supported";
    return accepts_x64_test_panels() ? "unsupported_test_twins_run" : "unsupported";
}

Data runtime_data(const VerifiedRuntime& runtime, bool runs_32bit) {
    return {{"host_architecture", host_architecture()},
            {"provider_id", runtime.provider_id},
            {"provider_version", runtime.provider_version},
            {"runtime_architecture", runtime.runtime_architecture},
            {"status", "verified"},
            {"translation", "not_required"},
            {"tree_sha256", runtime.tree_sha256},
            {"windows_32bit", windows_32bit(runs_32bit)}};
}

// What a process in the sandbox was found to hold, and what the sandbox
// gives each panel by construction.
Data sandbox_data(const SandboxStatus& status) {
    return {{"capabilities", status.has_no_capabilities ? "none" : "present"},
            {"host_name", "random"},
            {"network", "shared"},
            {"no_new_privileges", status.no_new_privileges},
            {"status", "available"},
            {"system_call_filter", status.filter_active ? "active" : "inactive"},
            {"temporary_files", "emptied_after_session"},
            {"user_namespaces", "refused"}};
}

// Audits each panel's prefix; how many there are.
Result<std::uint64_t, CliFailure> audit_panel_prefixes(const contract::StateLayout& layout) {
    std::uint64_t count = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(layout.prefixes(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (!valid_sha256(entries->path().filename().string())) continue;
        auto audit = audit_prefix(entries->path());
        if (!audit) return fail(CliFailure::from(audit.error()));
        ++count;
    }
    if (error && error != std::errc::no_such_file_or_directory) return fail(CliFailure::from(state_io()));
    return count;
}

}  // namespace

CommandResult run_doctor(const Paths& paths) {
    auto manifest = load_runtime_manifest(paths.runtime_manifest);
    if (!manifest) return fail(CliFailure::from(manifest.error()));
    auto runtime = verify_runtime(paths.runtime_root, *manifest, host_architecture(),
                                  paths.layout().runtime_verification_record(), RuntimeCheck::full);
    if (!runtime) return fail(CliFailure::from(runtime.error()));

    // Following links here is deliberate: a dangling link where the prefix
    // belongs means no prefix yet, while a link to a directory is audited
    // and refused there.
    const contract::StateLayout layout = paths.layout();
    const std::filesystem::path pristine = layout.pristine_prefix();
    Data prefix_member;
    struct stat status {};
    if (::stat(pristine.c_str(), &status) != 0 || !pristine_prefix_ready(layout)) {
        // The first-use set-up has not been done ("setup").
        prefix_member = {{"status", "not_prepared"}};
    } else {
        auto audit = audit_prefix(pristine);
        if (!audit) return fail(CliFailure::from(audit.error()));
        prefix_member = prefix_data(*audit);
        prefix_member["status"] = "ready";
        // Every panel's own prefix is held to the same rules.
        auto panel_prefixes = audit_panel_prefixes(layout);
        if (!panel_prefixes) return fail(panel_prefixes.error());
        prefix_member["panel_prefixes"] = *panel_prefixes;
    }

    // Whether the sandbox can be created is reported, not a failure: prepare
    // and launch refuse then.
    Data sandbox_member = {{"status", "unavailable"}};
    if (paths.sandbox) {
        if (auto checked = check_sandbox(*paths.sandbox)) sandbox_member = sandbox_data(*checked);
    }
    // The loader's version query runs no Windows code and touches no prefix
    // (which may not exist yet, nor the folders a sandbox would bind): it runs
    // bare, so that its answer is about the host.
    Paths query_paths = paths;
    query_paths.sandbox.reset();

    Data data = {{"prefix", std::move(prefix_member)},
                 {"runtime", runtime_data(*runtime, host_runs_32bit(query_paths, *runtime))},
                 {"sandbox", std::move(sandbox_member)}};
    return Response::success(contract::command::doctor, text::doctor_complete, std::move(data));
}

}  // namespace kst::ctl
