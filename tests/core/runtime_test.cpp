/*
 * Tests the path from a runtime manifest to a verified runtime. Manifests are first parsed from
 * JSON built by hand, with one rule broken at a time, and then loaded from disk under limits on
 * size and file type. The order and byte format of the tree digest are checked against input
 * written out by hand. Verification is then run on real trees that are sound, tampered with,
 * changed during the read, or at the limit of entries. The last tests run the manifest tool as a
 * process and feed what it writes back to the loader and the verifier.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "kst/file_util.hpp"
#include "kst/runtime.hpp"
#include "kst/sha256.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// For the three codes listed, the message must also be the fixed text that belongs to the code, so
// a failure can't carry the wording of another one.
void expect_code(const LauncherError& error, LauncherErrorCode code) {
    EXPECT_EQ(error.code(), code) << error.message();
    switch (code) {
        case LauncherErrorCode::invalid_runtime_manifest:
            EXPECT_EQ(error.message(), msg::runtime_manifest_invalid);
            break;
        case LauncherErrorCode::runtime_integrity_failed:
            EXPECT_EQ(error.message(), msg::runtime_integrity);
            break;
        case LauncherErrorCode::unsupported_host_architecture:
            EXPECT_EQ(error.message(), msg::runtime_host);
            break;
        // Other codes are compared by code alone.
        default:
            break;
    }
}

// The view carries its length, so text with NUL bytes inside is hashed whole. Callers must pass a
// std::string or an ""s literal for such text, since a plain literal would end at the first NUL.
std::string digest_of(std::string_view text) { return sha256_hex(text); }

// A manifest that passes every rule, written by hand so that the rules are
// checked independently of the release tool.
nlohmann::json valid_manifest_json() {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    return {
        {"schema", "harlune.kestrune.runtime.v2"},
        {"provider_id", "test-provider"},
        {"provider_version", "11.0"},
        {"runtime_architecture", "x86_64"},
        {"supported_host_architectures", {"x86_64"}},
        {"wine_relative_path", "bin/wine"},
        {"wineserver_relative_path", "bin/wineserver"},
        {"files",
         {{{"relative_path", "bin/wine"}, {"sha256", a}, {"size_bytes", 10}, {"executable", true}},
          {{"relative_path", "bin/wineserver"}, {"sha256", b}, {"size_bytes", 20}, {"executable", true}}}},
        {"tree_sha256", std::string(64, 'c')},
        {"regular_file_count", 2},
        {"symlink_count", 0},
        {"directory_count", 1},
    };
}

TEST(RuntimeManifest, ParsesEveryFieldAndIgnoresUnknownKeys) {
    nlohmann::json document = valid_manifest_json();
    // One unknown key at the top and one inside a file entry, the second holding an object, so
    // that skipping has to work at both levels and for nested values.
    document["release_notes"] = "ignored";
    document["files"][0]["signature"] = {{"nested", true}};
    auto manifest = parse_runtime_manifest(document.dump());
    ASSERT_TRUE(manifest) << manifest.error().message();
    EXPECT_EQ(manifest->provider_id, "test-provider");
    EXPECT_EQ(manifest->supported_host_architectures, std::vector<std::string>{"x86_64"});
    ASSERT_EQ(manifest->files.size(), 2u);
    // Compares the second entry as a whole, which also shows that the files keep the order of the
    // document.
    EXPECT_EQ(manifest->files[1], (RuntimeFile{"bin/wineserver", std::string(64, 'b'), 20, true}));
    EXPECT_EQ(manifest->tree_sha256, std::string(64, 'c'));
    EXPECT_EQ(manifest->regular_file_count, 2u);
    EXPECT_EQ(manifest->directory_count, 1u);
}

// The Linux runtime is assembled from Debian's Wine 8 packages, so their
// version is a supported provider version beside the release build's.
// Writing and reading share one list of fields: what is written reads back
// equal, and every key written is one the reader needs.
TEST(RuntimeManifest, WritingAndReadingAgreeOnEveryField) {
    const auto manifest = parse_runtime_manifest(valid_manifest_json().dump());
    ASSERT_TRUE(manifest) << manifest.error().message();
    const std::string text = runtime_manifest_json(*manifest);
    const auto back = parse_runtime_manifest(text);
    ASSERT_TRUE(back) << back.error().message();
    // Equality covers the manifest as a value, so a field lost in writing or reading would show
    // here, provided that its value differs from the default.
    EXPECT_EQ(*back, *manifest);

    const nlohmann::json written = nlohmann::json::parse(text);
    for (const auto& [key, value] : written.items()) {
        // Each round removes one key from a fresh copy. If the reader accepted the rest, the
        // writer would be producing a key that the reader does not insist on.
        nlohmann::json without = written;
        without.erase(key);
        EXPECT_FALSE(parse_runtime_manifest(without.dump())) << key;
    }
    for (const auto& [key, value] : written["files"][0].items()) {
        nlohmann::json without = written;
        without["files"][0].erase(key);
        EXPECT_FALSE(parse_runtime_manifest(without.dump())) << "files: " << key;
    }
}

// Accepted are "11.0" exactly and "8.0~repack-" followed by a revision. The last row is about
// length: 11 characters of prefix and 54 digits make 65, which is too long although every
// character is allowed.
TEST(RuntimeManifest, AcceptsOnlyKnownWineReleases) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"11.0", true},
        {"8.0~repack-4", true},
        {"8.0~repack-4+deb12u1", true},
        {"11.0.0", false},
        {"11", false},
        {"", false},
        {"8.0", false},
        {"8.0~repack-", false},
        {"8.0~repack-4 ", false},
        {"8.0~repack-4/..", false},
        {"9.0~repack-1", false},
        {"8.0~repack-" + std::string(54, '4'), false},
    };
    for (const auto& [version, supported] : cases) {
        SCOPED_TRACE(version);
        EXPECT_EQ(is_supported_provider_version(version), supported);
        nlohmann::json document = valid_manifest_json();
        document["provider_version"] = version;
        // The same answer must come from the parser, so the rule can't hold in the function and be
        // skipped when a manifest is read.
        EXPECT_EQ(parse_runtime_manifest(document.dump()).has_value(), supported);
    }
}

TEST(RuntimeManifest, RefusesEveryBrokenRule) {
    using Mutation = std::function<void(nlohmann::json&)>;
    // Each change spoils one rule of a document that is otherwise valid. The lambdas get the whole
    // document, so a case can alter a value, a list or the type of the document itself.
    const std::vector<std::pair<std::string, Mutation>> cases = {
        {"schema v1", [](auto& m) { m["schema"] = "harlune.kestrune.runtime.v1"; }},
        {"empty provider", [](auto& m) { m["provider_id"] = ""; }},
        {"version 11.0.0", [](auto& m) { m["provider_version"] = "11.0.0"; }},
        {"architecture arm64", [](auto& m) { m["runtime_architecture"] = "arm64"; }},
        {"no hosts", [](auto& m) { m["supported_host_architectures"] = nlohmann::json::array(); }},
        {"host not text",
         [](auto& m) {
             // The first host is valid, so the reader has to look at every element of the list and
             // not only at the first.
             m["supported_host_architectures"] = {"x86_64", 64};
         }},
        {"no files", [](auto& m) { m["files"] = nlohmann::json::array(); }},
        {"upper-case tree digest", [](auto& m) { m["tree_sha256"] = std::string(64, 'C'); }},
        {"short tree digest", [](auto& m) { m["tree_sha256"] = std::string(63, 'c'); }},
        {"no regular files", [](auto& m) { m["regular_file_count"] = 0; }},
        {"negative count", [](auto& m) { m["symlink_count"] = -1; }},
        {"fractional count", [](auto& m) { m["directory_count"] = 1.5; }},
        {"count as text", [](auto& m) { m["directory_count"] = "1"; }},
        {"wine path escapes", [](auto& m) { m["wine_relative_path"] = "../bin/wine"; }},
        {"wineserver path absolute", [](auto& m) { m["wineserver_relative_path"] = "/bin/wineserver"; }},
        {"wine not listed", [](auto& m) { m["wine_relative_path"] = "bin/wine64"; }},
        {"wine listed not executable", [](auto& m) { m["files"][0]["executable"] = false; }},
        {"wineserver listed not executable", [](auto& m) { m["files"][1]["executable"] = false; }},
        {"file path escapes", [](auto& m) { m["files"][1]["relative_path"] = "bin/../../wineserver"; }},
        {"file upper-case digest", [](auto& m) { m["files"][0]["sha256"] = std::string(64, 'A'); }},
        {"file empty", [](auto& m) { m["files"][0]["size_bytes"] = 0; }},
        {"file executable as number", [](auto& m) { m["files"][0]["executable"] = 1; }},
        {"file entry not an object", [](auto& m) { m["files"].push_back("bin/wine"); }},
        {"duplicate path bin//wine",
         [](auto& m) {
             // The copy differs from the first entry only in its doubled slash. Paths are compared
             // by components, so "bin//wine" and "bin/wine" name one file and may not both be
             // listed.
             auto copy = m["files"][0];
             copy["relative_path"] = "bin//wine";
             m["files"].push_back(copy);
         }},
        {"duplicate path bin/./wine/",
         [](auto& m) {
             // The same rule with a "." component and a trailing slash, this time on a copy of the
             // wineserver entry.
             auto copy = m["files"][1];
             copy["relative_path"] = "bin/./wineserver/";
             m["files"].push_back(copy);
         }},
        {"document is an array", [](auto& m) { m = nlohmann::json::array({m}); }},
    };
    for (const auto& [name, mutate] : cases) {
        SCOPED_TRACE(name);
        // Built anew for each case, so that one change does not carry over into the next.
        nlohmann::json document = valid_manifest_json();
        mutate(document);
        auto manifest = parse_runtime_manifest(document.dump());
        ASSERT_FALSE(manifest);
        // All broken rules share one error code and message; only the trace name tells which case
        // failed.
        expect_code(manifest.error(), LauncherErrorCode::invalid_runtime_manifest);
    }

    // Every key is required, at both levels.
    const nlohmann::json complete = valid_manifest_json();
    // The keys come from the valid document itself, so a key added there is covered by this loop
    // without further work.
    for (const auto& [key, value] : complete.items()) {
        SCOPED_TRACE("missing " + key);
        nlohmann::json document = valid_manifest_json();
        document.erase(key);
        EXPECT_FALSE(parse_runtime_manifest(document.dump()));
    }
    // The keys of a file entry are removed from the first entry only; the second remains complete.
    for (const char* key : {"relative_path", "sha256", "size_bytes", "executable"}) {
        SCOPED_TRACE(std::string("missing file ") + key);
        nlohmann::json document = valid_manifest_json();
        document["files"][0].erase(key);
        EXPECT_FALSE(parse_runtime_manifest(document.dump()));
    }
}

// These cases are built as text, because a JSON value in memory can't hold the same key twice and
// would lose the duplicate before the parser saw it.
TEST(RuntimeManifest, RefusesDuplicateKeysAndTrailingContent) {
    const std::string text = valid_manifest_json().dump();
    // White space after the document is allowed, which the size test relies on for its padding.
    ASSERT_TRUE(parse_runtime_manifest(text + " \n\t"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"duplicate top-level key", "{\"schema\":\"harlune.kestrune.runtime.v2\"," + text.substr(1)},
        {"duplicate file key",
         [&] {
             std::string copy = text;
             // dump() writes the keys of an object in alphabetical order, so "executable" opens
             // each file entry and this finds the first one. Inserting one character further on
             // puts a second "sha256" just inside the brace.
             const auto position = copy.find("{\"executable\"");
             return copy.insert(position + 1, "\"sha256\":\"" + std::string(64, 'a') + "\",");
         }()},
        {"trailing document", text + "{}"},
        {"truncated", text.substr(0, text.size() - 1)},
        {"empty", ""},
    };
    for (const auto& [name, broken] : cases) {
        SCOPED_TRACE(name);
        auto manifest = parse_runtime_manifest(broken);
        ASSERT_FALSE(manifest);
        expect_code(manifest.error(), LauncherErrorCode::invalid_runtime_manifest);
    }
}

TEST(RuntimeManifest, LoadsUpToTwoMebibytesAndNoMore) {
    TempDir dir;
    const std::string text = valid_manifest_json().dump();
    // Trailing white space pads the document to the exact sizes.
    write_file(dir / "limit.json", text + std::string(max_runtime_manifest_bytes - text.size(), ' '));
    // One byte more than the limit, and still valid JSON, so only the size can be the reason for
    // refusing it.
    write_file(dir / "over.json", text + std::string(max_runtime_manifest_bytes + 1 - text.size(), ' '));
    // Ties the constant to its value: 2 * 1024 * 1024 = 2,097,152 bytes.
    ASSERT_EQ(fs::file_size(dir / "limit.json"), 2097152u);

    auto loaded = load_runtime_manifest(dir / "limit.json");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->provider_id, "test-provider");

    // The link points to the file that has just loaded, so it is refused for being a link and not
    // for its content.
    fs::create_symlink(dir / "limit.json", dir / "link.json");
    fs::create_directory(dir / "folder.json");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The loader
    // has to turn it down without waiting, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    for (const char* name : {"over.json", "link.json", "folder.json", "fifo.json", "missing.json"}) {
        SCOPED_TRACE(name);
        auto refused = load_runtime_manifest(dir / name);
        ASSERT_FALSE(refused);
        expect_code(refused.error(), LauncherErrorCode::invalid_runtime_manifest);
    }
}

// '-' and '.' are lower bytes than '/', so comparing whole strings would put "a-b" before "a/b".
// By components, "a" comes before "a-b", and everything below "a" therefore goes first. The last
// name starts with byte 0xC3 and must sort after "z", so bytes are compared as unsigned.
TEST(RuntimeTreeDigest, SortsComponentWise) {
    // Each row is strictly ordered before the next.
    const std::vector<std::string> ordered = {"a", "a/b",      "a/b/c", "a-b", "a.b",     "ab",
                                              "b", "bin/wine", "bin-x", "z",   "\xc3\xa9"};
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        for (std::size_t j = 0; j < ordered.size(); ++j) {
            SCOPED_TRACE(ordered[i] + " vs " + ordered[j]);
            // Every pair is tried in both directions. The case i == j expects false, as std::sort
            // needs a strict order in which no name is less than itself.
            EXPECT_EQ(runtime_path_less(ordered[i], ordered[j]), i < j);
        }
    }
    // Empty components, "." and a trailing slash do not count, but each remaining component must
    // match in full.
    EXPECT_TRUE(same_runtime_path("bin//wine", "bin/wine"));
    EXPECT_TRUE(same_runtime_path("bin/./wine/", "bin/wine"));
    EXPECT_FALSE(same_runtime_path("bin/wine", "bin/wine64"));
}

TEST(RuntimeTreeDigest, FeedsTheDocumentedRecordsInComponentOrder) {
    TempDir dir;
    const fs::path root = dir / "rt";
    fs::create_directories(root / "a/b");  // an empty directory is still recorded
    write_file(root / "a-b", "hyphen");
    write_file(root / "a.b", "dot");
    // Both modes are set outright so that the umask of the test run can't decide the executable
    // field.
    fs::permissions(root / "a.b", fs::perms(0755));
    fs::permissions(root / "a-b", fs::perms(0644));
    // The link's text goes into the digest as it is stored, "../a.b", and is not resolved to the
    // file it leads to.
    fs::create_symlink("../a.b", root / "a/link");

    // Written out by hand: NUL after every field, LF after every record.
    using namespace std::string_literals;
    // An octal escape takes at most three digits, so "\0006" is a NUL followed by the digit 6, the
    // size of "hyphen"; "\0003" works the same way for "dot". The ""s literals keep the NUL bytes
    // that a plain literal would be cut off at.
    const std::string expected_input =
        "directory\0a\0\n"s
        "directory\0a/b\0\n"s
        "symlink\0a/link\0../a.b\0\n"s
        "file\0a-b\0006\0not-executable\0"s +
        digest_of("hyphen") + "\0\n"s + "file\0a.b\0003\0executable\0"s + digest_of("dot") + "\0\n"s;
    auto summary = digest_runtime_tree(root);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->tree_sha256, digest_of(expected_input));
    // The folders are "a" and "a/b"; the root is not counted, just as it has no record in the
    // digest.
    EXPECT_EQ(summary->directory_count, 2u);
    EXPECT_EQ(summary->symlink_count, 1u);
    EXPECT_EQ(summary->regular_file_count, 2u);

    // The same record format straight through the record function.
    Sha256 hasher;
    // A link record has three fields: kind, path and link text. No size or digest is fed for it.
    const std::array<std::string_view, 3> link{"symlink", "lib/libz.dylib", "libz.1.dylib"};
    update_tree_digest(hasher, link);
    EXPECT_EQ(hasher.hex_digest(), digest_of("symlink\0lib/libz.dylib\0libz.1.dylib\0\n"s));
}

TEST(RuntimeTreeDigest, ExecutableMeansAnyExecuteBitOfTheEntryItself) {
    TempDir dir;
    write_file(dir / "file", "x");
    // The modes set an execute bit for the owner, the group or others in turn. Mode 0100 grants no
    // read permission, so the answer should come from the mode bits and not from opening the file.
    for (const auto& [mode, expected] : std::vector<std::pair<unsigned, bool>>{
             {0644, false}, {0600, false}, {0744, true}, {0654, true}, {0645, true}, {0100, true}}) {
        SCOPED_TRACE(mode);
        fs::permissions(dir / "file", fs::perms(mode));
        auto executable = is_executable(dir / "file");
        ASSERT_TRUE(executable);
        EXPECT_EQ(*executable, expected);
    }
    // A missing file is an error and not simply "not executable", so a caller can't take its
    // absence for an answer.
    auto missing = is_executable(dir / "missing");
    ASSERT_FALSE(missing);
    expect_code(missing.error(), LauncherErrorCode::runtime_integrity_failed);
}

TEST(RuntimeVerification, AcceptsTheTreeItsManifestDescribes) {
    TempDir dir;
    const auto fixture = test::make_varied_runtime(dir.path());
    auto manifest = load_runtime_manifest(fixture.manifest);
    ASSERT_TRUE(manifest) << manifest.error().message();
    // Counted independently by the standard library's walk (links not followed).
    std::uint64_t directories = 0, files = 0, links = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fixture.root)) {
        // The link test must come first, because is_directory() and is_regular_file() follow links
        // and would count a link as its target.
        if (entry.is_symlink()) {
            ++links;
        } else if (entry.is_directory()) {
            ++directories;
        } else if (entry.is_regular_file()) {
            ++files;
        }
    }
    EXPECT_EQ(manifest->directory_count, directories);
    EXPECT_EQ(manifest->regular_file_count, files);
    EXPECT_EQ(manifest->symlink_count, links);
    // Lower bounds on the fixture itself: a tree without nested folders or links would pass the
    // comparisons above and prove little.
    EXPECT_GE(directories, 5u);
    EXPECT_GE(links, 1u);
    // The third listed file has no execute bit, so verification here also covers a listed file
    // that is not a program.
    ASSERT_EQ(manifest->files.size(), 3u);
    EXPECT_FALSE(manifest->files[2].executable);

    auto verified = verify_runtime(fixture.root, *manifest, "x86_64");
    ASSERT_TRUE(verified) << verified.error().message();
    EXPECT_EQ(verified->wine_path, fixture.root / "bin/wine");
    EXPECT_EQ(verified->wineserver_path, fixture.root / "bin/wineserver");
    EXPECT_EQ(verified->tree_sha256, manifest->tree_sha256);
    EXPECT_EQ(verified->provider_id, "kestrune-test-wine");
    EXPECT_EQ(verified->provider_version, "11.0");
    EXPECT_EQ(verified->runtime_architecture, "x86_64");

    // The root as the caller wrote it, not its canonical form.
    const fs::path indirect = dir / "outside/../wine";
    // ".." passes through "outside", which has to exist in the fixture for the path to resolve to
    // the same tree.
    auto via_dots = verify_runtime(indirect, *manifest, "x86_64");
    ASSERT_TRUE(via_dots);
    // Paths are compared as written, so the result must still contain "outside/..".
    EXPECT_EQ(via_dots->wine_path, indirect / "bin/wine");
}

TEST(RuntimeVerification, ChecksTheHostBeforeTouchingTheTree) {
    auto document = valid_manifest_json();
    // "x86_64h" begins with the host's name but is a different one, so a match by prefix would
    // wrongly accept this manifest.
    document["supported_host_architectures"] = {"arm64", "x86_64h"};
    auto manifest = parse_runtime_manifest(document.dump());
    ASSERT_TRUE(manifest);
    // The root does not exist. Had the tree been looked at first, the error would have been an
    // integrity failure and not the host's code.
    auto refused = verify_runtime("/nonexistent/runtime", *manifest, "x86_64");
    ASSERT_FALSE(refused);
    expect_code(refused.error(), LauncherErrorCode::unsupported_host_architecture);

    // An invalid manifest handed in directly is caught again.
    manifest->provider_version = "11.1";
    auto invalid = verify_runtime("/nonexistent/runtime", *manifest, "x86_64");
    ASSERT_FALSE(invalid);
    expect_code(invalid.error(), LauncherErrorCode::invalid_runtime_manifest);
}

TEST(RuntimeVerification, CatchesEveryKindOfTampering) {
    for (const auto& tampering : test::runtime_tampering_cases()) {
        SCOPED_TRACE(tampering.name);
        TempDir dir;
        const auto runtime = test::make_varied_runtime(dir.path());
        auto manifest = load_runtime_manifest(runtime.manifest);
        ASSERT_TRUE(manifest);
        // The untouched tree must verify first, so the refusal further down can only come from the
        // tampering.
        ASSERT_TRUE(verify_runtime(runtime.root, *manifest, "x86_64"));
        tampering.apply(runtime.root, dir.path());
        auto result = verify_runtime(runtime.root, *manifest, "x86_64");
        ASSERT_FALSE(result);
        expect_code(result.error(), LauncherErrorCode::runtime_integrity_failed);
    }
}

TEST(RuntimeVerification, AListedFileChangedWhileReadIsCaught) {
    TempDir dir;
    const auto fixture = test::make_varied_runtime(dir.path());
    auto manifest = load_runtime_manifest(fixture.manifest);
    ASSERT_TRUE(manifest);
    // The observer is a lambda without captures, so it can reach the path only through a static
    // variable. The value is assigned separately, because a static initializer would run just once
    // in the process.
    static fs::path target;
    target = fixture.root / "bin/wine";
    // Called while files are being read, and it touches the same target each time. The bytes stay
    // as the manifest says, so comparing digests would find nothing; only a file stamp that moved
    // during the read reveals the change.
    detail::set_read_observer([](int, std::uint64_t) {
        // Touching the file mid-read changes its modification time.
        ::utimensat(AT_FDCWD, target.c_str(), nullptr, 0);
    });
    auto result = verify_runtime(fixture.root, *manifest, "x86_64");
    // Removed before the assertions, since a failing ASSERT returns at once and would leave the
    // observer in place for later tests.
    detail::set_read_observer(nullptr);
    ASSERT_FALSE(result);
    expect_code(result.error(), LauncherErrorCode::runtime_integrity_failed);
}

// A scratch directory in memory when the machine has one: creating 100,000
// files on a journalling disk takes far longer than walking them.
class ScratchDir {
public:
    ScratchDir() {
        std::error_code error;
        if (fs::is_directory("/dev/shm", error)) {
            std::string pattern = "/dev/shm/kst-test-XXXXXX";
            // mkdtemp() replaces the X characters inside `pattern`, so the string holds the real
            // name afterwards. On failure path_ stays empty, which is the sign to use the fallback
            // below.
            if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        }
        if (path_.empty()) {
            fallback_.emplace();
            path_ = fallback_->path();
        }
    }
    ~ScratchDir() {
        std::error_code error;
        // Only a folder made by mkdtemp() is removed here; the fallback is a TempDir member and is
        // left to its own destructor. The error code version keeps a failed removal from throwing
        // out of a destructor.
        if (!fallback_) fs::remove_all(path_, error);
    }
    // A copy would hold the same path, and the first of the two to be destroyed would remove the
    // folder under the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    fs::path operator/(const fs::path& relative) const { return path_ / relative; }

private:
    std::optional<TempDir> fallback_;
    fs::path path_;
};

TEST(RuntimeVerification, WalksAtMostOneHundredThousandEntries) {
    ScratchDir dir;
    const fs::path root = dir / "wine";
    test::copy_fake_runtime(root);
    auto before = digest_runtime_tree(root);
    ASSERT_TRUE(before);
    // The limit counts folders, files and links alike, so all three go into the starting number.
    // The root is not among them.
    const std::uint64_t existing = before->directory_count + before->regular_file_count + before->symlink_count;

    // Small files spread over folders of 1,000 until the tree holds exactly 100,000 entries.
    std::uint64_t count = existing;
    // A folder is an entry too, so a full round adds 1,001. Both loops test the limit, so the
    // count stops at exactly 100,000 even in the middle of a folder.
    for (int folder = 0; count < max_runtime_entries; ++folder) {
        const fs::path parent = root / ("share" + std::to_string(folder));
        fs::create_directory(parent);
        ++count;
        for (int i = 0; i < 1000 && count < max_runtime_entries; ++i, ++count) {
            // O_EXCL makes the call fail if the name already exists. Each success is therefore one
            // new entry, and `count` stays equal to what a walk finds.
            const int fd = ::open((parent / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    const fs::path manifest_path = dir / "runtime-manifest.json";
    test::write_runtime_manifest(root, manifest_path);
    auto manifest = load_runtime_manifest(manifest_path);
    ASSERT_TRUE(manifest);
    // Checks the filling loop against the manifest's own totals: the tree is at the limit and not
    // one entry below it.
    EXPECT_EQ(manifest->directory_count + manifest->regular_file_count + manifest->symlink_count, 100000u);
    auto verified = verify_runtime(root, *manifest, "x86_64");
    ASSERT_TRUE(verified) << verified.error().message();

    // Entry number 100,001. An empty folder is enough, as the limit is on entries and not on files
    // or bytes.
    fs::create_directory(root / "one-more");
    // The digest is tried by itself because it has no manifest to differ from: only the limit can
    // refuse this tree. The verification after it must end with the same code.
    auto refused = digest_runtime_tree(root);
    ASSERT_FALSE(refused);
    expect_code(refused.error(), LauncherErrorCode::runtime_integrity_failed);
    auto verification = verify_runtime(root, *manifest, "x86_64");
    ASSERT_FALSE(verification);
    expect_code(verification.error(), LauncherErrorCode::runtime_integrity_failed);
}

TEST(RuntimeManifestTool, WritesAManifestThatVerifies) {
    TempDir dir;
    const auto runtime = test::make_fake_runtime(dir.path());
    const std::string text = test::read_file(runtime.manifest);
    auto manifest = load_runtime_manifest(runtime.manifest);
    ASSERT_TRUE(manifest) << text;
    EXPECT_TRUE(verify_runtime(runtime.root, *manifest, "x86_64"));
    EXPECT_EQ(manifest->supported_host_architectures, std::vector<std::string>{"x86_64"});
    // Keys appear in their documented order, so release diffs stay readable.
    EXPECT_LT(text.find("\"schema\""), text.find("\"provider_id\""));
    EXPECT_LT(text.find("\"files\""), text.find("\"tree_sha256\""));
    EXPECT_LT(text.find("\"symlink_count\""), text.find("\"directory_count\""));

    // Several hosts; the manifest is replaced in place.
    test::write_runtime_manifest(runtime.root, runtime.manifest, {"--host", "arm64", "--host", "x86_64"});
    auto hosts = load_runtime_manifest(runtime.manifest);
    ASSERT_TRUE(hosts);
    EXPECT_EQ(hosts->supported_host_architectures, (std::vector<std::string>{"arm64", "x86_64"}));

    // The version is the one given, not a fixed one, and it is required.
    test::write_runtime_manifest(runtime.root, runtime.manifest, {"--provider-version", "8.0~repack-4"});
    auto debian = load_runtime_manifest(runtime.manifest);
    ASSERT_TRUE(debian);
    EXPECT_EQ(debian->provider_version, "8.0~repack-4");
    // Runs the tool directly with everything but the version. The helper used elsewhere is
    // bypassed so that the argument list is exactly the one seen here.
    const auto unversioned =
        test::run_process(test::tool_path("kst-runtime-manifest"),
                          {"--root", runtime.root.string(), "--provider-id", "p", "--wine", "bin/wine", "--wineserver",
                           "bin/wineserver", "--output", (dir / "unversioned.json").string()});
    EXPECT_EQ(unversioned.exit_status, 2);
    // A refused command line must not leave a file behind that a later step could take for a
    // manifest.
    EXPECT_FALSE(fs::exists(dir / "unversioned.json"));
}

TEST(RuntimeManifestTool, RefusesWhatWouldNotVerify) {
    TempDir dir;
    const auto runtime = test::make_fake_runtime(dir.path());
    const std::string root = runtime.root.string();
    // Each row is added to an otherwise complete command line. A manifest inside the tree would
    // itself change the tree it describes; "bin//wine" repeats a program that --wine already
    // lists, in another spelling.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"manifest inside the tree", {"--output", root + "/runtime-manifest.json"}},
        {"pinned file missing", {"--pin", "lib/missing.so"}},
        {"pinned path escaping", {"--pin", "../runtime-manifest.json"}},
        {"pinned file twice", {"--pin", "bin//wine"}},
        {"missing operand", {"--pin"}},
        {"unsupported provider version", {"--provider-version", "12.0"}},
    };
    for (const auto& [name, extra] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> arguments{
            "--root",   root,           "--provider-id", "p", "--provider-version", "11.0", "--wine",
            "bin/wine", "--wineserver", "bin/wineserver"};
        // The first case brings its own --output, so the default is left out there. The extra
        // arguments go last, which lets "--pin" without an operand stand at the very end of the
        // line.
        if (extra.front() != "--output") {
            arguments.insert(arguments.end(), {"--output", (dir / "other.json").string()});
        }
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto result = test::run_process(test::tool_path("kst-runtime-manifest"), arguments);
        EXPECT_NE(result.exit_status, 0);
        // Both possible targets are checked after each case, because a refusal has to come before
        // anything is written.
        EXPECT_FALSE(fs::exists(dir / "other.json"));
        EXPECT_FALSE(fs::exists(runtime.root / "runtime-manifest.json"));
    }

    // A Wine program without an execute bit cannot be named as one.
    fs::permissions(runtime.root / "bin/wine", fs::perms(0644));
    EXPECT_THROW(test::write_runtime_manifest(runtime.root, dir / "other.json"), std::runtime_error);
}

}  // namespace
}  // namespace kst
