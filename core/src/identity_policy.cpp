/*
 * Decides whether bytes in memory are an acceptable panel image and describes the accepted one.
 * accept_image runs the header, subsystem, version resource and publisher checks in a fixed order
 * and stops at the first refusal, so that order decides which error a caller sees. The result
 * combines what the image says with the name, size and digest supplied from outside it. A
 * process-wide flag, off at the start, widens the accepted machines to x86-64. The extension and
 * size checks stand apart and must be called separately.
 */
#include "kst/identity_policy.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include "kst/path.hpp"
#include "kst/sha256.hpp"
#include "kst/utf8.hpp"

namespace kst {
namespace {

constexpr std::uint16_t machine_x86_64 = 0x8664;
constexpr std::string_view windows_gui = "windows_gui";

// Read on each header check, so turning it on affects images checked afterwards.
std::atomic<bool> x64_test_panels_accepted{false};
constexpr std::string_view fallback_display_name = "panel.exe";
// The expected strings must be written in lower case, since only the image's text is lowered
// before comparing. This one must also have no comma, because commas are removed from the image's
// company name.
constexpr std::string_view rti_company_name = "remote technologies inc.";
constexpr std::string_view rti_file_description = "rti remote emulator";
constexpr std::string_view rti_internal_name = "pcemu";
constexpr std::string_view rti_original_filename = "pcemu.exe";

// Changes A to Z only, whatever the locale, and leaves the bytes of multi-byte UTF-8 characters as
// they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return lowered;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_expected) {
    return text.size() == lower_expected.size() && ascii_lowercase(text) == lower_expected;
}

struct CheckedImage {
    PanelArchitecture architecture = PanelArchitecture::i386;
    PanelVersionMetadata version;
};

// The image's headers as the policy accepts them: PE32 for 32-bit Intel, or
// PE32+ for x86-64 where the test twin is accepted.
Result<std::pair<pe::Headers, PanelArchitecture>, InspectionError> accepted_headers(
    std::span<const unsigned char> bytes) {
    const auto refused_machine = InspectionError(msg::unsupported_machine);
    // The wide format is tried first so that a readable PE32+ image is reported as an unsupported
    // machine and not as malformed.
    const auto wide = pe::read_headers(bytes, pe::Format::pe32_plus);
    if (wide) {
        if (!accepts_x64_test_panels() || wide->machine != machine_x86_64) return fail(refused_machine);
        return std::pair{*wide, PanelArchitecture::x86_64};
    }
    // Only other_format leads on to the PE32 attempt; any other fault already means the image is
    // malformed.
    if (wide.error() != pe::HeaderFault::other_format) {
        return fail(InspectionError(msg::malformed_pe));
    }
    const auto headers = pe::read_headers(bytes, pe::Format::pe32);
    if (!headers) return fail(InspectionError(msg::malformed_pe));
    if (headers->machine != pe::machine_i386) return fail(refused_machine);
    return std::pair{*headers, PanelArchitecture::i386};
}

// The identity checks on an image in memory: PE headers, machine, subsystem,
// version resource and the publisher strings, in the policy's order.
Result<CheckedImage, InspectionError> check_image(std::span<const unsigned char> bytes) {
    const auto accepted = accepted_headers(bytes);
    if (!accepted) return fail(accepted.error());
    const auto& [headers, architecture] = *accepted;
    if (headers.subsystem != pe::subsystem_windows_gui) {
        return fail(InspectionError(msg::unsupported_subsystem));
    }
    // An absent resource and an unreadable one give the same error. Strings that parse but do not
    // match give identity_mismatch instead.
    const auto missing = InspectionError(msg::missing_version_info);
    const auto resource = pe::version_resource(bytes, headers);
    if (!resource) return fail(missing);
    const auto tables = pe::parse_version_info(*resource);
    if (!tables) return fail(missing);
    auto version = accepted_version_metadata(*tables);
    if (!version) return fail(version.error());
    return CheckedImage{architecture, std::move(*version)};
}

// Copies and moves values into place without checking them, so it must be called after check_image
// has succeeded.
PanelInspection accepted_inspection(std::string_view display_name, std::uint64_t size, std::string digest,
                                    CheckedImage image) {
    PanelInspection inspection;
    inspection.display_name = std::string(display_name);
    inspection.size_bytes = size;
    inspection.sha256 = std::move(digest);
    inspection.architecture = image.architecture;
    inspection.subsystem = std::string(windows_gui);
    inspection.version = std::move(image.version);
    inspection.policy_version = std::string(identity_policy_name);
    return inspection;
}

// One StringTable as the policy reads it: lower-cased keys, cleaned values.
// When a table repeats a key (also in another letter case) the first one counts.
std::map<std::string, std::string> table_lookup(const VersionStringTable& table) {
    std::map<std::string, std::string> lookup;
    // emplace leaves an existing key alone, which is what makes the first entry win; assigning
    // through the index operator would let the last one win.
    for (const auto& [key, value] : table.strings) lookup.emplace(ascii_lowercase(key), clean_value(value));
    return lookup;
}

// A missing key becomes an empty string, which cannot equal any of the expected strings, so the
// table is refused without a separate test.
std::string required(const std::map<std::string, std::string>& lookup, const std::string& key) {
    const auto found = lookup.find(key);
    return found == lookup.end() ? std::string() : found->second;
}

// A value that is empty after cleaning counts as absent.
std::optional<std::string> optional(const std::map<std::string, std::string>& lookup, const std::string& key) {
    const auto found = lookup.find(key);
    if (found == lookup.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

bool is_rti_identity(const PanelVersionMetadata& version) {
    std::string company = ascii_lowercase(version.company_name);
    // Lets the company name match with or without a comma before "inc.". The other three strings
    // get no such allowance, only the letter case is ignored.
    std::erase(company, ',');
    return company == rti_company_name && equals_ignoring_ascii_case(version.file_description, rti_file_description) &&
           equals_ignoring_ascii_case(version.internal_name, rti_internal_name) &&
           equals_ignoring_ascii_case(version.original_filename, rti_original_filename);
}

}  // namespace

void accept_x64_test_panels() { x64_test_panels_accepted.store(true); }

bool accepts_x64_test_panels() { return x64_test_panels_accepted.load(); }

std::string clean_value(std::string_view text) {
    // The length 5 is needed because the set starts with a NUL: without it the view would end
    // there and be empty. Characters inside the text are kept, so NUL, "a b", space becomes "a b".
    constexpr std::string_view trimmed("\0 \t\r\n", 5);
    const auto first = text.find_first_not_of(trimmed);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(trimmed);
    return std::string(text.substr(first, last - first + 1));
}

Result<void, InspectionError> validate_extension(const std::filesystem::path& path) {
    const auto refused = InspectionError(msg::invalid_extension);
    const auto name = last_component(path);
    if (!name) return fail(refused);
    const auto dot = name->rfind('.');
    // A dot in first place does not start an extension, so ".exe" is refused, while "panel.v2.EXE"
    // passes because the last dot counts. A name such as "panel." has an empty extension and fails
    // the comparison below.
    if (dot == std::string::npos || dot == 0) return fail(refused);
    if (!equals_ignoring_ascii_case(std::string_view(*name).substr(dot + 1), "exe")) return fail(refused);
    return {};
}

Result<void, InspectionError> validate_size(std::uint64_t size) {
    // Both bounds are themselves allowed sizes.
    if (size < smallest_panel_size || size > largest_panel_size) {
        return fail(InspectionError(msg::invalid_size));
    }
    return {};
}

std::string display_name_of(const std::filesystem::path& path) {
    const auto name = last_component(path);
    // File names are arbitrary bytes, so the name is repaired to UTF-8 before it is shown or
    // stored.
    return name ? repaired_utf8(*name) : std::string(fallback_display_name);
}

// The digest is taken as given and not compared with bytes, so the caller must pass the one that
// belongs to them. This spares a second hash when it is already known.
Result<PanelInspection, InspectionError> accept_image(std::string_view display_name, std::string digest,
                                                      std::span<const unsigned char> bytes) {
    auto image = check_image(bytes);
    if (!image) return fail(image.error());
    return accepted_inspection(display_name, bytes.size(), std::move(digest), std::move(*image));
}

Result<PanelInspection, InspectionError> inspect_accepted_bytes(std::string_view display_name,
                                                                std::span<const unsigned char> bytes) {
    return accept_image(display_name, sha256_hex(bytes), bytes);
}

// Returns the values of the first table that carries the whole publisher identity. Values from
// different tables are not combined: a company name in one and a file name in another do not add
// up to a match.
Result<PanelVersionMetadata, InspectionError> accepted_version_metadata(const std::vector<VersionStringTable>& tables) {
    // Ascending language key, which is ascending order of the eight-digit label.
    std::vector<const VersionStringTable*> ordered;
    ordered.reserve(tables.size());
    // The pointers refer into tables, so sorting copies no strings and leaves the caller's order
    // alone. Tables with equal keys keep their order because the sort is stable.
    for (const auto& table : tables) ordered.push_back(&table);
    std::stable_sort(ordered.begin(), ordered.end(), [](const VersionStringTable* a, const VersionStringTable* b) {
        return a->language_key < b->language_key;
    });

    for (const VersionStringTable* table : ordered) {
        const auto lookup = table_lookup(*table);
        PanelVersionMetadata version;
        version.company_name = required(lookup, "companyname");
        version.file_description = required(lookup, "filedescription");
        version.internal_name = required(lookup, "internalname");
        version.original_filename = required(lookup, "originalfilename");
        version.product_name = optional(lookup, "productname");
        version.product_version = optional(lookup, "productversion");
        version.file_version = optional(lookup, "fileversion");
        if (is_rti_identity(version)) return version;
    }
    // Also reached when there are no tables at all.
    return fail(InspectionError(msg::identity_mismatch));
}

}  // namespace kst
