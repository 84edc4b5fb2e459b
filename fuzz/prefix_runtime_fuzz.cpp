// Fuzzes the reader of a prefix's runtime record, which a panel can write
// into its own prefix: any bytes are either refused or read as a record whose
// text is exactly the input, and a record the writer makes is read back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kst/file_util.hpp"
#include "kst/prefix_runtime.hpp"
#include "kst/sha256.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto parsed = kst::parse_prefix_runtime(text)) {
        if (!kst::valid_sha256(parsed->tree_sha256) || kst::prefix_runtime_text(*parsed) != text) std::abort();
    }
    // The input as a release, with a digest of it: read back whole, when the
    // writer would accept it.
    const kst::PrefixRuntime written{kst::sha256_hex(text), std::string(text)};
    const std::string record = kst::prefix_runtime_text(written);
    bool acceptable = !text.empty() && record.size() <= kst::max_prefix_runtime_bytes;
    for (const char c : text) acceptable = acceptable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
    if (acceptable != (kst::parse_prefix_runtime(record) == written)) std::abort();
    return 0;
}
