/*
 * Exercises the audit and hardening of a Wine prefix, and the small record naming the runtime that
 * made it, on real files in temporary directories. WinePrefix builds the starting tree,
 * harden_prefix has to close what leads out of it, and audit_prefix then has to accept the result
 * with the same counts. The table of cases hardens once, applies a change, audits, hardens again
 * and checks what is left, which tells links that may go from real files and folders that must
 * survive. The record is written, read back and then spoiled in many ways.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "kst/prefix.hpp"
#include "kst/prefix_runtime.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// What the tree looks like: every entry with its kind, link text or mode.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> result;
    // The iterator does not enter linked directories by default. Without that, the z: link to "/"
    // would pull the whole host into the walk.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat status {};
        // lstat describes the link itself. stat would report the target instead, and would fail on
        // a dangling link.
        EXPECT_EQ(::lstat(it->path().c_str(), &status), 0);
        // st_mode holds both the file type and the permission bits, so a folder whose permissions
        // alone changed also shows up as a difference.
        std::string description = std::to_string(status.st_mode);
        if (S_ISLNK(status.st_mode)) description += " -> " + fs::read_symlink(it->path()).string();
        if (S_ISREG(status.st_mode)) description += " " + test::read_file(it->path());
        result[fs::relative(it->path(), root).string()] = description;
    }
    return result;
}

// A prefix shaped the way Wine's initializer leaves it: c: and z: mappings, a
// com1 device link, the user's folders linked to a home folder outside the
// prefix, and a Public profile with real folders.
struct WinePrefix {
    // The order of these members matters: each path is initialised from one declared above it, and
    // dir comes first so that the temporary directory exists before the paths are formed and is
    // destroyed after them.
    TempDir dir;
    fs::path root = dir / "prefix";
    fs::path home = dir / "home";
    fs::path users = root / "drive_c/users";
    fs::path user = users / "kestrune";

    WinePrefix() {
        fs::create_directories(root / "dosdevices");
        fs::create_directories(root / "drive_c/windows/system32");
        // Relative link text is resolved from the folder holding the link, so "../drive_c" in
        // dosdevices means the prefix's own drive_c.
        fs::create_symlink("../drive_c", root / "dosdevices/c:");
        fs::create_symlink("/", root / "dosdevices/z:");
        fs::create_symlink("/dev/ttyS0", root / "dosdevices/com1");
        // These six links are absolute and end outside the prefix. Each target holds a file
        // containing its folder's name, so a test can tell whether hardening reached through a
        // link and disturbed the host's side.
        for (const char* folder : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"}) {
            fs::create_directories(home / folder);
            write_file(home / folder / "private.txt", folder);
            // The profile must exist before a link can be made in it. Repeating the call on later
            // passes does nothing.
            fs::create_directories(user);
            fs::create_symlink(home / folder, user / folder);
        }
        fs::create_directories(user / "AppData/Roaming");
        // Public has no Downloads folder, so it adds five to the six of the user's profile.
        for (const char* folder : {"Desktop", "Documents", "Music", "Pictures", "Videos"}) {
            fs::create_directories(users / "Public" / folder);
        }
    }
    fs::path dosdevices() const { return root / "dosdevices"; }
};

// The assertion on the first line returns from this helper only, so a caller carries on after a
// failure. It also keeps the unwrapping of error() away from a result that succeeded.
void expect_unsafe(const Result<PrefixAudit, LauncherError>& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), LauncherErrorCode::unsafe_prefix);
    EXPECT_EQ(result.error().message(), msg::prefix_unsafe);
}

// A mapping name is one ASCII letter of either case followed by one or two colons, and nothing
// else.
TEST(PrefixNames, RecognisesDriveMappingNames) {
    for (const char* name : {"c:", "C:", "d:", "z:", "c::", "Z::", "a:"}) {
        EXPECT_TRUE(is_dos_device_mapping(name)) << name;
    }
    // The two escaped names begin with bytes outside ASCII: the first is a two-byte UTF-8 letter,
    // the second a lone 0xff. Device names such as com1 are no mappings either, so links under
    // those names have to be caught by where they lead.
    for (const char* name :
         {"", "c", "c:::", "com1", "c:x", "1:", "::", ":c", "cc:", "\xc3\xa9:", "\xff:", "lpt1", "unc", "c;"}) {
        EXPECT_FALSE(is_dos_device_mapping(name)) << name;
    }
}

TEST(PrefixHardening, ClosesEveryBridgeOfAFreshWinePrefix) {
    WinePrefix prefix;
    expect_unsafe(audit_prefix(prefix.root));  // z: still maps the host's root

    const auto hardened = harden_prefix(prefix.root);
    ASSERT_TRUE(hardened) << hardened.error().message();
    // The user's six linked folders and the five real Public folders.
    EXPECT_EQ(*hardened, (PrefixAudit{1, 11, true}));

    // symlink_status looks at the link itself. A plain exists would follow it, and a dangling link
    // left behind would then pass for a removed one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix.dosdevices() / "z:")));
    EXPECT_EQ(fs::read_symlink(prefix.dosdevices() / "c:"), "../drive_c");
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix.dosdevices() / "com1")));  // leads to a host device
    for (const char* folder : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"}) {
        SCOPED_TRACE(folder);
        const fs::path replaced = prefix.user / folder;
        EXPECT_FALSE(fs::is_symlink(replaced));
        EXPECT_TRUE(fs::is_directory(replaced));
        EXPECT_TRUE(fs::is_empty(replaced));
        // The replacement folders must be mode 0700, open to their owner alone.
        EXPECT_EQ(fs::status(replaced).permissions(), fs::perms::owner_all);
        // The host's own folder and its contents are untouched.
        EXPECT_EQ(test::read_file(prefix.home / folder / "private.txt"), folder);
    }

    // The counts that hardening returned must be what a separate audit finds on disk: one drive
    // mapping, eleven user folders.
    const auto audit = audit_prefix(prefix.root);
    ASSERT_TRUE(audit);
    EXPECT_EQ(*audit, *hardened);

    // A second run changes nothing at all.
    const auto before = snapshot(prefix.dir.path());
    // The snapshots around this call cover the whole temporary directory, so a change to the home
    // folder outside the prefix would be noticed as well as one inside.
    const auto again = harden_prefix(prefix.root);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *hardened);
    EXPECT_EQ(snapshot(prefix.dir.path()), before);
}

// One row of the table below. The change is applied to a prefix that has already been hardened, so
// it alone decides what the audit and the second hardening see.
struct PrefixCase {
    std::string name;
    std::function<void(WinePrefix&)> change;
    bool audit_passes_before;  // audit of the changed prefix, before hardening
    // Empty means that hardening must succeed. Otherwise it must fail with exactly this code.
    std::optional<LauncherErrorCode> harden_error;
    std::function<void(const WinePrefix&)> check_after;  // after hardening
};

TEST(PrefixHardening, HandlesEachShapeOfAPrefix) {
    const auto nothing = [](const WinePrefix&) {};
    const std::vector<PrefixCase> cases = {
        {"a c:: link is a foreign mapping", [](auto& p) { fs::create_symlink("../drive_c", p.dosdevices() / "c::"); },
         false, std::nullopt, [](auto& p) { EXPECT_FALSE(fs::exists(fs::symlink_status(p.dosdevices() / "c::"))); }},
        {"a D: link to a host folder", [](auto& p) { fs::create_symlink(p.home, p.dosdevices() / "D:"); }, false,
         std::nullopt,
         [](auto& p) {
             // Only the link may go. The files behind it must still be there, so removal must not
             // follow the link. The capital letter shows that mappings are matched in either case.
             EXPECT_FALSE(fs::exists(fs::symlink_status(p.dosdevices() / "D:")));
             EXPECT_TRUE(fs::exists(p.home / "Desktop/private.txt"));
         }},
        {"a real directory named d: is never deleted",
         [](auto& p) {
             // A real directory may hold data, so hardening reports the prefix as unsafe instead
             // of clearing the name, even though it would delete a link called d: that led out.
             fs::create_directory(p.dosdevices() / "d:");
             write_file(p.dosdevices() / "d:/data", "keep");
         },
         false, LauncherErrorCode::unsafe_prefix,
         [](auto& p) { EXPECT_EQ(test::read_file(p.dosdevices() / "d:/data"), "keep"); }},
        {"a regular file named e:: is never deleted", [](auto& p) { write_file(p.dosdevices() / "e::", "keep"); },
         false, LauncherErrorCode::unsafe_prefix,
         [](auto& p) { EXPECT_EQ(test::read_file(p.dosdevices() / "e::"), "keep"); }},
        {"a device link goes, a stray file and a name that is no mapping stay",
         [](auto& p) {
             // The link to the printer device is what fails the first audit. The two regular files
             // are not drive mappings and may stay, and the audit after hardening passes with them
             // in place.
             fs::create_symlink("/dev/lp0", p.dosdevices() / "lpt1");
             write_file(p.dosdevices() / "notes.txt", "stray");
             write_file(p.dosdevices() / "c:x", "not a mapping");
         },
         false, std::nullopt,
         [](auto& p) {
             EXPECT_FALSE(fs::exists(fs::symlink_status(p.dosdevices() / "lpt1")));
             EXPECT_EQ(test::read_file(p.dosdevices() / "notes.txt"), "stray");
             EXPECT_TRUE(fs::exists(p.dosdevices() / "c:x"));
         }},
        {"a link anywhere in drive_c to the host's root",
         [](auto& p) { fs::create_directory_symlink("/", p.root / "drive_c/escape"); }, false, std::nullopt,
         [](auto& p) { EXPECT_FALSE(fs::exists(fs::symlink_status(p.root / "drive_c/escape"))); }},
        {"a link inside a user folder", [](auto& p) { fs::create_directory_symlink("/", p.user / "Desktop/host"); },
         false, std::nullopt,
         [](auto& p) {
             EXPECT_FALSE(fs::exists(fs::symlink_status(p.user / "Desktop/host")));
             EXPECT_TRUE(fs::is_directory(p.user / "Desktop"));
         }},
        {"a link below a folder of dosdevices",
         [](auto& p) {
             fs::create_directory(p.dosdevices() / "unc");
             fs::create_directory_symlink("/", p.dosdevices() / "unc/srv");
         },
         false, std::nullopt,
         [](auto& p) {
             EXPECT_FALSE(fs::exists(fs::symlink_status(p.dosdevices() / "unc/srv")));
             EXPECT_TRUE(fs::is_directory(p.dosdevices() / "unc"));
         }},
        {"a dangling users link",
         [](auto& p) {
             // Hardening may delete this link and still succeed, because a prefix without a users
             // folder is acceptable, as a later case shows.
             fs::remove_all(p.users);
             fs::create_directory_symlink(p.dir / "gone", p.users);
         },
         false, std::nullopt, [](auto& p) { EXPECT_FALSE(fs::exists(fs::symlink_status(p.users))); }},
        {"a chain of links that ends outside goes whole",
         [](auto& p) {
             // first points to second, which is inside the prefix, and second points to the home
             // folder. Judged by its own text first would look harmless, so the whole chain has to
             // be resolved, and both links go.
             fs::create_symlink("second", p.root / "drive_c/first");
             fs::create_symlink(p.home, p.root / "drive_c/second");
         },
         false, std::nullopt,
         [](auto& p) {
             EXPECT_FALSE(fs::exists(fs::symlink_status(p.root / "drive_c/first")));
             EXPECT_FALSE(fs::exists(fs::symlink_status(p.root / "drive_c/second")));
         }},
        {"links that stay inside the prefix are kept and a linked folder is not entered",
         [](auto& p) {
             fs::create_directory_symlink("windows/system32", p.root / "drive_c/system");
             // From drive_c this leads to the prefix root itself, which still counts as inside. It
             // also makes a loop, so a walk that entered linked folders would keep coming back to
             // drive_c.
             fs::create_directory_symlink("..", p.root / "drive_c/up");
             fs::create_symlink("../drive_c/windows", p.dosdevices() / "windows");
             fs::create_directory_symlink("/", p.home / "Music/host");
         },
         true, std::nullopt,
         [](auto& p) {
             EXPECT_EQ(fs::read_symlink(p.root / "drive_c/system"), "windows/system32");
             EXPECT_EQ(fs::read_symlink(p.root / "drive_c/up"), "..");
             EXPECT_EQ(fs::read_symlink(p.dosdevices() / "windows"), "../drive_c/windows");
             EXPECT_TRUE(fs::is_symlink(p.home / "Music/host"));  // outside the prefix: not ours
         }},
        {"Desktop linked inside the prefix is kept",
         [](auto& p) {
             // The first hardening left an empty real folder here, which is why a plain remove is
             // enough. The new link resolves to users/Public/Desktop, which exists inside the
             // prefix.
             fs::remove(p.user / "Desktop");
             fs::create_symlink("../Public/Desktop", p.user / "Desktop");
         },
         true, std::nullopt, [](auto& p) { EXPECT_EQ(fs::read_symlink(p.user / "Desktop"), "../Public/Desktop"); }},
        {"a dangling Desktop link is replaced",
         [](auto& p) {
             fs::remove(p.user / "Desktop");
             // The target would lie inside the prefix but does not exist. As this is a well-known
             // user folder, the link is not just deleted: a real directory takes its place.
             fs::create_symlink("../Public/Nowhere", p.user / "Desktop");
         },
         false, std::nullopt,
         [](auto& p) {
             EXPECT_FALSE(fs::is_symlink(p.user / "Desktop"));
             EXPECT_TRUE(fs::is_directory(p.user / "Desktop"));
         }},
        {"a link inside the prefix that leads on to the host is replaced",
         [](auto& p) {
             fs::create_symlink(p.home, p.root / "drive_c/hop");
             fs::remove(p.user / "Music");
             // From users/kestrune the text climbs to drive_c and goes through hop, so it ends in
             // home/Music on the host. Only full resolution shows that, since the text alone never
             // leaves the prefix.
             fs::create_symlink("../../hop/Music", p.user / "Music");
         },
         false, std::nullopt,
         [](auto& p) {
             EXPECT_FALSE(fs::is_symlink(p.user / "Music"));
             EXPECT_TRUE(fs::exists(p.home / "Music/private.txt"));
         }},
        {"a regular file named Documents",
         [](auto& p) {
             // Only links are replaced by folders. A regular file under a well-known name makes
             // hardening fail and keeps its contents.
             fs::remove(p.user / "Documents");
             write_file(p.user / "Documents", "file");
         },
         false, LauncherErrorCode::unsafe_prefix,
         [](auto& p) { EXPECT_EQ(test::read_file(p.user / "Documents"), "file"); }},
        {"c: leading elsewhere is not repaired",
         [](auto& p) {
             fs::remove(p.dosdevices() / "c:");
             // The target is inside the prefix, yet c: has to mean drive_c and nothing else.
             // Hardening fails and leaves the link as it found it.
             fs::create_symlink("../drive_c/users", p.dosdevices() / "c:");
         },
         false, LauncherErrorCode::unsafe_prefix,
         [](auto& p) { EXPECT_EQ(fs::read_symlink(p.dosdevices() / "c:"), "../drive_c/users"); }},
        {"c: missing", [](auto& p) { fs::remove(p.dosdevices() / "c:"); }, false, LauncherErrorCode::unsafe_prefix,
         nothing},
        {"both c: and C:", [](auto& p) { fs::create_symlink("../drive_c", p.dosdevices() / "C:"); }, false,
         LauncherErrorCode::unsafe_prefix, nothing},
        {"a profile that is a link", [](auto& p) { fs::create_directory_symlink(p.home, p.users / "linked"); }, false,
         LauncherErrorCode::unsafe_prefix, [](auto& p) { EXPECT_TRUE(fs::is_symlink(p.users / "linked")); }},
        {"a file directly inside users", [](auto& p) { write_file(p.users / "desktop.ini", "x"); }, false,
         LauncherErrorCode::unsafe_prefix, nothing},
        {"no users folder", [](auto& p) { fs::remove_all(p.users); }, true, std::nullopt, nothing},
        {"users is a link",
         [](auto& p) {
             // Unlike the dangling users link above, this one leads to an existing folder, and
             // hardening refuses the prefix instead of removing the link.
             fs::rename(p.users, p.dir / "users");
             fs::create_directory_symlink(p.dir / "users", p.users);
         },
         false, LauncherErrorCode::unsafe_prefix, nothing},
        {"drive_c is a link out of the prefix",
         [](auto& p) {
             // The two calls disagree on the code here: the audit reports unsafe_prefix as in the
             // other failing cases, while hardening stops with unsafe_state_path.
             fs::rename(p.root / "drive_c", p.dir / "drive_c");
             fs::create_directory_symlink(p.dir / "drive_c", p.root / "drive_c");
         },
         false, LauncherErrorCode::unsafe_state_path, nothing},
        {"dosdevices missing", [](auto& p) { fs::remove_all(p.dosdevices()); }, false, LauncherErrorCode::unsafe_prefix,
         [](auto& p) { EXPECT_TRUE(fs::is_directory(p.dosdevices())); }},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        WinePrefix prefix;
        // This clears z:, com1 and the six folder links first. Without it the audit below would
        // fail for those reasons whatever the case had changed.
        ASSERT_TRUE(harden_prefix(prefix.root));
        test_case.change(prefix);

        const auto audit = audit_prefix(prefix.root);
        if (test_case.audit_passes_before) {
            EXPECT_TRUE(audit);
        } else {
            expect_unsafe(audit);
        }

        const auto hardened = harden_prefix(prefix.root);
        if (test_case.harden_error) {
            // A failed assertion here ends the whole test, so the cases after it in the table do
            // not run.
            ASSERT_FALSE(hardened);
            EXPECT_EQ(hardened.error().code(), *test_case.harden_error);
        } else {
            ASSERT_TRUE(hardened) << hardened.error().message();
            // Compares whole results, so the audit has to succeed and also agree on the counts.
            EXPECT_EQ(audit_prefix(prefix.root), hardened);
        }
        // Runs after a refusal too, because a failed hardening may still have acted: with
        // dosdevices missing it returns unsafe_prefix, yet the folder is expected to exist
        // afterwards.
        test_case.check_after(prefix);
    }
}

TEST(PrefixAudit, CountsEveryWellKnownFolderOfEveryProfile) {
    WinePrefix prefix;
    ASSERT_TRUE(harden_prefix(prefix.root));
    const auto none = audit_prefix(prefix.root);
    ASSERT_TRUE(none);
    fs::remove_all(prefix.users);
    for (const char* profile : {"alice", "Public"}) {
        // Two profiles with the full list give the fourteen folders expected below, so the list
        // holds seven names, "My Documents" among them.
        for (const auto folder : well_known_user_folders) {
            fs::create_directories(prefix.users / profile / folder);
        }
    }
    // A link that stays inside counts as a folder too.
    fs::remove(prefix.users / "alice/My Documents");
    // The text is resolved from alice's own folder, so this leads to alice/Documents. Both the
    // link and its target are counted, which keeps the total at fourteen.
    fs::create_symlink("Documents", prefix.users / "alice/My Documents");
    const auto audit = audit_prefix(prefix.root);
    ASSERT_TRUE(audit);
    EXPECT_EQ(*audit, (PrefixAudit{1, 14, true}));
    fs::remove_all(prefix.users);
    // With no users folder the audit still succeeds and simply counts zero.
    EXPECT_EQ(audit_prefix(prefix.root), (PrefixAudit{1, 0, true}));
}

TEST(PrefixAudit, RefusesARootThatIsNotARealDirectory) {
    WinePrefix prefix;
    ASSERT_TRUE(harden_prefix(prefix.root));
    // The link leads to a prefix that has just been hardened, so being a link is the only thing
    // that can get it refused.
    const fs::path link = prefix.dir / "link-to-prefix";
    fs::create_directory_symlink(prefix.root, link);
    write_file(prefix.dir / "file", "x");
    for (const fs::path& root : {link, prefix.dir / "file", prefix.dir / "missing"}) {
        SCOPED_TRACE(root.string());
        expect_unsafe(audit_prefix(root));
        expect_unsafe(harden_prefix(root));
        EXPECT_FALSE(validate_prefix_root(root));
    }
    // The same directory passes under its real path, which shows that the refusals above come from
    // the kind of root given.
    EXPECT_TRUE(validate_prefix_root(prefix.root));
    EXPECT_FALSE(fs::exists(prefix.dir / "missing"));  // nothing was created
}

// A prefix's record of the runtime that made it: read back as written, and
// anything else in its place (what a panel could leave there, what a crash
// could cut short) names no runtime, so the prefix is brought up to date.
TEST(PrefixRuntimeRecord, OnlyARecordInItsOwnFormNamesTheRuntime) {
    TempDir dir;
    const std::string digest(64, 'a');
    const PrefixRuntime runtime{digest, "8.0~repack-4"};
    ASSERT_TRUE(record_prefix_runtime(dir.path(), runtime));
    EXPECT_EQ(read_prefix_runtime(dir.path()), runtime);
    // Only the digest is asked for, not the provider version.
    EXPECT_TRUE(prefix_made_by(dir.path(), digest));
    EXPECT_FALSE(prefix_made_by(dir.path(), std::string(64, 'b')));
    // The record must be the only entry in the directory, so a temporary file left over from
    // writing it would make the count two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no leftover

    const fs::path record = dir / std::string(prefix_runtime_file_name);
    // Each entry below departs from this two-line form. "cut short" drops just the final newline,
    // so a record whose last line is unfinished is refused even though both values are complete.
    const std::string good = "tree_sha256 " + digest + "\nprovider_version 8.0\n";
    const std::pair<std::string, std::function<void()>> others[] = {
        {"missing", [&] { fs::remove(record); }},
        {"empty", [&] { write_file(record, ""); }},
        {"cut short", [&] { write_file(record, good.substr(0, good.size() - 1)); }},
        {"no release", [&] { write_file(record, "tree_sha256 " + digest + "\n"); }},
        {"empty release", [&] { write_file(record, "tree_sha256 " + digest + "\nprovider_version \n"); }},
        {"a line more", [&] { write_file(record, good + "more\n"); }},
        {"fields swapped", [&] { write_file(record, "provider_version 8.0\ntree_sha256 " + digest + "\n"); }},
        {"digest in capitals",
         [&] { write_file(record, "tree_sha256 " + std::string(64, 'A') + "\nprovider_version 8.0\n"); }},
        {"digest too short",
         [&] { write_file(record, "tree_sha256 " + digest.substr(1) + "\nprovider_version 8.0\n"); }},
        {"control character", [&] { write_file(record, "tree_sha256 " + digest + "\nprovider_version 8\x1b\n"); }},
        {"too long",
         [&] { write_file(record, "tree_sha256 " + digest + "\nprovider_version " + std::string(2000, 'v') + "\n"); }},
        {"a link to a record",
         [&] {
             // The target is a well-formed record, so it is the link itself that gets refused. The
             // file stays in the directory for the cases that follow.
             write_file(dir / "elsewhere", good);
             fs::create_symlink(dir / "elsewhere", record);
         }},
        {"a folder", [&] { fs::create_directory(record); }},
    };
    for (const auto& [name, make] : others) {
        SCOPED_TRACE(name);
        // The previous case may have left a file, a link or a folder here, and remove_all clears
        // any of them. For a link it deletes the link and not its target.
        fs::remove_all(record);
        make();
        EXPECT_EQ(read_prefix_runtime(dir.path()), std::nullopt);
        EXPECT_FALSE(prefix_made_by(dir.path(), digest));
    }

    // A link in the record's place is replaced, never written through.
    fs::remove_all(record);
    write_file(dir / "elsewhere", "not a record");
    fs::create_symlink(dir / "elsewhere", record);
    ASSERT_TRUE(record_prefix_runtime(dir.path(), runtime));
    // Had the write followed the link, this file would now hold the record and the read below
    // would still find no plain record in its place.
    EXPECT_EQ(test::read_file(dir / "elsewhere"), "not a record");
    EXPECT_EQ(read_prefix_runtime(dir.path()), runtime);
}

}  // namespace
}  // namespace kst
