// "doctor": verifies the managed runtime against its release manifest, every
// file hashed, audits the private prefix when there is one and tells whether
// the Wine sandbox can be created here. It creates nothing but the runtime
// verification record, and that only in a state folder that already exists,
// and starts only an empty sandbox and the runtime's 32-bit loader to ask its
// version (whether this host can run panels at all), so it is safe to run on
// a fresh account.
#include <sys/stat.h>

#include "kst/contract/doctor_data.hpp"
#include "kst/ctl/commands.hpp"
#include "kst/ctl/launch_checks.hpp"
#include "kst/ctl/pristine_prefix.hpp"
#include "kst/ctl/sandbox.hpp"
#include "kst/file_util.hpp"
#include "kst/identity_policy.hpp"
#include "kst/prefix.hpp"
#include "kst/prefix_runtime.hpp"
#include "kst/runtime.hpp"

namespace kst::ctl {
namespace {

namespace part = contract::doctor_data::part;
namespace key = contract::doctor_data::key;
namespace value = contract::doctor_data::value;

Data prefix_data(const PrefixAudit& audit) {
    return {{key::accepted_drive_mappings, audit.accepted_drive_mappings},
            {key::hardened, audit.hardened},
            {key::inspected_user_folders, audit.inspected_user_folders}};
}

// The test build of the service also runs the 64-bit twins of the test
// panels, which need no 32-bit support: on a host without it, that build
// says so in a word of its own, so that the desktop application's tests can
// open a twin where users' panels could not run.
std::string_view windows_32bit(bool runs_32bit) {
    if (runs_32bit) return value::supported;
    return accepts_x64_test_panels() ? value::unsupported_test_twins_run : value::unsupported;
}

Data runtime_data(const VerifiedRuntime& runtime, bool runs_32bit) {
    return {{key::host_architecture, host_architecture()},
            {key::provider_id, runtime.provider_id},
            {key::provider_version, runtime.provider_version},
            {key::runtime_architecture, runtime.runtime_architecture},
            {key::status, value::verified},
            {key::translation, value::not_required},
            {key::tree_sha256, runtime.tree_sha256},
            {key::windows_32bit, windows_32bit(runs_32bit)}};
}

// What a process in the sandbox was found to hold, and what the sandbox
// gives each panel by construction.
Data sandbox_data(const SandboxStatus& status) {
    return {{key::capabilities, status.has_no_capabilities ? value::none : value::present},
            {key::host_name, value::random},
            {key::network, value::local_only},
            {key::no_new_privileges, status.no_new_privileges},
            {key::status, value::available},
            {key::system_call_filter, status.filter_active ? value::active : value::inactive},
            {key::temporary_files, value::emptied_after_session},
            {key::user_namespaces, value::refused}};
}

struct PanelPrefixes {
    std::uint64_t count = 0;
    std::uint64_t to_update = 0;  // made by another runtime
};

// Audits each panel's prefix; how many there are, and how many another
// runtime made.
Result<PanelPrefixes, CliFailure> audit_panel_prefixes(const contract::StateLayout& layout,
                                                       const VerifiedRuntime& runtime) {
    PanelPrefixes found;
    std::error_code error;
    std::filesystem::directory_iterator entries(layout.prefixes(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (!valid_sha256(entries->path().filename().string())) continue;
        auto audit = audit_prefix(entries->path());
        if (!audit) return fail(CliFailure::from(audit.error()));
        ++found.count;
        if (!prefix_made_by(entries->path(), runtime.tree_sha256)) ++found.to_update;
    }
    if (error && error != std::errc::no_such_file_or_directory) return fail(CliFailure::from(state_io()));
    return found;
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
        prefix_member = {{key::status, value::not_prepared}};
    } else {
        auto audit = audit_prefix(pristine);
        if (!audit) return fail(CliFailure::from(audit.error()));
        prefix_member = prefix_data(*audit);
        prefix_member[key::status] = value::ready;
        // Every panel's own prefix is held to the same rules.
        auto panel_prefixes = audit_panel_prefixes(layout, *runtime);
        if (!panel_prefixes) return fail(panel_prefixes.error());
        prefix_member[key::panel_prefixes] = panel_prefixes->count;
        prefix_member[key::made_by_runtime] = prefix_made_by(pristine, runtime->tree_sha256);
        prefix_member[key::panel_prefixes_to_update] = panel_prefixes->to_update;
    }

    // Whether the sandbox can be created is reported, not a failure: prepare
    // and launch refuse then.
    Data sandbox_member = {{key::status, value::unavailable}};
    if (paths.sandbox) {
        if (auto checked = check_sandbox(*paths.sandbox)) sandbox_member = sandbox_data(*checked);
    }
    // The loader's version query runs no Windows code and touches no prefix
    // (which may not exist yet, nor the folders a sandbox would bind): it runs
    // bare, so that its answer is about the host.
    Paths query_paths = paths;
    query_paths.sandbox.reset();

    Data data = {{part::prefix, std::move(prefix_member)},
                 {part::runtime, runtime_data(*runtime, host_runs_32bit(query_paths, *runtime))},
                 {part::sandbox, std::move(sandbox_member)}};
    return Response::success(contract::command::doctor, text::doctor_complete, std::move(data));
}

}  // namespace kst::ctl
