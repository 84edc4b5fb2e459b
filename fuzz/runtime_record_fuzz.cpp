// Fuzzes the runtime verification record reader against a small scanned
// tree: any bytes, as they are and sealed as a writer would seal them, either
// are refused without touching the entries or fill only digests of files
// whose stamp matched, and a record the writer makes is always accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kst/file_util.hpp"
#include "kst/runtime.hpp"
#include "kst/sha256.hpp"

namespace {

std::vector<kst::RuntimeEntry> scanned_tree() {
    kst::RuntimeEntry folder;
    folder.relative_path = "bin";
    kst::RuntimeEntry file;
    file.relative_path = "bin/wine 64%";
    file.kind = kst::RuntimeEntryKind::file;
    file.stamp = {2049, 131, 4096, 0100755, 1600000000, 5, 1600000000, 7};
    kst::RuntimeEntry link;
    link.relative_path = "bin/wine";
    link.kind = kst::RuntimeEntryKind::symlink;
    link.link_text = "wine 64%\n";
    return {folder, file, link};
}

void check(std::string_view text, const kst::RuntimeRecordBinding& binding, kst::platform::FileTime now) {
    std::vector<kst::RuntimeEntry> entries = scanned_tree();
    const bool applied = kst::apply_runtime_record_text(text, binding, entries, now);
    const std::vector<kst::RuntimeEntry> original = scanned_tree();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != original[i].kind || entries[i].relative_path != original[i].relative_path) std::abort();
        if (entries[i].sha256.empty()) continue;
        if (!applied || entries[i].kind != kst::RuntimeEntryKind::file || !kst::valid_sha256(entries[i].sha256)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kst::RuntimeRecordBinding binding{"/opt/kestrune/wine", std::string(64, 'c')};
    const kst::platform::FileTime now{1700000000, 0};
    check(text, binding, now);
    const std::string sealed = std::string(text) + "end " + kst::sha256_hex(text) + "\n";
    check(sealed, binding, now);

    // What the writer makes of the tree is read back whole.
    std::vector<kst::RuntimeEntry> hashed = scanned_tree();
    hashed[1].sha256 = kst::sha256_hex(text);
    std::vector<kst::RuntimeEntry> entries = scanned_tree();
    if (!kst::apply_runtime_record_text(kst::runtime_record_text(binding, hashed, now), binding, entries, now) ||
        entries[1].sha256 != hashed[1].sha256) {
        std::abort();
    }
    return 0;
}
