#include "kst/strict_json.hpp"

#include <vector>

namespace kst::strict_json {
namespace {

using Json = nlohmann::json;

// Builds the document from the reader's events, refusing a key that is
// already present in its object and nesting beyond the bound. Working on
// events avoids a second, per-object set of keys: the object itself is the
// set, so large files are read in one pass without extra copies.
class StrictDocumentBuilder {
public:
    explicit StrictDocumentBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

    Json& document() { return document_; }

    bool null() { return place(nullptr) != nullptr; }
    bool boolean(bool value) { return place(value) != nullptr; }
    bool number_integer(Json::number_integer_t value) { return place(value) != nullptr; }
    bool number_unsigned(Json::number_unsigned_t value) { return place(value) != nullptr; }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return place(value) != nullptr; }
    bool string(Json::string_t& value) { return place(std::move(value)) != nullptr; }
    bool binary(Json::binary_t&) { return false; }  // never produced by JSON text

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        auto& object = open_.back()->get_ref<Json::object_t&>();
        const auto [slot, inserted] = object.try_emplace(std::move(name));
        if (!inserted) return false;  // duplicate key
        member_ = &slot->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Puts a value where the document expects the next one and returns it.
    // Only the innermost open container ever grows, so pointers to the
    // containers that enclose it stay valid.
    Json* place(Json value) {
        if (open_.empty()) {
            document_ = std::move(value);
            return &document_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            auto& array = container.get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool open(Json::value_t type) {
        if (open_.size() >= max_depth_) return false;
        Json* container = place(Json(type));
        open_.push_back(container);
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    std::size_t max_depth_;
    Json document_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
};

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text, std::size_t max_depth) {
    StrictDocumentBuilder builder(max_depth);
    try {
        // Strict: nothing but white space may follow the document.
        if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true)) {
            return std::nullopt;
        }
    } catch (...) {
        // Only allocation failure can get here; the text is not accepted.
        return std::nullopt;
    }
    return std::move(builder.document());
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
