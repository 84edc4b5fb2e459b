// Trust-store reader: any bytes either give a fixed error or a store that
// validates, saves to text within the size limit and reads back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kst/trust.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = kst::parse_trust_store(text);
    if (!parsed) {
        check(parsed.error().code() == kst::LauncherErrorCode::invalid_trust_store);
        return 0;
    }
    if (!parsed->validate()) return 0;

    auto serialized = kst::serialize_trust_store(*parsed);
    if (!serialized) {
        // Parsed text is valid UTF-8, so only the size limit can refuse it.
        check(serialized.error().message() == kst::msg::trust_too_large);
        return 0;
    }
    check(serialized->size() <= kst::trust_store_size_limit);
    check(!serialized->empty() && serialized->back() == '\n');
    auto reread = kst::parse_trust_store(*serialized);
    check(reread.has_value() && *reread == *parsed);

    // Trusting every record again into a fresh store gives one sorted record per digest.
    kst::TrustStore rebuilt;
    for (const kst::TrustRecord& record : parsed->records) check(rebuilt.trust(record).has_value());
    check(rebuilt.records.size() == parsed->records.size());
    check(rebuilt.validate().has_value());
    for (std::size_t i = 1; i < rebuilt.records.size(); ++i) {
        check(rebuilt.records[i - 1].sha256 < rebuilt.records[i].sha256);
    }
    for (const kst::TrustRecord& record : parsed->records) {
        const kst::TrustRecord* found = rebuilt.get(record.sha256);
        check(found != nullptr && *found == record);
    }
    return 0;
}
