#pragma once

// Strict JSON reading for files the launcher trusts its decisions to:
// duplicate keys are refused in every object, nesting is bounded, nothing but
// white space may follow the document. Unknown keys are the caller's to ignore.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kst::strict_json {

inline constexpr std::size_t default_max_depth = 64;

// The parsed document, or none for any syntax error, duplicate key, nesting
// deeper than `max_depth`, invalid UTF-8 or trailing content.
std::optional<nlohmann::json> parse(std::string_view text, std::size_t max_depth = default_max_depth);

// Typed member access: none when the key is missing or the JSON type differs.
// Numbers are exact: an integer member must be written as a non-negative
// integer that fits 64 bits (not 1.0, not 1e3, not -1).
const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key);
std::optional<std::uint64_t> u64_member(const nlohmann::json& object, std::string_view key);
std::optional<bool> bool_member(const nlohmann::json& object, std::string_view key);
const nlohmann::json* object_member(const nlohmann::json& object, std::string_view key);
const nlohmann::json* array_member(const nlohmann::json& object, std::string_view key);

// An optional text member: absent or null gives an empty optional inside a
// present result; any other non-string type gives none (a shape error).
std::optional<std::optional<std::string>> nullable_string_member(const nlohmann::json& object, std::string_view key);

}  // namespace kst::strict_json
