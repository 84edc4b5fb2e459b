// kst-redact: passes text through the diagnostic privacy filter, so that a log
// can be cleaned before it is sent to support.
//
//   kst-redact [--home PATH] < text > redacted
//   kst-redact --jsonl < cases.jsonl > outputs.jsonl
//
// In --jsonl mode every input line is one object {"input": "...", "home": "..." or
// null} and every output line is {"output": "..."}, in the same order.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "kst/diagnostics.hpp"
#include "kst/json_fields.hpp"
#include "kst/strict_json.hpp"

namespace {

constexpr std::string_view usage =
    "usage: kst-redact [--home PATH] < text\n"
    "       kst-redact --jsonl < cases.jsonl\n"
    "Writes the text with home and profile paths, hardware and network addresses\n"
    "and executable names removed. The filter keeps the first 32768 bytes of input\n"
    "and at most 16384 characters of output.\n"
    "  --home PATH  the home directory to remove as plain text\n"
    "  --jsonl      read {\"input\": ..., \"home\": ... or null} objects, one per line,\n"
    "               and write one {\"output\": ...} line for each\n";

int redact_plain(std::optional<std::string> home) {
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (text.size() > kst::redaction_input_byte_limit) {
        std::cerr << "kst-redact: the input is longer than " << kst::redaction_input_byte_limit
                  << " bytes; only its beginning was kept\n";
    }
    std::cout << kst::redact_diagnostic_text(text, home);
    return std::cout.flush() ? 0 : 1;
}

int redact_lines() {
    std::string line;
    for (std::size_t number = 1; std::getline(std::cin, line); ++number) {
        const auto document = kst::strict_json::parse(line);
        const auto input =
            document && document->is_object() ? kst::strict_json::string_member(*document, "input") : std::nullopt;
        const auto home = document && document->is_object()
                              ? kst::strict_json::nullable_string_member(*document, "home")
                              : std::nullopt;
        if (!input || !home) {
            std::cerr << "kst-redact: line " << number
                      << " is not an object with a text \"input\" and a text or null \"home\"\n";
            return 2;
        }
        const std::string output = kst::redact_diagnostic_text(*input, *home);
        // The filter's output is always valid UTF-8, so dumping cannot throw.
        std::cout << "{\"output\": " << kst::json_text(nlohmann::json(output)) << "}\n";
    }
    return std::cout.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> home;
    bool jsonl = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else if (argument == "--jsonl") {
            jsonl = true;
        } else if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        } else {
            std::cerr << usage;
            return 2;
        }
    }
    if (jsonl && home) {
        std::cerr << "kst-redact: --home does not apply to --jsonl, whose lines carry their own home\n";
        return 2;
    }
    return jsonl ? redact_lines() : redact_plain(home);
}
