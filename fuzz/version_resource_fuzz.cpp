// Any byte string as a VS_VERSIONINFO block: the parser and the identity
// policy's reading of its string tables must stay within the bytes given.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kst/inspection.hpp"
#include "kst/pe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto tables = kst::pe::parse_version_info(std::span<const unsigned char>(data, size));
    if (!tables) return 0;
    std::size_t strings = 0;
    for (const auto& table : *tables) strings += table.strings.size();
    // Every String entry takes at least eight bytes of the block.
    if (strings > size / 8) __builtin_trap();
    (void)kst::accepted_version_metadata(*tables);
    return 0;
}
