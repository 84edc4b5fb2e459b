#include "kst/json_fields.hpp"

namespace kst {

bool read_field(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// Exact, as everywhere the launcher reads numbers: a non-negative integer
// that fits 64 bits, never 1.0 or 1e3.
bool read_field(const nlohmann::json& value, std::uint64_t& out) {
    if (!value.is_number_unsigned()) return false;
    out = value.get<std::uint64_t>();
    return true;
}

bool read_field(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

bool read_field(const nlohmann::json& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

}  // namespace kst
