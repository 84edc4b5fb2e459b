// kst-peinfo FILE...: prints, as one JSON line per file, what the panel reader
// sees in it: the header facts, every StringTable of its version resource with
// the strings exactly as decoded, and the identity policy's verdict. Support
// staff use it to explain a refusal; tests use it to hold the reader against
// other readers on real files. It never executes or modifies a file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "kst/file_util.hpp"
#include "kst/inspection.hpp"
#include "kst/json_fields.hpp"
#include "kst/pe.hpp"
#include "kst/sha256.hpp"

namespace {

using Json = nlohmann::ordered_json;

std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Reads a regular file (following links: this is a look at any file, not at
// launcher state) up to one byte past the largest accepted panel.
std::optional<std::string> read_candidate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    const kst::UniqueFd file(fd);
    struct stat status {};
    if (!kst::status_of(file.get(), status) || !S_ISREG(status.st_mode)) return std::nullopt;
    std::string bytes;
    if (!kst::read_up_to(file.get(), kst::panel_read_limit, bytes)) return std::nullopt;
    return bytes;
}

Json verdict(const kst::Result<kst::PanelInspection, kst::InspectionError>& result) {
    if (result) {
        return Json{{"code", "panel_accepted"}, {"message", kst::msg::panel_accepted}};
    }
    return Json{{"code", result.error().code_text()}, {"message", result.error().message()}};
}

Json header_facts(const kst::pe::Headers& headers) {
    const bool wide = headers.format == kst::pe::Format::pe32_plus;
    return Json{{"format", wide ? "pe32_plus" : "pe32"},
                {"magic", hex16(wide ? kst::pe::magic_pe32_plus : kst::pe::magic_pe32)},
                {"machine", hex16(headers.machine)},
                {"subsystem", headers.subsystem},
                {"number_of_sections", headers.number_of_sections}};
}

Json string_tables(const std::vector<kst::VersionStringTable>& tables) {
    Json list = Json::array();
    for (const auto& table : tables) {
        Json strings = Json::array();
        for (const auto& [key, value] : table.strings) strings.push_back(Json{{"key", key}, {"value", value}});
        list.push_back(Json{{"language_key", kst::pe::language_key_text(table.language_key)}, {"strings", strings}});
    }
    return list;
}

Json describe(const std::string& path) {
    Json report;
    report["file"] = path;
    const auto content = read_candidate(path);
    if (!content) {
        report["error"] = "unreadable";
        return report;
    }
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(content->data()),
                                               content->size());
    report["size_bytes"] = bytes.size();
    report["sha256"] = kst::sha256_hex(bytes);

    // Either format: the policy's own order (PE32+ first) decides nothing here.
    auto headers = kst::pe::read_headers(bytes, kst::pe::Format::pe32_plus);
    if (!headers && headers.error() == kst::pe::HeaderFault::other_format) {
        headers = kst::pe::read_headers(bytes, kst::pe::Format::pe32);
    }
    report["headers"] = headers ? header_facts(*headers) : Json(nullptr);
    std::optional<std::span<const unsigned char>> resource;
    if (headers) resource = kst::pe::version_resource(bytes, *headers);
    report["version_resource"] = resource.has_value();
    const auto tables = resource ? kst::pe::parse_version_info(*resource) : std::nullopt;
    report["string_tables"] = tables ? string_tables(*tables) : Json(nullptr);

    report["image_verdict"] = verdict(kst::inspect_accepted_bytes(kst::display_name_of(path), bytes));
    report["verdict"] = verdict(kst::inspect_panel(path));
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: kst-peinfo FILE...\n"
                     "Prints one JSON line per file: header facts, version string tables, and the\n"
                     "identity verdict on the image alone (image_verdict) and on the file (verdict).\n";
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            const Json report = describe(argv[i]);
            if (report.contains("error")) status = 1;
            std::cout << kst::json_text(report) << '\n';
        } catch (const std::exception&) {
            std::cout << kst::json_text(Json{{"file", argv[i]}, {"error", "unreadable"}}) << '\n';
            status = 1;
        }
    }
    return status;
}
