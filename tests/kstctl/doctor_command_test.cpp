// "kstctl doctor" as a process: the exact document for a fresh account and a
// prepared prefix, and each refusal with its exit status.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "kst/contract/state_layout.hpp"
#include "kst/prefix.hpp"
#include "kst/prefix_copy.hpp"
#include "kst/prefix_runtime.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Maps each path below root to its file type and permissions, so two listings compare equal when
// nothing was added, removed, retyped or given another mode. Mode 0700 appears as decimal 448.
// File contents and times are not recorded. An error ends the walk, and a root that cannot be
// opened gives an empty map.
std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> result;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // Describes a link itself and not its target, so links that dangle or point at "/" are
        // listed as links.
        const auto status = it->symlink_status();
        result[fs::relative(it->path(), root).string()] = std::to_string(static_cast<int>(status.type())) + " " +
                                                          std::to_string(static_cast<unsigned>(status.permissions()));
    }
    return result;
}

// A home folder, a state root below it and a fake runtime beside them.
struct DoctorFixture {
    // Declared first because the paths below are initialized from it, in order of declaration.
    TempDir dir;
    fs::path home = dir / "home";
    // The constructor does not create this folder; tests that need a state root fill it
    // themselves.
    fs::path state_root = dir / "state";
    test::FakeRuntime runtime;

    DoctorFixture() {
        fs::create_directories(home);
        fs::create_directories(dir / "release");
        runtime = test::make_varied_runtime(dir / "release");
    }

    // Reads the manifest anew on each call, so a test that rewrites it gets the new digest in its
    // expected document. The manifest must still exist and parse at that moment.
    std::string tree_sha256() const {
        return nlohmann::json::parse(test::read_file(runtime.manifest)).at("tree_sha256").get<std::string>();
    }

    // A prefix as prepare leaves it: initialized by Wine, then hardened, with
    // the runtime that made it recorded.
    void prepare_prefix() const {
        // Builds what hardening has to deal with: a drive c: that stays inside the prefix, a drive
        // z: that opens the whole file system, and a Desktop that links to the home folder. An
        // ASSERT that fails in here leaves this function but not the test that called it.
        const fs::path prefix = contract::StateLayout(state_root).pristine_prefix();
        fs::create_directories(prefix / "dosdevices");
        fs::create_directories(prefix / "drive_c/users/kestrune/Documents");
        fs::create_directories(prefix / "drive_c/users/Public/Music");
        fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
        fs::create_symlink("/", prefix / "dosdevices/z:");
        fs::create_symlink(home, prefix / "drive_c/users/kestrune/Desktop");
        ASSERT_TRUE(harden_prefix(prefix));
        // The digest is the one in the current manifest, which is what makes doctor report
        // made_by_runtime as true.
        ASSERT_TRUE(record_prefix_runtime(prefix, PrefixRuntime{tree_sha256(), "11.0"}));
    }

    // Extra options go after the runtime ones. The child gets an environment with nothing but
    // HOME, so variables of the account running the tests cannot change the result.
    test::ProcessResult doctor(std::vector<std::string> options = {}) const {
        std::vector<std::string> arguments{"doctor", "--runtime-root", runtime.root.string(), "--runtime-manifest",
                                           runtime.manifest.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        test::ProcessOptions process;
        process.environment = std::map<std::string, std::string>{{"HOME", home.string()}};
        return test::run_process(test::kstctl_path(), arguments, process);
    }
};

// Only the digest and the 32-bit finding vary. The provider name and version are written out and
// must agree with the fake runtime's manifest.
std::string runtime_member(const std::string& tree_sha256, std::string_view windows_32bit) {
    return R"("runtime":{"host_architecture":"x86_64","provider_id":"kestrune-test-wine","provider_version":"11.0",)"
           R"("runtime_architecture":"x86_64","status":"verified","translation":"not_required","tree_sha256":")" +
           tree_sha256 + R"(","windows_32bit":")" + std::string(windows_32bit) + R"("})";
}

