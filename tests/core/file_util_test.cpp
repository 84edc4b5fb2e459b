/*
 * Exercises the file primitives on real files, links, directories and FIFOs placed in a temporary
 * directory. A typical test puts something at a path, calls the primitive, then checks the error's
 * code and message or the mode bits left on disk. The change-detection test also steers a read
 * observer through two globals: target and kind are set before each digest, and the observer is
 * removed at the end. The last test swaps two paths from a second thread while the main thread
 * reads, so its locals have to outlive that thread.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "kst/file_util.hpp"
#include "kst/sha256.hpp"
#include "kst/trust.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

using test::TempDir;
using test::write_file;

// Uses lstat, so a symlink reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits, which lets callers compare with plain
// values such as 0700.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

void expect_error(const LauncherError& error, LauncherErrorCode code, std::string_view message) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.message(), message);
}

TEST(DigestFile, HashesContentAndCountsBytes) {
    TempDir dir;
    write_file(dir / "empty", "");
    auto empty = digest_file(dir / "empty");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(empty->size_bytes, 0u);

    // Spans several 64 KiB reads with a partial last one.
    std::string content(200000, '\0');
    // 251 does not divide the 65536-byte read size, so the chunks start at different points of the
    // pattern: byte 0 is 0, byte 65536 is 175. A chunk hashed twice or out of order would change
    // the digest. 200000 bytes make three full reads and a last one of 3392.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
    write_file(dir / "big", content);
    auto big = digest_file(dir / "big");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->sha256, sha256_hex(content));
    EXPECT_EQ(big->size_bytes, content.size());
}

TEST(DigestFile, RefusesWhatIsNotARegularFile) {
    TempDir dir;
    write_file(dir / "file", "x");
    std::filesystem::create_symlink(dir / "file", dir / "link");
    std::filesystem::create_directory(dir / "folder");
    // No process writes to this FIFO, so a plain blocking open for reading would hang the test
    // here instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    for (const char* name : {"link", "folder", "fifo"}) {
        SCOPED_TRACE(name);
        auto digest = digest_file(dir / name);
        ASSERT_FALSE(digest);
        expect_error(digest.error(), LauncherErrorCode::unsafe_state_path, msg::state_file_unsafe);
        auto opened = open_regular_file(dir / name);
        ASSERT_FALSE(opened);
        expect_error(opened.error(), LauncherErrorCode::unsafe_state_path, msg::state_file_unsafe);
    }
    // A path that does not exist is an I/O failure, not an unsafe path, so callers can tell absent
    // from refused.
    auto missing = digest_file(dir / "missing");
    ASSERT_FALSE(missing);
    expect_error(missing.error(), LauncherErrorCode::state_io_failed, msg::state_io);
}

// The observer runs after the first chunk is read: whatever it does to the file
// happens mid-read, which is exactly what change detection must catch.
std::filesystem::path g_change_target;
// 0 appends, 1 shortens the file, any other value changes only its modification time.
int g_change_kind = 0;
void change_file_mid_read(int, std::uint64_t bytes_so_far) {
    // Limits the change to one per digest: the running count equals 65536 after the first chunk
    // only. The test thus depends on 64 KiB reads; with another chunk size the change might never
    // happen.
    if (bytes_so_far != 65536) return;
    if (g_change_kind == 0) {
        std::ofstream(g_change_target, std::ios::app) << "more";
    } else if (g_change_kind == 1) {
        // Still longer than the first chunk, so the reader gets 4464 more bytes before the file
        // ends early.
        std::filesystem::resize_file(g_change_target, 70000);
    } else {
        // Size and content stay the same here, so the timestamps alone can reveal the change.
        // UTIME_OMIT leaves the access time as it is.
        timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
        ::utimensat(AT_FDCWD, g_change_target.c_str(), times, 0);
    }
}

TEST(DigestFile, DetectsAFileChangedWhileItIsRead) {
    TempDir dir;
    g_change_target = dir / "changing";
    detail::set_read_observer(&change_file_mid_read);
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        // Starts each round from the same 200000 bytes; the round before left the file longer, or
        // cut to 70000.
        write_file(g_change_target, std::string(200000, 'a'));
        g_change_kind = kind;
        auto digest = digest_file(g_change_target);
        ASSERT_FALSE(digest);
        expect_error(digest.error(), LauncherErrorCode::state_io_failed, msg::file_changed);
    }
    detail::set_read_observer(nullptr);
}

TEST(CreatePrivateFile, IsExclusiveAndOwnerOnly) {
    TempDir dir;
    auto created = create_private_file(dir / "new");
    ASSERT_TRUE(created);
    // Only the group and other bits are pinned; the owner's bits are left open.
    EXPECT_EQ(mode_of(dir / "new") & 0077, 0u);

    write_file(dir / "existing", "keep");
    // Creating through a dangling link would make its target appear, which is why "nowhere" is
    // checked at the end.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* name : {"existing", "dangling"}) {
        SCOPED_TRACE(name);
        auto again = create_private_file(dir / name);
        ASSERT_FALSE(again);
        expect_error(again.error(), LauncherErrorCode::state_io_failed, msg::state_io);
    }
    EXPECT_EQ(test::read_file(dir / "existing"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(EnsurePrivateDirectory, CreatesTightensAndRefusesLinks) {
    TempDir dir;
    ASSERT_TRUE(ensure_private_directory(dir / "a/b/c"));
    EXPECT_EQ(mode_of(dir / "a/b/c"), 0700u);

    std::filesystem::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    // The explicit chmod makes the starting mode 0755 whatever the umask, so 0700 afterwards comes
    // from this call.
    ASSERT_TRUE(ensure_private_directory(dir / "open"));
    EXPECT_EQ(mode_of(dir / "open"), 0700u);

    // The link leads to a directory that already has the right mode, so the refusal is about the
    // link alone.
    std::filesystem::create_directory_symlink(dir / "open", dir / "link");
    auto linked = ensure_private_directory(dir / "link");
    ASSERT_FALSE(linked);
    expect_error(linked.error(), LauncherErrorCode::unsafe_state_path, msg::state_directory_unsafe);

    write_file(dir / "file", "");
    auto file = ensure_private_directory(dir / "file");
    ASSERT_FALSE(file);
    expect_error(file.error(), LauncherErrorCode::unsafe_state_path, msg::state_directory_unsafe);
}

// The primitive behind both ensure_private_directory and the service's
// create_private_directory: what it finds at the path, and what it leaves.
TEST(MakePrivateDirectory, RefusesLinksAndOtherFilesByKind) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    write_file(dir / "file", "");
    std::filesystem::create_directory_symlink(dir / "real", dir / "to-directory");
    std::filesystem::create_symlink(dir / "file", dir / "to-file");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    // An empty fault means success is expected. A link to a directory is reported as linked, but a
    // link to a file counts as not_directory, like the file itself.
    const struct {
        const char* name;
        std::optional<PrivateDirectoryFault> fault;
    } cases[] = {
        {"real", std::nullopt},
        {"new/with/parents", std::nullopt},
        {"to-directory", PrivateDirectoryFault::linked},
        {"file", PrivateDirectoryFault::not_directory},
        {"to-file", PrivateDirectoryFault::not_directory},
        {"dangling", PrivateDirectoryFault::not_created},
        {"file/below", PrivateDirectoryFault::not_created},
    };
    for (const auto& c : cases) {
        const auto made = make_private_directory(dir / c.name);
        if (c.fault) {
            ASSERT_FALSE(made) << c.name;
            EXPECT_EQ(made.error(), *c.fault) << c.name;
        } else {
            ASSERT_TRUE(made) << c.name;
            EXPECT_EQ(mode_of(dir / c.name), 0700u) << c.name;
        }
    }
    // A refused link leaves its target as it was.
    ::chmod((dir / "real").c_str(), 0755);
    // The first row tightened "real" to 0700, so it was loosened again just before; otherwise a
    // change made through the link would not show.
    EXPECT_FALSE(make_private_directory(dir / "to-directory"));
    EXPECT_EQ(mode_of(dir / "real"), 0755u);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
}

TEST(ValidSha256, AcceptsOnlyLowerCaseDigestText) {
    const std::string good(64, 'a');
    EXPECT_TRUE(valid_sha256(good));
    EXPECT_TRUE(valid_sha256("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(valid_sha256(std::string(63, 'a')));
    EXPECT_FALSE(valid_sha256(std::string(65, 'a')));
    // The length is right in this case and the next, so the last character decides.
    EXPECT_FALSE(valid_sha256(std::string(63, 'a') + "A"));
    EXPECT_FALSE(valid_sha256(std::string(63, 'a') + "g"));
    EXPECT_FALSE(valid_sha256(""));
}

// A FIFO swapped in between the look at the path and the open (a rename
// exchange loop) must never hang a reader of launcher state: the trust store
// and the runtime's files are read through the same non-blocking open.
TEST(OpenRegularFile, AFifoSwappedInNeverHangsAReader) {
    test::TempDir dir;
    const auto file = dir / "state.json";
    const auto fifo = dir / "swap";
    test::write_file(file, R"({"schema": "harlune.kestrune.trust.v1", "records": []})");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps both names in one step, so the path exists at every moment and a
    // refused read means the FIFO was met, not a gap.
    std::thread exchanger([&] {
        while (!stop.load()) ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(), RENAME_EXCHANGE);
    });
    struct Reader {
        const char* what;
        std::function<bool()> read;  // true when the read succeeded
    };
    const Reader readers[] = {
        {"trust store", [&] { return load_trust_store(file).has_value(); }},
        {"digest", [&] { return digest_file(file).has_value(); }},
    };
    for (const Reader& reader : readers) {
        // Reads go on until some met the real file and some the FIFO (which
        // they refuse); a reader that blocked on the FIFO would never return.
        int succeeded = 0;
        int refused = 0;
        // The cap ends the loop if one outcome hardly turns up; the two expectations then report
        // it.
        for (int i = 0; i < 200000 && (succeeded < 20 || refused < 20); ++i) ++(reader.read() ? succeeded : refused);
        EXPECT_GE(succeeded, 20) << reader.what;
        EXPECT_GE(refused, 20) << reader.what;
    }
    // Must come before the join, which would otherwise wait forever. Leaving the test with the
    // thread unjoined would end the whole process.
    stop = true;
    exchanger.join();
}

}  // namespace
}  // namespace kst
