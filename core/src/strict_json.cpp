#include "kst/strict_json.hpp"

#include <set>
#include <vector>

namespace kst::strict_json {
namespace {

struct Refused {};

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text, std::size_t max_depth) {
    // One set of seen keys per open object; arrays push an empty marker so the
    // stack depth is the nesting depth.
    std::vector<std::set<std::string>> open;
    auto guard = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) -> bool {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                if (static_cast<std::size_t>(depth) >= max_depth) throw Refused{};
                open.emplace_back();
                break;
            case Event::object_end:
            case Event::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case Event::key:
                if (open.empty() || !open.back().insert(parsed.get<std::string>()).second) throw Refused{};
                break;
            case Event::value:
                break;
        }
        return true;
    };
    try {
        nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), guard, true, false);
        return document;
    } catch (...) {
        // Syntax errors, invalid UTF-8 and our own refusals all mean "not valid".
        return std::nullopt;
    }
}

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::uint64_t> u64_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

std::optional<bool> bool_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

const nlohmann::json* object_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_object() ? value : nullptr;
}

const nlohmann::json* array_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    return value != nullptr && value->is_array() ? value : nullptr;
}

std::optional<std::optional<std::string>> nullable_string_member(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return std::nullopt;
    return std::optional<std::string>(value->get<std::string>());
}

}  // namespace kst::strict_json