// prefix_member is a complete JSON object. The sandbox findings are fixed, so these tests pass
// only on a host where the sandbox is available and its system call filter active. The three
// closing braces end sandbox, data and the document.
std::string success(const std::string& prefix_member, const std::string& tree_sha256,
                    std::string_view windows_32bit = "supported") {
    return R"({"schema":"harlune.kestrune.v1","command":"doctor","ok":true,"code":"doctor_complete",)"
           R"("message":"Runtime integrity and launcher state were inspected.","data":{"prefix":)" +
           prefix_member + "," + runtime_member(tree_sha256, windows_32bit) +
           R"(,"sandbox":{"capabilities":"none","host_name":"random","network":"local_only",)"
           R"("no_new_privileges":true,"status":"available","system_call_filter":"active",)"
           R"("temporary_files":"emptied_after_session","user_namespaces":"refused"}}})" +
           "\n";
}

// A refusal carries null data, so no partial findings are printed. Code and message are inserted
// without escaping and must contain no quotes.
std::string refusal(std::string_view code, std::string_view message) {
    return R"({"schema":"harlune.kestrune.v1","command":"doctor","ok":false,"code":")" + std::string(code) +
           R"(","message":")" + std::string(message) + R"(","data":null})" + "\n";
}

TEST(DoctorCommand, FreshAccountIsNotPreparedAndNothingIsCreated) {
    DoctorFixture fixture;
    // Taken before the run and compared afterwards, which shows that doctor created nothing, not
    // even the state folder.
    const auto before = listing(fixture.dir.path());
    // The default state root below HOME does not exist at all.
    const auto result = fixture.doctor();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, success(R"({"status":"not_prepared"})", fixture.tree_sha256()));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(fixture.dir.path()), before);

    // An explicit state root without a prefix, and a dangling link where the prefix belongs.
    fs::create_directories(contract::StateLayout(fixture.state_root).prefixes());
    // A link whose target is missing counts as no prefix, not as an unsafe one.
    fs::create_symlink(fixture.dir / "gone", contract::StateLayout(fixture.state_root).pristine_prefix());
    const auto dangling = fixture.doctor({"--state-root", fixture.state_root.string()});
    EXPECT_EQ(dangling.exit_status, 0);
    EXPECT_EQ(dangling.out, success(R"({"status":"not_prepared"})", fixture.tree_sha256()));
    // The link's target must not have been created through the link either.
    EXPECT_FALSE(fs::exists(fixture.dir / "gone"));
}

