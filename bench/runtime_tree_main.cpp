// Generates runtime trees for the runtime benchmarks, deterministically.
//
//   runtime_tree wine DIR MIB      a tree shaped like a Wine build: about MIB
//                                  MiB in about 3,000 files over about 300
//                                  directories, a few dozen relative links,
//                                  bin/wine and bin/wineserver executable
//   runtime_tree small DIR ENTRIES exactly ENTRIES entries, nearly all small
//                                  files in folders of 1,000
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A xorshift generator with a fixed seed: equal arguments give equal trees as long as the order of
// the draws stays the same. The state must never be zero, because shifting and xoring zero yields
// only zero.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "runtime_tree: %s\n", what.c_str());
    std::exit(1);
}

// Needs the parent folder to exist. A size of 0 leaves an empty file and draws no random numbers.
void write_file(const fs::path& path, std::uint64_t size, mode_t mode, Random& random) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) die("cannot create " + path.string());
    std::vector<std::uint64_t> buffer(8192);
    while (size > 0) {
        // All 65,536 bytes are refilled even when less is left to write, so a 64-byte file also
        // uses up 8,192 draws. Filling only what is needed would change every later file in the
        // tree.
        for (auto& word : buffer) word = random.next();
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size() * 8));
        if (::write(fd, buffer.data(), chunk) != static_cast<ssize_t>(chunk)) die("cannot write " + path.string());
        size -= chunk;
    }
    ::close(fd);
    ::chmod(path.c_str(), mode);  // the umask must not change the tree's digest
}

void make_wine_tree(const fs::path& root, std::uint64_t total_bytes) {
    Random random;
    constexpr int file_count = 3000;
    constexpr int link_count = 36;
    constexpr int big_count = 24;
    constexpr std::uint64_t big_size = 12ULL << 20;

    std::vector<fs::path> directories;
    for (const char* fixed :
         {"bin", "lib", "lib/wine", "lib/wine/i386-windows", "lib/wine/x86_64-windows", "lib/wine/i386-unix",
          "lib/wine/x86_64-unix", "share", "share/wine", "share/wine/fonts", "share/wine/nls"}) {
        directories.push_back(root / fixed);
    }
    // Adds leaf folders until the list holds 300. After the 11 fixed ones come e0 to e288, twenty
    // to each dN, so the last is d14/e288.
    for (int i = 0; directories.size() < 300; ++i) {
        directories.push_back(root / "share/wine/data" / ("d" + std::to_string(i / 20)) / ("e" + std::to_string(i)));
    }
    for (const auto& directory : directories) fs::create_directories(directory);
    // The intermediate share/wine/data/dN folders count as directories too.

    write_file(root / "bin/wine", 2 << 20, 0755, random);
    write_file(root / "bin/wineserver", 1 << 20, 0755, random);
    std::uint64_t written = 3 << 20;

    // The two programs and the 24 big files take 291 MiB. A request of 1,000 MiB leaves 709 MiB
    // for the other files; one of 291 MiB or less falls back to 4 KiB per file, and the tree then
    // outgrows the request.
    const std::uint64_t rest = total_bytes > written + big_count * big_size
                                   ? total_bytes - written - big_count * big_size
                                   : static_cast<std::uint64_t>(file_count) * 4096;
    // Shared among the 2,974 files that are neither programs nor big: 709 MiB gives 249,979 bytes
    // each.
    const std::uint64_t average = rest / (file_count - 2 - big_count);
    for (int i = 0; i < file_count - 2; ++i) {
        // Starting at index 3 keeps generated files out of bin, lib and lib/wine. The other 297
        // folders are filled in turn.
        const fs::path& directory = directories[static_cast<std::size_t>(3 + i % 297)];
        const bool big = i < big_count;
        // Sizes run from 1 to twice the average, so their mean stays close to it and no file is
        // empty.
        const std::uint64_t size = big ? big_size : 1 + random.next() % (2 * average);
        const std::string name =
            (i < link_count ? "libwine" : "module") + std::to_string(i) + (i < link_count ? ".so.1" : ".dll");
        write_file(directory / name, size, (i % 10 == 0) ? 0755 : 0644, random);
        written += size;
        // The target is a bare file name in the same folder, so the link still resolves when the
        // tree is moved.
        if (i < link_count) fs::create_symlink(name, directory / ("libwine" + std::to_string(i) + ".so"));
    }
    std::printf("wrote %llu bytes in %d files, %d links\n", static_cast<unsigned long long>(written), file_count,
                link_count);
}

void make_small_tree(const fs::path& root, std::uint64_t entries) {
    Random random;
    fs::create_directories(root / "bin");
    write_file(root / "bin/wine", 4096, 0755, random);
    write_file(root / "bin/wineserver", 4096, 0755, random);
    // Counts bin and its two programs, but not the root. Folders count too: for 1,005 entries, f0
    // and its 1,000 files reach 1,004, and an empty f1 is the last.
    std::uint64_t count = 3;
    for (int folder = 0; count < entries; ++folder) {
        const fs::path directory = root / ("f" + std::to_string(folder));
        fs::create_directory(directory);
        ++count;
        for (int i = 0; i < 1000 && count < entries; ++i, ++count) {
            write_file(directory / std::to_string(i), 64, 0644, random);
        }
    }
    std::printf("wrote %llu entries\n", static_cast<unsigned long long>(count));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: runtime_tree wine DIR MIB | runtime_tree small DIR ENTRIES");
    const std::string mode = argv[1];
    const fs::path root = argv[2];
    const std::uint64_t amount = std::strtoull(argv[3], nullptr, 10);
    // Leftovers of an earlier tree would mix with the new one and change its contents, so the root
    // must not exist yet.
    if (fs::exists(root)) die("refusing to write into an existing path");
    if (mode == "wine") {
        make_wine_tree(root, amount << 20);
    } else if (mode == "small") {
        make_small_tree(root, amount);
    } else {
        die("unknown mode " + mode);
    }
    return 0;
}
