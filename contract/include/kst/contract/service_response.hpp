#pragma once

// The one JSON line every service run prints, as both sides of the process
// boundary know it: the service writes it, the desktop application reads it.

#include <optional>
#include <string>
#include <string_view>

namespace kst::contract {

inline constexpr std::string_view response_schema = "harlune.kestrune.v1";

// The envelope's members, in the order the service writes them.
namespace envelope_key {
inline constexpr std::string_view schema = "schema";
inline constexpr std::string_view command = "command";
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view code = "code";
inline constexpr std::string_view message = "message";
// The command's own findings, the service's alone to shape.
inline constexpr std::string_view data = "data";
}  // namespace envelope_key

// The envelope of a response; the command's data is the service's own.
struct ServiceResponse {
    std::string schema;
    std::string command;
    bool ok = false;
    std::string code;
    std::string message;

    friend bool operator==(const ServiceResponse&, const ServiceResponse&) = default;
};

// What a run printed: one JSON object (duplicate keys refused in every object,
// nothing after it) with "schema", "command", "ok", "code" and "message" of the
// right types. Any such object is taken as it stands, whatever its schema or
// command; "data" and unknown members are ignored. None for anything else.
std::optional<ServiceResponse> decode_service_response(std::string_view printed);

}  // namespace kst::contract
