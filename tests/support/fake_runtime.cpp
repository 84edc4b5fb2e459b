/*
 * Builds runtime trees for tests inside a caller's directory, has a manifest written for them, and
 * offers ways to damage them afterwards. A maker copies the scripts, adds its own entries and
 * writes the manifest last, because the manifest describes the tree as it stands at that moment.
 * The tampering cases then edit such a tree and leave the manifest alone, so that the two
 * disagree. wait_until_settled belongs after the last change to the tree, since it measures from
 * the newest change time it finds there.
 */
#include "fake_runtime.hpp"

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "kst/platform/system.hpp"

#include "test_support.hpp"

namespace kst::test {

void write_runtime_manifest(const std::filesystem::path& root, const std::filesystem::path& manifest,
                            const std::vector<std::string>& extra_arguments) {
    // The program paths are relative to the root, while the root and the output are passed as the
    // caller gave them.
    std::vector<std::string> arguments{
        "--root", root.string(), "--provider-id", "kestrune-test-wine", "--provider-version", "11.0",
        "--wine", "bin/wine",    "--wineserver",  "bin/wineserver",     "--output",           manifest.string()};
    // An option and its value are two neighbouring elements here, as in {"--pin",
    // "lib/libfake.so.1"}.
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    const ProcessResult result = run_process(tool_path("kst-runtime-manifest"), arguments);
    // The tool's error output goes into the exception, so a failed test shows why no manifest was
    // made.
    if (result.exit_status != 0) throw std::runtime_error("kst-runtime-manifest failed: " + result.err);
}

FakeRuntime real_wine_runtime() {
    const std::filesystem::path parent = KST_WINE_RUNTIME_DIR;
    return {parent / "wine", parent / "runtime-manifest.json"};
}

bool host_runs_32bit(const FakeRuntime& runtime) {
    // A kernel without 32-bit emulation refuses to execute the loader at all
    // (ENOEXEC), which the process runner reports as a failed start.
    try {
        // A loader that starts but exits with another status also counts as not running.
        return run_process(runtime.root / "bin/wine32", {"--version"}).exit_status == 0;
    } catch (const std::runtime_error&) {
        // Other exception types pass through to the caller.
        return false;
    }
}

// The magic is written as two adjacent literals because "\x7fELF" would take the E as a further
// hex digit. The explicit length of 7 covers the magic, the class, the byte order and the version.
void make_32bit_loader_unrunnable(const std::filesystem::path& root) {
    // A 32-bit little-endian ELF header for an executable (type 2) for ARM (machine 40).
    std::string header(
        "\x7f"
        "ELF\x01\x01\x01",
        7);
    // An ELF header of the 32-bit class is 52 bytes long; the fields left at zero mean that there
    // are no program or section headers.
    header.resize(52, '\0');
    // Type and machine are 16-bit little-endian fields at offsets 16 and 18, so setting the low
    // byte is enough while the high byte stays zero.
    header[16] = 2;
    header[18] = 40;
    const std::filesystem::path loader = root / "bin/wine32";
    // Removing the old entry first makes the write create a new file; were the loader a link, its
    // target would keep its content.
    std::filesystem::remove(loader);
    write_file(loader, header);
    // Without the execute bit the start would fail on permissions before the kernel looked at the
    // header.
    std::filesystem::permissions(loader, std::filesystem::perms(0755));
}

FakeRuntime make_fake_runtime(const std::filesystem::path& parent) {
    FakeRuntime runtime{parent / "wine", parent / "runtime-manifest.json"};
    copy_fake_runtime(runtime.root);
    // The manifest lies beside the root, not in it, so writing it does not add an entry to the
    // tree it describes.
    write_runtime_manifest(runtime.root, runtime.manifest);
    return runtime;
}

FakeRuntime make_varied_runtime(const std::filesystem::path& parent) {
    FakeRuntime runtime{parent / "wine", parent / "runtime-manifest.json"};
    copy_fake_runtime(runtime.root);
    std::filesystem::create_directories(runtime.root / "share/wine");
    std::filesystem::create_directories(runtime.root / "share/empty");
    // These are ten bytes; the changed-byte case writes "[Versioo]\n", also ten, so the size
    // cannot give that change away.
    write_file(runtime.root / "share/wine/wine.inf", "[Version]\n");
    write_file(runtime.root / "lib/libfake.so.2", "second library\n");
    // This directory gives the links that leave the root an existing target, so those cases differ
    // from the dangling one.
    std::filesystem::create_directories(parent / "outside");
    write_runtime_manifest(runtime.root, runtime.manifest, {"--pin", "lib/libfake.so.1"});
    return runtime;
}

void wait_until_settled(const std::filesystem::path& root) {
    platform::FileTime newest{};
    bool whole_seconds = false;
    // The iterator yields the entries below the root but not the root itself, and it does not
    // descend through links to directories.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // lstat takes a link's own change time, and it also works where the link's target is
        // missing.
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) != 0) throw std::runtime_error("lstat failed");
        const platform::FileTime changed = platform::change_time(status);
        // One whole-second stamp anywhere selects the long margin. A fine-grained stamp that
        // happens to end in zero nanoseconds merely makes the wait longer.
        whole_seconds = whole_seconds || changed.nanoseconds == 0;
        if (std::tie(changed.seconds, changed.nanoseconds) > std::tie(newest.seconds, newest.nanoseconds)) {
            newest = changed;
        }
    }
    // The record's margin is 10 ms, or two seconds for whole-second stamps.
    const std::int64_t room = whole_seconds ? 2'100'000'000 : 20'000'000;
    const auto passed = [&] {
        const platform::FileTime now = platform::file_clock_now();
        const std::int64_t seconds = now.seconds - newest.seconds;
        // A difference of four or more in the seconds exceeds both margins whatever the
        // nanoseconds are.
        if (seconds > 3) return true;
        // The nanosecond part may be negative: from 10 s 995,000,000 ns to 11 s 10,000,000 ns
        // gives 1,000,000,000 - 985,000,000 = 15,000,000, which is still short of the 20,000,000
        // needed.
        return seconds * 1'000'000'000 + (now.nanoseconds - newest.nanoseconds) > room;
    };
    // The limit runs on the steady clock, so a file clock that stands still or lies behind the
    // newest stamp ends in an exception, not an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!passed()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the file clock did not move on");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

