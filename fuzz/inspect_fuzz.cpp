// Any byte string as a candidate panel image: the policy's checks, and the
// reader paths the support tool takes whatever the machine and subsystem,
// must end in a value, never in a crash, a hang or unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kst/inspection.hpp"
#include "kst/pe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const unsigned char> bytes(data, size);
    const auto inspection = kst::inspect_accepted_bytes("fuzz.exe", bytes);
    if (inspection && inspection->size_bytes != size) __builtin_trap();

    for (const auto format : {kst::pe::Format::pe32, kst::pe::Format::pe32_plus}) {
        const auto headers = kst::pe::read_headers(bytes, format);
        if (!headers) continue;
        if (headers->data_directories.size() > kst::pe::max_data_directories) __builtin_trap();
        if (headers->sections.size() > kst::pe::max_sections) __builtin_trap();
        const auto resource = kst::pe::version_resource(bytes, *headers);
        if (!resource) continue;
        if (resource->data() < data || resource->data() + resource->size() > data + size) __builtin_trap();
        (void)kst::pe::parse_version_info(*resource);
    }
    return 0;
}
