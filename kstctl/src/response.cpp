#include "kst/ctl/response.hpp"

#include <iostream>
#include <mutex>

#include "kst/json_fields.hpp"

namespace kst::ctl {
namespace {

std::uint8_t exit_status_for(LauncherErrorCode code) {
    switch (code) {
        case LauncherErrorCode::invalid_runtime_manifest:
        case LauncherErrorCode::runtime_integrity_failed:
        case LauncherErrorCode::unsupported_host_architecture:
        case LauncherErrorCode::unsafe_prefix:
            return exit_status::integrity;
        default:
            return exit_status::state;
    }
}

std::string text_or(std::string_view text, std::string_view fallback) {
    return std::string(text.empty() ? fallback : text);
}

}  // namespace

CliFailure CliFailure::make(std::string_view code, std::string_view message, std::uint8_t status) {
    return CliFailure{std::string(code), std::string(message), nullptr, status};
}

CliFailure CliFailure::with_data(CliFailure failure, Data data) {
    failure.data = std::move(data);
    return failure;
}

CliFailure CliFailure::from(const InspectionError& error) {
    return CliFailure{text_or(error.code_text(), "inspection_failed"), error.message(), nullptr, exit_status::panel};
}

CliFailure CliFailure::from(const LauncherError& error) {
    return CliFailure{text_or(error.code_text(), "launcher_failed"), error.message(), nullptr,
                      exit_status_for(error.code())};
}

CliFailure CliFailure::from(const StageError& error) {
    if (const auto* inspection = error.inspection()) return from(*inspection);
    return from(*error.launcher());
}

Response Response::success(std::string_view command, std::string_view code, std::string_view message, Data data) {
    return Response{std::string(command), true, std::string(code), std::string(message), std::move(data)};
}

Response Response::failure(std::string_view command, const CliFailure& failure) {
    return Response{std::string(command), false, failure.code, failure.message, failure.data};
}

std::string Response::to_json() const {
    // The envelope keeps its fixed key order; data objects are sorted maps.
    nlohmann::ordered_json envelope;
    envelope["schema"] = response_schema;
    envelope["command"] = command;
    envelope["ok"] = ok;
    envelope["code"] = code;
    envelope["message"] = message;
    envelope["data"] = data;
    // Invalid UTF-8 (a display name is already made valid, but nothing else may
    // turn a run into a crash) is repaired rather than thrown.
    return json_text(envelope);
}

void print_response(const Response& response, std::ostream& out) {
    std::string line = response.to_json();
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    out.clear();  // a closed or full output changes nothing about the outcome
}

void print_response(const Response& response) {
    static std::mutex stdout_lock;
    const std::lock_guard guard(stdout_lock);
    print_response(response, std::cout);
}

}  // namespace kst::ctl
