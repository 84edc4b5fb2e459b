/*
 * Builds the argument vectors for service runs, with the command first, then its operand, then its
 * options. The vectors own their strings, so the views passed in need only live through the call.
 * Descriptors are written as decimal text; nothing here opens them or checks their range.
 */
#include "kst/contract/service_request.hpp"

namespace kst::contract {

ServiceArguments inspect_request(std::string_view path) { return {std::string(command::inspect), std::string(path)}; }

ServiceArguments doctor_request() { return {std::string(command::doctor)}; }

namespace {

// Appends the option and its value as two separate elements, or nothing when no descriptor is
// given: 7 adds "--progress-fd", "7". Zero counts as given, since presence is tested and not the
// number.
void add_progress(ServiceArguments& arguments, std::optional<int> progress_fd) {
    if (!progress_fd) return;
    arguments.emplace_back(option::progress_fd);
    arguments.push_back(std::to_string(*progress_fd));
}

}  // namespace

ServiceArguments prepare_request(std::string_view path, std::optional<std::string_view> trust,
                                 std::optional<int> progress_fd) {
    ServiceArguments arguments{std::string(command::prepare), std::string(path)};
    // An empty digest that is present still adds the option with an empty value; only an absent
    // one leaves it out.
    if (trust) {
        arguments.emplace_back(option::trust);
        arguments.emplace_back(*trust);
    }
    add_progress(arguments, progress_fd);
    return arguments;
}

ServiceArguments setup_request(std::optional<int> progress_fd) {
    ServiceArguments arguments{std::string(command::setup)};
    add_progress(arguments, progress_fd);
    return arguments;
}

ServiceArguments launch_request(std::string_view path, std::optional<int> ready_fd, bool allow_internet, bool warm) {
    // The wait option is unconditional, so no caller can ask for an unsupervised launch. With
    // descriptor 5 and internet allowed the result is launch, path, "--wait", "--ready-fd", "5",
    // "--allow-internet".
    ServiceArguments arguments{std::string(command::launch), std::string(path), std::string(option::wait)};
    if (ready_fd) {
        arguments.emplace_back(option::ready_fd);
        arguments.push_back(std::to_string(*ready_fd));
    }
    if (allow_internet) arguments.emplace_back(option::allow_internet);
    if (warm) arguments.emplace_back(option::warm);
    return arguments;
}

ServiceArguments version_request() { return {std::string(command::version)}; }

ServiceArguments paste_text_request() { return {std::string(command::session), std::string(option::paste_text)}; }

ServiceArguments copy_text_request() { return {std::string(command::session), std::string(option::copy_text)}; }

ServiceArguments forget_request(std::string_view sha256) { return {std::string(command::forget), std::string(sha256)}; }

ServiceArguments session_request(bool close) {
    ServiceArguments arguments{std::string(command::session)};
    if (close) arguments.emplace_back(option::close);
    return arguments;
}

}  // namespace kst::contract
