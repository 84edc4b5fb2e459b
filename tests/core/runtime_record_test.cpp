// The runtime verification record: a check against it reads only the files
// whose stamp changed, and no change to the tree or to the record itself lets
// a runtime that differs from its manifest through.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <set>

#include "fake_runtime.hpp"
#include "kst/file_util.hpp"
#include "kst/runtime.hpp"
#include "kst/sha256.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::wait_until_settled;
using test::write_file;

// Every file a verification reads, as the system names the open descriptor.
// The hashing workers report from their own threads.
class FilesRead {
public:
    // The first take() throws away paths that an earlier instance left in the shared set, so a
    // test starts counting from nothing. Reads made before the observer is installed are not
    // reported at all.
    FilesRead() {
        take();
        detail::set_read_observer(&FilesRead::observe);
    }
    // Without this reset, later tests in the same process would go on reporting into the shared
    // set.
    ~FilesRead() { detail::set_read_observer(nullptr); }
    FilesRead(const FilesRead&) = delete;
    FilesRead& operator=(const FilesRead&) = delete;

    // The files read since the last call.
    std::set<fs::path> take() {
        std::lock_guard lock(mutex());
        // The exchange hands over the set and leaves an empty one under a single lock, so a path
        // reported by a worker lands either in this result or in the next. A file read in several
        // blocks appears once.
        return std::exchange(files(), {});
    }

private:
    // The observer is a static function with no object to write to, so the lock and the set are
    // function-local statics shared by all instances. Two observers alive at once would therefore
    // mix their results.
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::set<fs::path>& files() {
        static std::set<fs::path> instance;
        return instance;
    }
    static void observe(int fd, std::uint64_t) {
        std::error_code error;
        // The link has to be read here, while the reader still has the descriptor open. The kernel
        // gives the resolved path, which is why the expected sets are built with fs::canonical.
        fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        std::lock_guard lock(mutex());
        // A descriptor whose name can't be read is kept as "?" and not dropped. It matches no
        // expected path, so the comparison fails and the read does not go unnoticed.
        files().insert(error ? fs::path("?") : std::move(path));
    }
};

// The resolved paths of the regular files below `root`: what a full check reads.
std::set<fs::path> regular_files(const fs::path& root) {
    std::set<fs::path> result;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // is_regular_file() follows links, so a link to a file would pass without the second test.
        // The canonical form matches the names that FilesRead collects from the kernel.
        if (entry.is_regular_file() && !entry.is_symlink()) result.insert(fs::canonical(entry.path()));
    }
    return result;
}

// The assertion comes first because error() may be asked for only when the result holds no
// runtime. The message is printed to show which error came instead.
void expect_integrity_failure(const Result<VerifiedRuntime, LauncherError>& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), LauncherErrorCode::runtime_integrity_failed) << result.error().message();
}

// The varied fake runtime, its manifest and a private state folder for the record.
struct RecordedRuntime {
    // The order of these members matters: the runtime and the record path are both built from
    // `dir`, so it must be constructed before them, and it is destroyed after them.
    TempDir dir;
    test::FakeRuntime runtime = test::make_varied_runtime(dir.path());
    fs::path record = dir / "state/runtime-verification";
    RuntimeManifest manifest;

    RecordedRuntime() {
        fs::create_directory(dir / "state");
        fs::permissions(dir / "state", fs::perms(0700));
        auto loaded = load_runtime_manifest(runtime.manifest);
        // A fatal gtest assertion returns from its function and can't be used in a constructor, so
        // a manifest that fails to load is reported by throwing.
        if (!loaded) throw std::runtime_error(std::string(loaded.error().message()));
        manifest = std::move(*loaded);
    }

    // Every check of a fixture uses the same root, manifest, host and record path, so two calls
    // differ only in the kind of check and in what the test did between them.
    Result<VerifiedRuntime, LauncherError> verify(RuntimeCheck check) const {
        return verify_runtime(runtime.root, manifest, "x86_64", record, check);
    }

    // A full check once nothing in the tree is fresh: the record then holds
    // the digest of every file.
    void record_settled() const {
        // The wait must come before the check. A digest is left out of the record when its file
        // changed too shortly before the check began, and such a file would be read again by the
        // next incremental check.
        wait_until_settled(runtime.root);
        ASSERT_TRUE(verify(RuntimeCheck::full));
        ASSERT_TRUE(fs::is_regular_file(record));
    }

