#include "kst/panel_reading.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "kst/file_util.hpp"
#include "kst/identity_policy.hpp"
#include "kst/sha256.hpp"

namespace kst {
namespace {

// Large enough that system-call overhead vanishes, small enough that a chunk
// is still in the CPU cache when it is hashed right after being read.
constexpr std::size_t read_chunk_size = 256 * 1024;

// A panel buffer is up to 256 MiB; faulting it in 4 KiB pages costs more than
// hashing it. Asking for transparent huge pages on its 2 MiB-aligned interior
// is only a hint: where they are not offered nothing changes.
void advise_huge_pages(unsigned char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (start + size) & ~(huge_page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// Reads a whole file into a buffer reserved at `expected` bytes, hashing each
// chunk while it is still in cache. Bytes past `expected` (the file grew) are
// counted up to the read limit but not kept: the identity check refuses them.
struct ReadOutcome {
    PanelBytes bytes;
    std::uint64_t count = 0;
    std::string digest;
};

std::optional<ReadOutcome> read_whole_file(int fd, std::uint64_t expected) {
    ReadOutcome outcome;
    try {
        outcome.bytes = PanelBytes(static_cast<std::size_t>(expected));
    } catch (const std::bad_alloc&) {
        // There is no sensible way to go on without memory for the panel.
        std::abort();
    }
    advise_huge_pages(outcome.bytes.data(), outcome.bytes.capacity());
    Sha256 hash;
    std::array<unsigned char, 65536> overflow{};
    while (outcome.count < panel_read_limit) {
        unsigned char* target = nullptr;
        std::size_t wanted = 0;
        const std::size_t kept = outcome.bytes.size();
        if (kept < expected) {
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk_size, expected - kept));
            target = outcome.bytes.data() + kept;
        } else {
            wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(overflow.size(), panel_read_limit - outcome.count));
            target = overflow.data();
        }
        const ssize_t count = ::read(fd, target, wanted);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        const auto got = static_cast<std::size_t>(count);
        if (kept < expected) {
            outcome.bytes.set_size(kept + got);
            hash.update(std::span<const unsigned char>(target, got));
        }
        if (got == 0) break;
        outcome.count += got;
        detail::notify_read(fd, outcome.count);
    }
    outcome.digest = hash.hex_digest();
    return outcome;
}

}  // namespace

Result<InspectedPanel, InspectionError> read_and_inspect_panel(const std::filesystem::path& path) {
    if (auto extension = validate_extension(path); !extension) return fail(extension.error());

    struct stat first {};
    if (!status_no_follow(path, first)) {
        return fail(InspectionError(msg::read_not_inspected));
    }
    if (!S_ISREG(first.st_mode)) return fail(InspectionError(msg::invalid_file_type));
    if (auto size = validate_size(static_cast<std::uint64_t>(first.st_size)); !size) return fail(size.error());
    const FileIdentity identity = FileIdentity::of(first);
    const auto expected = static_cast<std::uint64_t>(first.st_size);

    // O_NONBLOCK keeps a FIFO swapped in after the first look from blocking
    // the open; the identity check below then refuses it.
    int raw_fd = -1;
    do {
        raw_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (raw_fd < 0 && errno == EINTR);
    if (raw_fd < 0) return fail(InspectionError(msg::read_not_opened));
    const UniqueFd file(raw_fd);

    struct stat opened {};
    if (!status_of(file.get(), opened)) return fail(InspectionError(msg::read_metadata));
    if (FileIdentity::of(opened) != identity) {
        return fail(InspectionError(msg::changed_before));
    }

    auto read = read_whole_file(file.get(), expected);
    if (!read) return fail(InspectionError(msg::read_incomplete));
    if (auto size = validate_size(read->count); !size) return fail(size.error());

    struct stat after {};
    if (!status_of(file.get(), after)) {
        return fail(InspectionError(msg::read_metadata_verify));
    }
    if (FileIdentity::of(after) != identity || read->count != expected) {
        return fail(InspectionError(msg::changed_during));
    }

    auto inspection = accept_image(display_name_of(path), std::move(read->digest), read->bytes);
    if (!inspection) return fail(inspection.error());
    return InspectedPanel{std::move(*inspection), std::move(read->bytes)};
}

void release_bytes(InspectedPanel& panel) { panel.bytes = PanelBytes(); }

Result<PanelInspection, InspectionError> inspect_panel(const std::filesystem::path& path) {
    auto inspected = read_and_inspect_panel(path);
    if (!inspected) return fail(inspected.error());
    return std::move(inspected->inspection);
}

}  // namespace kst
