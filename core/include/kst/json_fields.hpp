#pragma once

// One list of a JSON document's fields serves both its writer and its reader,
// so that each key is spelled once and the two directions cannot drift apart.
//
// A document lists its members in a function template that calls
// `visit(key, member)` once per field, in the order they are written:
//
//     template <class Record, class Visit>
//     void record_fields(Record& record, Visit&& visit) {
//         visit("sha256", record.sha256);
//         visit("size_bytes", record.size_bytes);
//     }
//
// `write_fields` turns a record into an ordered object with it; `read_fields`
// fills a record from an object, refusing a missing key or a value of another
// JSON type (reading is strict: see strict_json.hpp). Unknown keys are left to
// the caller, as is any rule on a value beyond its type.
//
// A field of a type of the document's own gets a `field_json` and a
// `read_field` overload in namespace kst, found by argument-dependent lookup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kst/strict_json.hpp"
#include "kst/utf8.hpp"

namespace kst {

inline nlohmann::ordered_json field_json(const std::string& value) { return value; }
inline nlohmann::ordered_json field_json(std::uint64_t value) { return value; }
inline nlohmann::ordered_json field_json(bool value) { return value; }
// An absent text is written as null.
inline nlohmann::ordered_json field_json(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
template <class Item>
nlohmann::ordered_json field_json(const std::vector<Item>& items) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Item& item : items) array.push_back(field_json(item));
    return array;
}

// Each reader leaves `out` unspecified when it answers false.
bool read_field(const nlohmann::json& value, std::string& out);
bool read_field(const nlohmann::json& value, std::uint64_t& out);
bool read_field(const nlohmann::json& value, bool& out);
// Null reads as absent; the member itself may also be missing (see read_fields).
bool read_field(const nlohmann::json& value, std::optional<std::string>& out);
template <class Item>
bool read_field(const nlohmann::json& value, std::vector<Item>& out) {
    if (!value.is_array()) return false;
    out.clear();
    out.reserve(value.size());
    for (const nlohmann::json& element : value) {
        if (!read_field(element, out.emplace_back())) return false;
    }
    return true;
}

namespace json_fields_detail {

template <class T>
inline constexpr bool may_be_missing = false;
template <>
inline constexpr bool may_be_missing<std::optional<std::string>> = true;

}  // namespace json_fields_detail

template <class Record, class ListFields>
nlohmann::ordered_json write_fields(const Record& record, ListFields list_fields) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    list_fields(record,
                [&](std::string_view key, const auto& member) { object[std::string(key)] = field_json(member); });
    return object;
}

// False when `value` is not an object, a required key is missing or a value
// has another type.
template <class Record, class ListFields>
bool read_fields(const nlohmann::json& value, Record& record, ListFields list_fields) {
    if (!value.is_object()) return false;
    bool complete = true;
    list_fields(record, [&](std::string_view key, auto& member) {
        if (!complete) return;
        const nlohmann::json* found = strict_json::member(value, key);
        if (found == nullptr) {
            complete = json_fields_detail::may_be_missing<std::remove_cvref_t<decltype(member)>>;
            return;
        }
        complete = read_field(*found, member);
    });
    return complete;
}

// A copy of `value` whose texts, keys included, are valid UTF-8: bytes that
// are not are repaired as everywhere else in the launcher (each maximal
// subpart becomes U+FFFD), never byte by byte.
template <class Json>
Json repaired_json(const Json& value) {
    if (value.is_string()) return repaired_utf8(value.template get_ref<const std::string&>());
    if (value.is_array()) {
        Json array = Json::array();
        for (const Json& element : value) array.push_back(repaired_json(element));
        return array;
    }
    if (value.is_object()) {
        Json object = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            object[repaired_utf8(it.key())] = repaired_json(it.value());
        return object;
    }
    return value;
}

// The text of a document the launcher writes: `indent` as nlohmann's dump
// (-1 for one line), any text that is not valid UTF-8 repaired first, so
// writing never throws.
template <class Json>
std::string json_text(const Json& value, int indent = -1) {
    return repaired_json(value).dump(indent, ' ', false, Json::error_handler_t::strict);
}

}  // namespace kst
