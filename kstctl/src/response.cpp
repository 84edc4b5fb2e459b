#include "kst/ctl/response.hpp"

#include <iostream>
#include <mutex>

#include "kst/json_fields.hpp"

namespace kst::ctl {
namespace {

// The core's codes are codes of the service as well, by the same text; a
// value the core cannot name (it has none such) is answered with `fallback`.
ServiceCode service_code_of(std::string_view core_code_text, ServiceCode fallback) {
    return contract::service_code_from_text(core_code_text).value_or(fallback);
}

CliFailure failure_of(ServiceCode code, std::string_view message) {
    return CliFailure{std::string(contract::code_text(code)), std::string(message), nullptr,
                      contract::exit_status_of(code)};
}

}  // namespace

CliFailure CliFailure::make(const Sentence& sentence) { return failure_of(sentence.code, sentence.text); }

CliFailure CliFailure::with_data(CliFailure failure, Data data) {
    failure.data = std::move(data);
    return failure;
}

CliFailure CliFailure::from(const InspectionError& error) {
    return failure_of(service_code_of(error.code_text(), ServiceCode::inspection_failed), error.message());
}

CliFailure CliFailure::from(const LauncherError& error) {
    return failure_of(service_code_of(error.code_text(), ServiceCode::launcher_failed), error.message());
}

CliFailure CliFailure::from(const StageError& error) {
    if (const auto* inspection = error.inspection()) return from(*inspection);
    return from(*error.launcher());
}

Response Response::success(std::string_view command, const Sentence& outcome, Data data) {
    return Response{std::string(command), true, std::string(contract::code_text(outcome.code)),
                    std::string(outcome.text), std::move(data)};
}

Response Response::failure(std::string_view command, const CliFailure& failure) {
    return Response{std::string(command), false, failure.code, failure.message, failure.data};
}

std::string Response::to_json() const {
    // The envelope keeps its fixed key order; data objects are sorted maps.
    namespace key = contract::envelope_key;
    nlohmann::ordered_json envelope;
    envelope[key::schema] = response_schema;
    envelope[key::command] = command;
    envelope[key::ok] = ok;
    envelope[key::code] = code;
    envelope[key::message] = message;
    envelope[key::data] = data;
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