    // The two values a record is tied to: the resolved root and the tree digest of the manifest.
    // Cases that write a record by hand start from this correct binding and spoil one part of it.
    RuntimeRecordBinding binding() const { return {fs::canonical(runtime.root), manifest.tree_sha256}; }
};

// Another file of the same size and times in the place of `path`, or the
// same file with one byte changed, its times put back.
void change_byte_keeping_times(const fs::path& path, bool replace) {
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    std::string bytes = test::read_file(path);
    // Flipping the lowest bit always gives a different byte and keeps the length: 'a' (0x61)
    // becomes 0x60.
    bytes[0] ^= 1;
    const fs::path target = replace ? fs::path(path.string() + ".new") : path;
    // There is no O_TRUNC: in place, the bytes are overwritten at the same length in the same
    // inode. The mode counts only when the ".new" file is created, so that the replacement starts
    // from the original's permissions.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, before.st_mode & 07777);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // The times are set after the write, because the write itself would move the modification time
    // again.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    if (replace) fs::rename(target, path);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // These two checks prove that the disguise worked. If size or modification time had changed, a
    // test using this helper could pass without the change time or the inode being looked at.
    ASSERT_EQ(FileIdentity::of(after).size, FileIdentity::of(before).size);
    ASSERT_EQ(platform::modification_time(after).nanoseconds, platform::modification_time(before).nanoseconds);
}

TEST(RuntimeRecord, AnUnchangedTreeIsNotReadAgain) {
    RecordedRuntime fixture;
    // Listed before the observer is installed. The same set is the expected result of both full
    // checks below.
    const std::set<fs::path> every_file = regular_files(fixture.runtime.root);
    FilesRead reads;
    fixture.record_settled();
    EXPECT_EQ(reads.take(), every_file);
    struct stat status {};
    ASSERT_EQ(::lstat(fixture.record.c_str(), &status), 0);
    // The whole permission field is compared, so the record must be readable and writable by its
    // owner and carry no other bit.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // The incremental check has to fill in the complete result, paths and tree digest included,
    // even though it opens none of the runtime's files.
    auto again = fixture.verify(RuntimeCheck::incremental);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->tree_sha256, fixture.manifest.tree_sha256);
    EXPECT_EQ(again->wine_path, fixture.runtime.root / "bin/wine");
    EXPECT_EQ(reads.take(), std::set<fs::path>{});

    // A full check reads everything, record or not.
    ASSERT_TRUE(fixture.verify(RuntimeCheck::full));
    EXPECT_EQ(reads.take(), every_file);

    // A file with new times but the same bytes is read again, alone, and the
    // record learns its new stamp.
    const fs::path touched = fixture.runtime.root / "share/wine/wine.inf";
    // Null times mean "now": the modification and change times both move while the bytes stay the
    // same, so the tree still fits its manifest.
    ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), nullptr, 0), 0);
    // If the check ran at once, the new change time would be too fresh for its digest to be
    // recorded, and the last check of this test would read the file again.
    wait_until_settled(fixture.runtime.root);
    ASSERT_TRUE(fixture.verify(RuntimeCheck::incremental));
    EXPECT_EQ(reads.take(), std::set<fs::path>{fs::canonical(touched)});
    ASSERT_TRUE(fixture.verify(RuntimeCheck::incremental));
    EXPECT_EQ(reads.take(), std::set<fs::path>{});
}

TEST(RuntimeRecord, IsKeptOnlyInAFolderThatExists) {
    RecordedRuntime fixture;
    // fs::remove takes only an empty folder, which holds here because no check has run yet to
    // write a record.
    fs::remove(fixture.dir / "state");
    FilesRead reads;
    ASSERT_TRUE(fixture.verify(RuntimeCheck::incremental));
    ASSERT_TRUE(fixture.verify(RuntimeCheck::incremental));
    // A missing folder neither fails the check nor gets created by it; the runtime is verified
    // without keeping a record.
    EXPECT_FALSE(fs::exists(fixture.dir / "state"));
    // Without a record, every check reads every file.
    EXPECT_EQ(reads.take(), regular_files(fixture.runtime.root));
}