TEST(DoctorCommand, PreparedPrefixIsReadyWithItsAudit) {
    DoctorFixture fixture;
    fixture.prepare_prefix();
    const auto before = listing(fixture.dir.path());
    const auto result = fixture.doctor({"--state-root", fixture.state_root.string()});
    EXPECT_EQ(result.exit_status, 0);
    // Documents, the replaced Desktop and Public's Music.
    const auto prefix_findings = [](bool made_by_runtime, int panels, int to_update) {
        // The one accepted mapping is c:, since hardening removed z:. The other counts concern
        // panel prefixes: how many exist, and how many of them the current runtime did not make.
        return R"({"accepted_drive_mappings":1,"hardened":true,"inspected_user_folders":3,"made_by_runtime":)" +
               std::string(made_by_runtime ? "true" : "false") + R"(,"panel_prefixes":)" + std::to_string(panels) +
               R"(,"panel_prefixes_to_update":)" + std::to_string(to_update) + R"(,"status":"ready"})";
    };
    EXPECT_EQ(result.out, success(prefix_findings(true, 0, 0), fixture.tree_sha256()));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(fixture.dir.path()), before);

    // A panel's own prefix is counted and held to the same rules; made from
    // the pristine one, it was made by the same runtime.
    const contract::StateLayout layout(fixture.state_root);
    // Sixty-four hex digits have the form of a SHA-256 digest; no panel with this digest is needed
    // to count its prefix.
    const fs::path panel_prefix = layout.panel_prefix(std::string(64, 'a'));
    ASSERT_TRUE(make_panel_prefix(layout.pristine_prefix(), panel_prefix));
    const auto with_panel = fixture.doctor({"--state-root", fixture.state_root.string()});
    EXPECT_EQ(with_panel.out, success(prefix_findings(true, 1, 0), fixture.tree_sha256()));

    // Prefixes another runtime made, or an earlier version without a record.
    ASSERT_TRUE(record_prefix_runtime(layout.pristine_prefix(), PrefixRuntime{std::string(64, 'b'), "10.0"}));
    // Without its record the panel prefix counts as one to update. Both prefixes remain ready:
    // being outdated is reported, not refused.
    fs::remove(panel_prefix / std::string(prefix_runtime_file_name));
    const auto outdated = fixture.doctor({"--state-root", fixture.state_root.string()});
    EXPECT_EQ(outdated.out, success(prefix_findings(false, 1, 1), fixture.tree_sha256()));

    // Only the panel's prefix gets the bad drive here, and that alone makes doctor refuse.
    fs::create_symlink("/", panel_prefix / "dosdevices/z:");
    const auto unsafe = fixture.doctor({"--state-root", fixture.state_root.string()});
    EXPECT_EQ(unsafe.exit_status, 5);
    EXPECT_EQ(unsafe.out, refusal("unsafe_prefix", "The launcher-owned Wine prefix exposes an unexpected host path."));
}