const std::vector<RuntimeTamper>& runtime_tampering_cases() {
    namespace fs = std::filesystem;
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // The cases undo nothing; each needs a freshly made runtime.
    static const std::vector<RuntimeTamper> cases = {
        {"changed byte in a pinned program",
         [](const fs::path& root, const fs::path&) {
             std::string text = test::read_file(root / "bin/wine");
             // Flips the lowest bit of the last byte but one, which keeps the length. The program
             // must hold at least two bytes.
             text[text.size() - 2] ^= 1;
             write_file(root / "bin/wine", text);
         }},
        {"changed byte in an unpinned file",
         [](const fs::path& root, const fs::path&) { write_file(root / "share/wine/wine.inf", "[Versioo]\n"); }},
        {"changed size of a pinned library",
         [](const fs::path& root, const fs::path&) {
             write_file(root / "lib/libfake.so.1", test::read_file(root / "lib/libfake.so.1") + "x");
         }},
        {"changed size of an unpinned file",
         [](const fs::path& root, const fs::path&) { write_file(root / "share/wine/wine.inf", "[V]\n"); }},
        {"execute bit removed from the Wine program",
         [](const fs::path& root, const fs::path&) { fs::permissions(root / "bin/wine", fs::perms(0644)); }},
        {"execute bit added to a pinned library",
         [](const fs::path& root, const fs::path&) { fs::permissions(root / "lib/libfake.so.1", fs::perms(0645)); }},
        {"execute bit added to an unpinned file",
         [](const fs::path& root, const fs::path&) { fs::permissions(root / "share/wine/wine.inf", fs::perms(0744)); }},
        {"file added", [](const fs::path& root, const fs::path&) { write_file(root / "share/wine/extra.nls", "x"); }},
        {"empty file added", [](const fs::path& root, const fs::path&) { write_file(root / "bin/.hidden", ""); }},
        {"directory added", [](const fs::path& root, const fs::path&) { fs::create_directory(root / "share/new"); }},
        {"link added",
         [](const fs::path& root, const fs::path&) { fs::create_symlink("wine.inf", root / "share/wine/inf"); }},
        {"unpinned file removed",
         [](const fs::path& root, const fs::path&) { fs::remove(root / "share/wine/wine.inf"); }},
        {"pinned file removed", [](const fs::path& root, const fs::path&) { fs::remove(root / "bin/wineserver"); }},
        {"empty directory removed", [](const fs::path& root, const fs::path&) { fs::remove(root / "share/empty"); }},
        {"link removed", [](const fs::path& root, const fs::path&) { fs::remove(root / "lib/libfake.so"); }},
        {"link retargeted with same-length text",
         [](const fs::path& root, const fs::path&) {
             // create_symlink fails on an existing name, so the old link goes first. The new
             // target was written by make_varied_runtime, so the link does not dangle.
             fs::remove(root / "lib/libfake.so");
             fs::create_symlink("libfake.so.2", root / "lib/libfake.so");
         }},
        {"pinned file replaced by a link to the same bytes",
         [](const fs::path& root, const fs::path&) {
             fs::rename(root / "lib/libfake.so.1", root / "share/moved");
             // Link text is read from the link's own directory: from lib/, "../share/moved" leads
             // to the file just moved, still inside the root.
             fs::create_symlink("../share/moved", root / "lib/libfake.so.1");
         }},
        {"name with invalid UTF-8",
         [](const fs::path& root, const fs::path&) { write_file(root / "share/bad-\xff-name", "x"); }},
        {"directory name with invalid UTF-8",
         [](const fs::path& root, const fs::path&) { fs::create_directory(root / "\xc3\x28"); }},
        {"FIFO inside the tree",
         [](const fs::path& root, const fs::path&) {
             // Opening a FIFO for reading normally waits for a writer, so a check that opened this
             // entry like a plain file would hang.
             if (::mkfifo((root / "share/pipe").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
         }},
        {"absolute link text",
         [](const fs::path& root, const fs::path&) {
             // The target is inside the root and exists, which leaves the absolute form of the
             // text as the thing to object to.
             fs::create_symlink(fs::canonical(root / "share/wine/wine.inf"), root / "share/abs");
         }},
        {"link leaving the root",
         [](const fs::path& root, const fs::path&) { fs::create_symlink("../../outside", root / "share/out"); }},
        {"link through a link leaving the root",
         [](const fs::path& root, const fs::path& dir) {
             // From share/, "../../hop" climbs to the parent directory, where the second link
             // leads on to "outside".
             fs::create_symlink(dir / "outside", dir / "hop");
             fs::create_symlink("../../hop", root / "share/hop");
         }},
        {"dangling link",
         [](const fs::path& root, const fs::path&) { fs::create_symlink("missing.so", root / "lib/dangling.so"); }},
        {"link loop", [](const fs::path& root, const fs::path&) { fs::create_symlink("loop", root / "lib/loop"); }},
        {"root replaced by a link",
         [](const fs::path& root, const fs::path& dir) {
             // The tree keeps its content and only the root's own kind changes. The directory has
             // to be absolute, because a relative link text would be resolved from the link's
             // place.
             fs::rename(root, dir / "real-wine");
             fs::create_symlink(dir / "real-wine", root);
         }},
        {"root missing", [](const fs::path& root, const fs::path&) { fs::remove_all(root); }},
        {"root is a file",
         [](const fs::path& root, const fs::path&) {
             // A directory cannot be opened for writing, so it has to make way for the file.
             fs::remove_all(root);
             write_file(root, "x");
         }},
    };
    return cases;
}

}  // namespace kst::test