// Each tampering is applied after a complete, sound record exists, so the refusal has to come from
// noticing the change and not from lacking a record. The added cases are aimed at the stamp
// comparison itself.
TEST(RuntimeRecord, EveryTamperingIsStillRefused) {
    namespace fs = std::filesystem;
    std::vector<test::RuntimeTamper> cases = test::runtime_tampering_cases();
    // Edited in place, the file keeps its inode, size and modification time. Of its times, only
    // the change time gives the edit away.
    cases.push_back({"changed byte, modification time put back", [](const fs::path& root, const fs::path&) {
                         change_byte_keeping_times(root / "share/wine/wine.inf", false);
                     }});
    cases.push_back(
        {"changed byte in a pinned program, modification time put back",
         [](const fs::path& root, const fs::path&) { change_byte_keeping_times(root / "bin/wine", false); }});
    // Here the new file arrives by rename, so the inode differs as well as the change time.
    cases.push_back({"replaced by a file of the same size and times", [](const fs::path& root, const fs::path&) {
                         change_byte_keeping_times(root / "lib/libfake.so.2", true);
                     }});
    // Reading through the name gives the same bytes before and after. What differs is the kind of
    // the entry, a regular file where the manifest's tree has a link.
    cases.push_back({"link swapped for a copy of its target", [](const fs::path& root, const fs::path&) {
                         fs::remove(root / "lib/libfake.so");
                         write_file(root / "lib/libfake.so", test::read_file(root / "lib/libfake.so.1"));
                     }});
    for (const auto& tampering : cases) {
        SCOPED_TRACE(tampering.name);
        // A new fixture for each case, because a tampering spoils both the tree and its match with
        // the record.
        RecordedRuntime fixture;
        fixture.record_settled();
        tampering.apply(fixture.runtime.root, fixture.dir.path());
        expect_integrity_failure(fixture.verify(RuntimeCheck::incremental));
        // The record of the sound tree stays as it was: the tree is refused again.
        expect_integrity_failure(fixture.verify(RuntimeCheck::incremental));
    }
}

