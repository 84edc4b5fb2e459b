// Fuzzes the release manifest reader: any bytes either fail with the manifest
// error or give a manifest that passes validation and survives a round trip
// through the writer unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kst/runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = kst::parse_runtime_manifest(text);
    if (!manifest) {
        if (manifest.error().code() != kst::LauncherErrorCode::invalid_runtime_manifest) std::abort();
        return 0;
    }
    if (!kst::validate_manifest(*manifest)) std::abort();
    const auto again = kst::parse_runtime_manifest(kst::runtime_manifest_json(*manifest));
    if (!again || !(*again == *manifest)) std::abort();
    for (const auto& left : manifest->files) {
        for (const auto& right : manifest->files) {
            const bool less = kst::runtime_path_less(left.relative_path, right.relative_path);
            const bool greater = kst::runtime_path_less(right.relative_path, left.relative_path);
            if (less && greater) std::abort();
            if (&left != &right && !less && !greater) std::abort();  // duplicates were refused
        }
    }
    return 0;
}
