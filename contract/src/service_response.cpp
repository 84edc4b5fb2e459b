/*
 * Turns the service's printed line into the envelope struct, all or nothing: the strict parser's
 * document is checked member by member, and one failed lookup yields no response.
 */
#include "kst/contract/service_response.hpp"

#include "kst/strict_json.hpp"

namespace kst::contract {

std::optional<ServiceResponse> decode_service_response(std::string_view printed) {
    const auto document = strict_json::parse(printed);
    if (!document || !document->is_object()) return std::nullopt;
    auto schema = strict_json::string_member(*document, envelope_key::schema);
    auto command = strict_json::string_member(*document, envelope_key::command);
    auto ok = strict_json::bool_member(*document, envelope_key::ok);
    auto code = strict_json::string_member(*document, envelope_key::code);
    auto message = strict_json::string_member(*document, envelope_key::message);
    // Tests whether each member was found, not its value: an "ok" of false passes and is returned
    // as a valid failure answer.
    if (!schema || !command || !ok || !code || !message) return std::nullopt;
    return ServiceResponse{std::move(*schema), std::move(*command), *ok, std::move(*code), std::move(*message)};
}

}  // namespace kst::contract