TEST(RuntimeRecord, ADamagedOrForeignRecordMeansAFullCheck) {
    // Each replaces the sound record; a record written by the service's own
    // format with a wrong entry is sealed like a real one.
    using Damage = std::function<void(const RecordedRuntime&)>;
    // Builds a record with the program's own writer from a fresh scan. The change is made to the
    // binding or the entries before the text is sealed, so the seal is correct and only the
    // content is wrong.
    const auto written = [](std::function<void(RuntimeRecordBinding&, std::vector<RuntimeEntry>&)> change,
                            std::int64_t seconds_ahead = 0) {
        return [change, seconds_ahead](const RecordedRuntime& fixture) {
            auto entries = scan_runtime_tree(fixture.runtime.root);
            ASSERT_TRUE(entries);
            // The scan supplies names and stamps; the digests come from this second step. Without
            // it the written record would have no digests to offer.
            ASSERT_TRUE(hash_runtime_files(fixture.runtime.root, *entries));
            RuntimeRecordBinding binding = fixture.binding();
            change(binding, *entries);
            platform::FileTime began = platform::file_clock_now();
            // Moves only the time at which the record claims its check began. The case "made later
            // than now" passes 3600, one hour ahead, and changes nothing else.
            began.seconds += seconds_ahead;
            fs::remove(fixture.record);
            write_file(fixture.record, runtime_record_text(binding, *entries, began));
            // The mode is set to what a real record has, so that the permissions can't be the
            // reason why the record is turned down.
            fs::permissions(fixture.record, fs::perms(0600));
        };
    };
    // Changes the text of the real record and leaves its seal alone, so these cases test that the
    // seal no longer fits or is gone.
    const auto edited = [](std::function<void(std::string&)> change) {
        return [change](const RecordedRuntime& fixture) {
            std::string text = test::read_file(fixture.record);
            change(text);
            write_file(fixture.record, text);
        };
    };
    const std::vector<std::pair<std::string, Damage>> cases = {
        {"empty", edited([](std::string& text) { text.clear(); })},
        {"cut short", edited([](std::string& text) { text.resize(text.size() / 2); })},
        {"seal cut off", edited([](std::string& text) { text.resize(text.rfind("end ")); })},
        {"one digit of a digest changed", edited([](std::string& text) {
             const auto line = text.find("\nfile ");
             // The search starts after the newline that precedes "file ", so it finds the end of
             // that same line; one step back is the last digit of its digest. The replacement is
             // '0' or '1', so the line keeps its form and only the seal can object.
             const auto digit = text.find('\n', line + 1) - 1;
             text[digit] = text[digit] == '0' ? '1' : '0';
         })},
        {"wrong digest under a sound seal", written([](RuntimeRecordBinding&, std::vector<RuntimeEntry>& entries) {
             // The seal vouches for the text, not for the files. These digests would make a sound
             // tree look altered, so the check has to fall back on reading the files and not
             // refuse the runtime.
             for (auto& entry : entries) {
                 if (entry.kind == RuntimeEntryKind::file) entry.sha256 = sha256_hex("something else");
             }
         })},
        {"an entry fewer",
         written([](RuntimeRecordBinding&, std::vector<RuntimeEntry>& entries) { entries.pop_back(); })},
        {"made for another manifest", written([](RuntimeRecordBinding& binding, std::vector<RuntimeEntry>&) {
             binding.tree_sha256 = std::string(64, 'a');
         })},
        {"made for another root", written([](RuntimeRecordBinding& binding, std::vector<RuntimeEntry>&) {
             binding.runtime_root = "/elsewhere";
         })},
        {"made later than now", written([](RuntimeRecordBinding&, std::vector<RuntimeEntry>&) {}, 3600)},
        {"readable by others",
         [](const RecordedRuntime& fixture) { fs::permissions(fixture.record, fs::perms(0644)); }},
        {"a link to a sound record",
         [](const RecordedRuntime& fixture) {
             // The content and mode of the record remain right; only its being reached through a
             // link is wrong.
             fs::rename(fixture.record, fixture.dir / "elsewhere");
             fs::create_symlink(fixture.dir / "elsewhere", fixture.record);
         }},
        {"a folder",
         [](const RecordedRuntime& fixture) {
             fs::remove(fixture.record);
             fs::create_directory(fixture.record);
         }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        RecordedRuntime fixture;
        fixture.record_settled();
        damage(fixture);
        // Created after the damage, because preparing a hand-written record hashes the whole tree
        // and those reads must not count.
        FilesRead reads;
        auto verified = fixture.verify(RuntimeCheck::incremental);
        // A bad record costs time but never condemns a tree that fits its manifest.
        ASSERT_TRUE(verified) << verified.error().message();
        EXPECT_EQ(reads.take(), regular_files(fixture.runtime.root));
        if (name == "a folder") continue;  // a folder is not replaced; the check still reads everything
        // The full check put a sound record in its place.
        ASSERT_TRUE(fixture.verify(RuntimeCheck::incremental));
        EXPECT_EQ(reads.take(), std::set<fs::path>{});
        // For the link case this shows that the new record took the place of the link and was not
        // written through it.
        EXPECT_FALSE(fs::is_symlink(fixture.record));
    }
}

// Makes an entry whose change time is the only part of the stamp that the caller picks. The digest
// is taken from the path, so entries with different names can't be confused with each other.
RuntimeEntry file_entry(std::string path, std::int64_t ctime_seconds, std::int64_t ctime_nanoseconds) {
    RuntimeEntry entry;
    entry.relative_path = std::move(path);
    entry.kind = RuntimeEntryKind::file;
    entry.stamp = {1, 2, 3, 0100644, 10, 20, ctime_seconds, ctime_nanoseconds};
    entry.sha256 = sha256_hex(entry.relative_path);
    return entry;
}

// Seals an edited text again, as a writer of the format would.
std::string resealed(std::string text) {
    // The seal is the last line and holds the digest of all the text before its "end ". The text
    // must contain such a line, as resize() throws when rfind() finds nothing.
    text.resize(text.rfind("end "));
    return text + "end " + sha256_hex(text) + "\n";
}

// `began` lies half a second past a whole second, so the ages below can fall between one and two
// seconds. The expectations refer to the entries by index, so their order must not change.
TEST(RuntimeRecordText, KeepsEveryNameExactlyAndOnlySettledDigests) {
    const platform::FileTime began{1'700'000'000, 500'000'000};
    RuntimeEntry link;
    link.relative_path = "a b/100%";
    link.kind = RuntimeEntryKind::symlink;
    // A newline or tab would break the line format if written as it is; the last two bytes are one
    // UTF-8 letter and need no escape.
    link.link_text = "x\ny\t\x7f\xc3\xa9";
    RuntimeEntry folder;
    folder.relative_path = "a b";
    const std::vector<RuntimeEntry> entries = {
        folder,
        link,
        file_entry("a b/settled", began.seconds - 1, 0),           // 1.5 s before, in nanoseconds
        file_entry("a b/fresh", began.seconds, 495'000'000),       // 5 ms before
        file_entry("a b/whole second", began.seconds - 1, 0),      // whole seconds: needs two
        file_entry("a b/old whole second", began.seconds - 3, 0),  // three seconds before
    };
    std::vector<RuntimeEntry> recorded = entries;
    // With a nanosecond part of 1 the stamp no longer looks like a whole second, and an age of
    // 1.499999999 s is enough. Entry 4 keeps a zero there, so its 1.5 s fall short of the two
    // seconds needed.
    recorded[2].stamp.ctime_nanoseconds = 1;
    const RuntimeRecordBinding binding{"/opt/run time/wine", std::string(64, 'c')};
    const std::string text = runtime_record_text(binding, recorded, began);
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_NE(text.find("\nroot /opt/run%20time/wine\n"), std::string::npos) << text;
    // Space, percent, newline, tab and DEL are written as % and two upper-case digits, while the
    // UTF-8 bytes pass unchanged. The space between name and target thus stays the only one that
    // separates fields.
    EXPECT_NE(text.find("\nsymlink a%20b/100%25 x%0Ay%09%7F\xc3\xa9\n"), std::string::npos) << text;

    std::vector<RuntimeEntry> scanned = recorded;
    // Puts the entries in the state a scan leaves them in, so any digest found afterwards came
    // from the record.
    for (auto& entry : scanned) entry.sha256.clear();
    // Success means that the record fits the tree, not that every file got a digest. Entries 3 and
    // 4 remain empty and would have to be read.
    ASSERT_TRUE(apply_runtime_record_text(text, binding, scanned, began));
    EXPECT_EQ(scanned[2].sha256, recorded[2].sha256);
    EXPECT_EQ(scanned[3].sha256, "");
    EXPECT_EQ(scanned[4].sha256, "");
    EXPECT_EQ(scanned[5].sha256, recorded[5].sha256);

    // A file whose stamp differs gets no digest; the record still fits the tree.
    scanned = recorded;
    for (auto& entry : scanned) entry.sha256.clear();
    // Any inode other than the recorded one will do: the stamp must match as a whole before a
    // digest is taken over.
    scanned[5].stamp.inode = 99;
    ASSERT_TRUE(apply_runtime_record_text(text, binding, scanned, began));
    EXPECT_EQ(scanned[5].sha256, "");
}

TEST(RuntimeRecordText, RefusesWhatDoesNotFitTheTreeExactly) {
    // The entries changed 100,000,000 seconds before `began`, so both digests are recorded and no
    // refusal below can be blamed on a fresh file.
    const platform::FileTime began{1'700'000'000, 0};
    const std::vector<RuntimeEntry> entries = {file_entry("bin/wine", 1'600'000'000, 5),
                                               file_entry("bin/wineserver", 1'600'000'000, 6)};
    const RuntimeRecordBinding binding{"/runtime", std::string(64, 'c')};
    const std::string text = runtime_record_text(binding, entries, began);
    // Replaces the first match and seals the text again, so the reader must find the fault in the
    // content. `from` has to occur in the text, or copy.replace() throws.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string copy = text;
        copy.replace(copy.find(from), from.size(), to);
        return resealed(copy);
    };
    // The reader accepts one spelling only for each record. The last case is not sealed again,
    // because there the seal has to be the very end of the text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"another header", replaced("record 1", "record 2")},
        {"a name escaped that needs no escape", replaced("bin/wine ", "bin/win%65 ")},
        {"an escape in lower case", replaced("/runtime", "/run%2etime")},
        {"an escape cut short", replaced("bin/wineserver", "bin/wineserver%2")},
        {"a field too many", replaced(" 5 ", " 5 5 ")},
        {"a number with a sign", replaced(" 5 ", " +5 ")},
        {"an upper-case digest", replaced(entries[0].sha256, std::string(64, 'A'))},
        {"a directory in place of a file", replaced("file bin/wine ", "directory bin/wine\nfile bin/wine ")},
        {"a line after the last entry", replaced("end ", "directory x\nend ")},
        {"nothing after the seal", text + "x"},
    };
    for (const auto& [name, broken] : cases) {
        SCOPED_TRACE(name);
        std::vector<RuntimeEntry> scanned = entries;
        for (auto& entry : scanned) entry.sha256.clear();
        EXPECT_FALSE(apply_runtime_record_text(broken, binding, scanned, began));
        // A refused record must not leave digests behind in the scan, even if its first entries
        // were readable.
        EXPECT_EQ(scanned[0].sha256, "");
    }

    std::vector<RuntimeEntry> scanned = entries;
    for (auto& entry : scanned) entry.sha256.clear();
    // The last argument is the present time. One second before the record began is refused, while
    // the same second is accepted below.
    EXPECT_FALSE(apply_runtime_record_text(text, binding, scanned, {began.seconds - 1, 0})) << "clock set back";
    EXPECT_FALSE(apply_runtime_record_text(text, binding, std::span(scanned).first(1), began)) << "entry fewer";
    // The counterpart to the refusals: the untouched text with the same entries is accepted, so it
    // was the edits that were refused.
    ASSERT_TRUE(apply_runtime_record_text(text, binding, scanned, began));
    EXPECT_EQ(scanned[0].sha256, entries[0].sha256);
}

TEST(RuntimeTreeHashing, SeveralWorkersGiveTheDigestOfOneReader) {
    TempDir dir;
    const fs::path root = dir / "rt";
    fs::create_directories(root / "d");
    // Sizes from empty to a few read buffers, so that workers finish out of order.
    std::vector<std::string> names;
    for (int i = 0; i < 48; ++i) {
        const std::string name = "d/f" + std::to_string(i);
        // Sizes run up and down: file 0 is empty, file 1 has 7,919 bytes, file 25 has 197,975 and
        // file 26 wraps round to 5,894.
        write_file(root / name,
                   std::string(static_cast<std::size_t>((i * 7919) % 200'000), static_cast<char>('a' + i % 26)));
        names.push_back(name);
    }
    // The digest depends on the order of its records, so the names must be in tree order, not in
    // the order of creation: "d/f10" comes before "d/f2".
    std::sort(names.begin(), names.end(), runtime_path_less);
    Sha256 expected;
    const std::array<std::string_view, 2> folder{"directory", "d"};
    // A folder comes before its contents, and the root itself has no record.
    update_tree_digest(expected, folder);
    for (const auto& name : names) {
        const std::string bytes = test::read_file(root / name);
        const std::string size = std::to_string(bytes.size());
        const std::string digest = sha256_hex(bytes);
        // The size goes in as decimal text. Together with the kind, name, execute flag and content
        // digest it forms the record of one file.
        const std::array<std::string_view, 5> fields{"file", name, size, "not-executable", digest};
        update_tree_digest(expected, fields);
    }
    auto summary = digest_runtime_tree(root);
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(summary->tree_sha256, expected.hex_digest());
    EXPECT_EQ(summary->regular_file_count, 48u);
}

TEST(RuntimeTreeHashing, AFileChangedSinceTheScanIsRefused) {
    TempDir dir;
    const auto runtime = test::make_fake_runtime(dir.path());
    // Settled first, so that the touch below cannot share the copy's change time.
    wait_until_settled(runtime.root);
    auto entries = scan_runtime_tree(runtime.root);
    ASSERT_TRUE(entries);
    // New times only, same bytes: still not the file the scan saw.
    ASSERT_EQ(::utimensat(AT_FDCWD, (runtime.root / "lib/common.sh").c_str(), nullptr, 0), 0);
    // The entries hold no digests to compare with, so the refusal can rest only on the file's
    // stamp differing from the scanned one.
    auto hashed = hash_runtime_files(runtime.root, *entries);
    ASSERT_FALSE(hashed);
    EXPECT_EQ(hashed.error().code(), LauncherErrorCode::runtime_integrity_failed);
}

}  // namespace
}  // namespace kst
