#pragma once

// A fixed, numbered sequence of trust records shared by the trust-store
// writer helper and the tests that check what it wrote.

#include <cstdint>
#include <cstdio>
#include <string>

#include "kst/trust.hpp"

namespace kst::test {

inline std::string sequence_digest(std::uint32_t index) {
    char digest[65];
    std::snprintf(digest, sizeof digest, "%056x%08x", 0xabcdefu, index);
    return digest;
}

// Records carry some bulk so that a save takes long enough to be interrupted
// in the middle of writing.
inline TrustRecord expected_record(std::uint32_t index) {
    TrustRecord record;
    record.sha256 = sequence_digest(index);
    record.display_name = "panel " + std::to_string(index) + ".exe";
    record.version = PanelVersionMetadata{"Remote Technologies Inc.",
                                          "RTI Remote Emulator " + std::string(400, 'x'),
                                          "pcemu",
                                          "pcemu.exe",
                                          "RTI Virtual Panel",
                                          std::to_string(index),
                                          std::nullopt};
    record.policy_version = "rti-virtual-panel-v1";
    record.trusted_at_unix_seconds = 1700000000u + index;
    return record;
}

}  // namespace kst::test