// A host whose kernel cannot run the runtime's 32-bit loader (here: one built
// for another processor, refused by the kernel the same way) runs no panel.
TEST(DoctorCommand, ReportsAHostWithout32BitSupport) {
    DoctorFixture fixture;
    test::make_32bit_loader_unrunnable(fixture.runtime.root);
    // The loader was just changed, so the manifest has to be written again; otherwise the run
    // would end at the integrity check and never reach the 32-bit finding.
    test::write_runtime_manifest(fixture.runtime.root, fixture.runtime.manifest);
    const auto before = listing(fixture.dir.path());
    const auto result = fixture.doctor();
    EXPECT_EQ(result.exit_status, 0);
    // Missing 32-bit support is a finding in a successful report, so the exit status stays 0.
    EXPECT_EQ(result.out, success(R"({"status":"not_prepared"})", fixture.tree_sha256(), "unsupported"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(fixture.dir.path()), before);
}

TEST(DoctorCommand, RefusesAnUnsafePrefixWithoutChangingIt) {
    DoctorFixture fixture;
    fixture.prepare_prefix();
    const fs::path prefix = contract::StateLayout(fixture.state_root).pristine_prefix();
    // Creating a link throws if the name is taken, so this also relies on hardening having removed
    // the first z:.
    fs::create_symlink("/", prefix / "dosdevices/z:");
    // Taken with the bad link in place: an equal listing afterwards shows that doctor refused the
    // prefix without repairing it.
    const auto before = listing(fixture.dir.path());
    const auto result = fixture.doctor({"--state-root", fixture.state_root.string()});
    EXPECT_EQ(result.exit_status, 5);
    EXPECT_EQ(result.out, refusal("unsafe_prefix", "The launcher-owned Wine prefix exposes an unexpected host path."));
    EXPECT_EQ(listing(fixture.dir.path()), before);

    // A prefix reached through a link is refused, not followed.
    fs::remove(prefix / "dosdevices/z:");
    fs::rename(prefix, fixture.dir / "real-prefix");
    fs::create_directory_symlink(fixture.dir / "real-prefix", prefix);
    const auto linked = fixture.doctor({"--state-root", fixture.state_root.string()});
    EXPECT_EQ(linked.exit_status, 5);
    EXPECT_EQ(linked.out, refusal("unsafe_prefix", "The launcher-owned Wine prefix exposes an unexpected host path."));
}

TEST(DoctorCommand, RefusesABrokenManifestEvenWithAGoodPrefix) {
    const std::string invalid =
        refusal("invalid_runtime_manifest", "The managed Wine release manifest is invalid or unsupported.");
    // Each case damages the manifest in one way and leaves the prefix good, so the refusal can
    // come from the manifest alone.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"missing", [](const fs::path& manifest) { fs::remove(manifest); }},
        {"over two mebibytes",
         [](const fs::path& manifest) {
             const std::string text = test::read_file(manifest);
             // Two mebibytes are 2097152 bytes, so the padded file is one byte over. Trailing
             // spaces are legal in JSON, which leaves the size as the only defect.
             test::write_file(manifest, text + std::string(2097153 - text.size(), ' '));
         }},
        {"not JSON", [](const fs::path& manifest) { test::write_file(manifest, "schema = v2"); }},
        {"a link to a good manifest",
         [](const fs::path& manifest) {
             fs::rename(manifest, manifest.string() + ".real");
             fs::create_symlink(manifest.string() + ".real", manifest);
         }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        // A new fixture for each case, because the change ruins the manifest.
        DoctorFixture fixture;
        // Has to come before the change, since it reads the digest from the manifest.
        fixture.prepare_prefix();
        change(fixture.runtime.manifest);
        const auto result = fixture.doctor({"--state-root", fixture.state_root.string()});
        EXPECT_EQ(result.exit_status, 5);
        EXPECT_EQ(result.out, invalid);
        EXPECT_EQ(result.err, "");
    }
}

TEST(DoctorCommand, RefusesAnUnsupportedHost) {
    DoctorFixture fixture;
    // The manifest still describes the unchanged runtime tree and differs in the host it names, so
    // the architecture is what gets refused.
    test::write_runtime_manifest(fixture.runtime.root, fixture.runtime.manifest, {"--host", "arm64"});
    const auto result = fixture.doctor();
    EXPECT_EQ(result.exit_status, 5);
    EXPECT_EQ(result.out, refusal("unsupported_host_architecture",
                                  "The managed Wine provider does not support this computer's architecture."));
}

TEST(DoctorCommand, RefusesEveryTamperedRuntime) {
    const std::string refused =
        refusal("runtime_integrity_failed", "The managed Wine runtime does not match its release manifest.");
    for (const auto& tampering : test::runtime_tampering_cases()) {
        SCOPED_TRACE(tampering.name);
        DoctorFixture fixture;
        // Applied after the fixture has written a matching manifest, so the runtime and its
        // manifest agreed until this step.
        tampering.apply(fixture.runtime.root, fixture.dir / "release");
        const auto result = fixture.doctor();
        EXPECT_EQ(result.exit_status, 5);
        EXPECT_EQ(result.out, refused);
        EXPECT_EQ(result.err, "");
    }
}

TEST(DoctorCommand, ReportsAnUnresolvableStateRoot) {
    DoctorFixture fixture;
    test::ProcessOptions process;
    // An empty map means an empty environment, unlike leaving the option unset. The fixture's own
    // doctor() cannot be used because it supplies HOME.
    process.environment = std::map<std::string, std::string>{};  // no HOME
    const auto result = test::run_process(test::kstctl_path(),
                                          {"doctor", "--runtime-root", fixture.runtime.root.string(),
                                           "--runtime-manifest", fixture.runtime.manifest.string()},
                                          process);
    // Status 4 marks a failure to find the launcher's state; the refusals of prefix, manifest and
    // runtime above use 5.
    EXPECT_EQ(result.exit_status, 4);
    EXPECT_EQ(result.out, refusal("state_failed", "The current user home directory could not be resolved."));
}

}  // namespace
}  // namespace kst
