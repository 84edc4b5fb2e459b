/*
 * Reads a panel file once, hashes it while reading, and inspects exactly the bytes that were
 * hashed. read_and_inspect_panel is the main path: cheap checks on name, type and size come first,
 * then the open and the read, with the file's identity compared before and after, and only then
 * the parsing of the image. inspect_panel drops the bytes afterwards, and inspect_accepted_bytes
 * starts from bytes already in memory. The JSON functions at the end write an inspection out and
 * read it back, refusing input of the wrong shape.
 */
#include "kst/inspection.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>

#include "kst/file_util.hpp"
#include "kst/sha256.hpp"
#include "kst/strict_json.hpp"
#include "kst/utf8.hpp"

namespace kst {
namespace {

constexpr std::string_view windows_gui = "windows_gui";
constexpr std::string_view fallback_display_name = "panel.exe";
// The expected strings must stay in lower case, and this one without a comma, because the image's
// text is lowered and its company name stripped of commas before the comparison.
constexpr std::string_view rti_company_name = "remote technologies inc.";
constexpr std::string_view rti_file_description = "rti remote emulator";
constexpr std::string_view rti_internal_name = "pcemu";
constexpr std::string_view rti_original_filename = "pcemu.exe";

// Large enough that system-call overhead vanishes, small enough that a chunk
// is still in the CPU cache when it is hashed right after being read.
constexpr std::size_t read_chunk_size = 256 * 1024;

InspectionError error(InspectionErrorCode code, std::string_view message) { return InspectionError(code, message); }

// Independent of the locale; bytes outside A to Z, including those of multi-byte characters, stay
// unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    return lowered;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_expected) {
    // Comparing the lengths first avoids a lowered copy for texts that cannot match. Lowering does
    // not change the length.
    return text.size() == lower_expected.size() && ascii_lowercase(text) == lower_expected;
}

// The last component of a path as the platform's own bytes, with the meaning
// of a name that ends a path: trailing separators and "." components do not
// count, and a path ending in ".." (or a root alone) has no name.
std::optional<std::string> last_component(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::optional<std::string> last;
    std::size_t start = 0;
    // The end position itself is allowed so that an empty last component is handled like the
    // others. Since start moves past each separator, or past the end, the loop stops.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view component(text.data() + start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        last = std::string(component);
    }
    // Tested only after the walk, because ".." matters just in last place: "a/../b" still has the
    // name "b". An empty path or a lone "/" leaves last unset.
    if (last && *last == "..") return std::nullopt;
    return last;
}

// The identity checks on an image in memory: PE headers, machine, subsystem,
// version resource and the publisher strings, in the policy's order.
Result<PanelVersionMetadata, InspectionError> check_image(std::span<const unsigned char> bytes) {
    // An image that reads as PE32+ is refused whatever its machine field says. Trying this format
    // first gives such an image the unsupported_machine error; read as PE32 it would look
    // malformed.
    const auto wide = pe::read_headers(bytes, pe::Format::pe32_plus);
    if (wide) return fail(error(InspectionErrorCode::unsupported_machine, msg::unsupported_machine));
    // Any fault but other_format ends the check, so the PE32 attempt is made only for an image
    // that may be of that format.
    if (wide.error() != pe::HeaderFault::other_format) {
        return fail(error(InspectionErrorCode::malformed_pe, msg::malformed_pe));
    }
    const auto headers = pe::read_headers(bytes, pe::Format::pe32);
    if (!headers) return fail(error(InspectionErrorCode::malformed_pe, msg::malformed_pe));
    if (headers->machine != pe::machine_i386) {
        return fail(error(InspectionErrorCode::unsupported_machine, msg::unsupported_machine));
    }
    if (headers->subsystem != pe::subsystem_windows_gui) {
        return fail(error(InspectionErrorCode::unsupported_subsystem, msg::unsupported_subsystem));
    }
    // Built once because a missing resource and one that cannot be parsed are reported alike.
    const auto missing = error(InspectionErrorCode::missing_version_info, msg::missing_version_info);
    const auto resource = pe::version_resource(bytes, *headers);
    if (!resource) return fail(missing);
    const auto tables = pe::parse_version_info(*resource);
    if (!tables) return fail(missing);
    return accepted_version_metadata(*tables);
}

// Does no checking of its own. The architecture and subsystem are constants here because
// check_image refuses any other value, so it must have succeeded first.
PanelInspection accepted_inspection(std::string_view display_name, std::uint64_t size, std::string digest,
                                    PanelVersionMetadata version) {
    PanelInspection inspection;
    inspection.display_name = std::string(display_name);
    inspection.size_bytes = size;
    inspection.sha256 = std::move(digest);
    inspection.architecture = PanelArchitecture::i386;
    inspection.subsystem = std::string(windows_gui);
    inspection.version = std::move(version);
    inspection.policy_version = std::string(identity_policy_name);
    return inspection;
}

// One StringTable as the policy reads it: lower-cased keys, cleaned values.
// When a table repeats a key (also in another letter case) the first one counts.
std::map<std::string, std::string> table_lookup(const VersionStringTable& table) {
    std::map<std::string, std::string> lookup;
    // emplace does not overwrite, so of "CompanyName" and a later "COMPANYNAME", which share one
    // lowered key, the first value stays.
    for (const auto& [key, value] : table.strings) lookup.emplace(ascii_lowercase(key), clean_value(value));
    return lookup;
}

// An absent key gives an empty string. That never equals an expected text, so is_rti_identity
// refuses the table.
std::string required(const std::map<std::string, std::string>& lookup, const std::string& key) {
    const auto found = lookup.find(key);
    return found == lookup.end() ? std::string() : found->second;
}

// Absent and empty are treated alike, so a present value always has at least one character.
std::optional<std::string> optional(const std::map<std::string, std::string>& lookup, const std::string& key) {
    const auto found = lookup.find(key);
    if (found == lookup.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// All four strings must match in full; a longer text that merely contains the expected one does
// not.
bool is_rti_identity(const PanelVersionMetadata& version) {
    std::string company = ascii_lowercase(version.company_name);
    std::erase(company, ',');
    return company == rti_company_name && equals_ignoring_ascii_case(version.file_description, rti_file_description) &&
           equals_ignoring_ascii_case(version.internal_name, rti_internal_name) &&
           equals_ignoring_ascii_case(version.original_filename, rti_original_filename);
}

// A panel buffer is up to 256 MiB; faulting it in 4 KiB pages costs more than
// hashing it. Asking for transparent huge pages on its 2 MiB-aligned interior
// is only a hint: where they are not offered nothing changes.
void advise_huge_pages(unsigned char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge_page = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounds the start up and the end down so that only whole huge pages inside the buffer are
    // named. With a start at 3 MiB and a size of 10 MiB, this gives 4 MiB to 12 MiB.
    const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (start + size) & ~(huge_page - 1);
    // A small buffer can hold no aligned huge page: 512 KiB starting at 3 MiB gives a begin of 4
    // MiB and an end of 2 MiB. The test also keeps the unsigned subtraction from wrapping.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// Reads a whole file into a buffer reserved at `expected` bytes, hashing each
// chunk while it is still in cache. Bytes past `expected` (the file grew) are
// counted up to the read limit but not kept: the identity check refuses them.
struct ReadOutcome {
    PanelBytes bytes;
    // Counts every byte read, including those that were not kept, so it is larger than the size of
    // bytes when the file grew.
    std::uint64_t count = 0;
    // Covers the kept bytes only. It describes the whole file when count equals the expected size,
    // which the caller checks.
    std::string digest;
};

// Returns nullopt when a read fails. A file that is shorter or longer than expected is not an
// error here; the caller sees it in count.
std::optional<ReadOutcome> read_whole_file(int fd, std::uint64_t expected) {
    ReadOutcome outcome;
    try {
        // Reserving everything up front keeps the buffer in place, so target stays valid and
        // nothing is copied. The caller has already held expected within the allowed panel sizes.
        outcome.bytes.reserve(static_cast<std::size_t>(expected));
    } catch (const std::bad_alloc&) {
        // There is no sensible way to go on without memory for the panel.
        std::abort();
    }
    // Has to come before the loop first writes to the memory, because pages already faulted in
    // would not be affected at that moment.
    advise_huge_pages(outcome.bytes.data(), outcome.bytes.capacity());
    Sha256 hash;
    // Takes the bytes past the expected end. Its contents are overwritten by each such read and
    // are neither kept nor hashed.
    std::array<unsigned char, 65536> overflow{};
    while (outcome.count < panel_read_limit) {
        unsigned char* target = nullptr;
        std::size_t wanted = 0;
        // The number of real bytes before this round. It is the point to return to when the read
        // brings less than was asked for.
        const std::size_t kept = outcome.bytes.size();
        if (kept < expected) {
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk_size, expected - kept));
            outcome.bytes.resize(kept + wanted);  // within the reserved capacity: no reallocation
            target = outcome.bytes.data() + kept;
        } else {
            // Reached even when the file has the expected size: one more read is needed to tell
            // the end of the file from growth. The limit stops a file that keeps growing from
            // holding the loop for ever.
            wanted = static_cast<std::size_t>(std::min<std::uint64_t>(overflow.size(), panel_read_limit - outcome.count));
            target = overflow.data();
        }
        const ssize_t count = ::read(fd, target, wanted);
        if (count < 0 && errno == EINTR) {
            // Takes back the growth made for this attempt. Otherwise the next round would count
            // bytes that were never read as kept.
            if (kept < expected) outcome.bytes.resize(kept);
            continue;
        }
        if (count < 0) return std::nullopt;
        const auto got = static_cast<std::size_t>(count);
        if (kept < expected) {
            // Cuts the buffer to what arrived: 262144 bytes asked for and 1000 received leave kept
            // + 1000. At the end of the file got is 0 and the size returns to kept, so this has to
            // happen before the break below.
            outcome.bytes.resize(kept + got);
            hash.update(std::span<const unsigned char>(target, got));
        }
        if (got == 0) break;
        outcome.count += got;
        // Called after the chunk is stored and counted, so an observer sees a total that includes
        // it.
        detail::notify_read(fd, outcome.count);
    }
    outcome.digest = hash.hex_digest();
    return outcome;
}

}  // namespace

std::string clean_value(std::string_view text) {
    // The explicit length keeps the leading NUL in the set; without it the view would stop at that
    // NUL and nothing would be trimmed. A text made up of these characters alone becomes empty.
    constexpr std::string_view trimmed("\0 \t\r\n", 5);
    const auto first = text.find_first_not_of(trimmed);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(trimmed);
    return std::string(text.substr(first, last - first + 1));
}

Result<void, InspectionError> validate_extension(const std::filesystem::path& path) {
    const auto refused = error(InspectionErrorCode::invalid_extension, msg::invalid_extension);
    const auto name = last_component(path);
    if (!name) return fail(refused);
    const auto dot = name->rfind('.');
    // "panel" has no dot and ".exe" has it in first place, so neither has an extension. For
    // "panel.tar.exe" the last dot decides.
    if (dot == std::string::npos || dot == 0) return fail(refused);
    if (!equals_ignoring_ascii_case(std::string_view(*name).substr(dot + 1), "exe")) return fail(refused);
    return {};
}

Result<void, InspectionError> validate_size(std::uint64_t size) {
    if (size < smallest_panel_size || size > largest_panel_size) {
        return fail(error(InspectionErrorCode::invalid_size, msg::invalid_size));
    }
    return {};
}

std::string display_name_of(const std::filesystem::path& path) {
    const auto name = last_component(path);
    // The repaired name is for display and JSON, which need UTF-8; opening the file uses the
    // original path.
    return name ? repaired_utf8(*name) : std::string(fallback_display_name);
}

Result<InspectedPanel, InspectionError> read_and_inspect_panel(const std::filesystem::path& path) {
    // Looks at the name alone, so a wrong extension is refused without touching the file system.
    if (auto extension = validate_extension(path); !extension) return fail(extension.error());

    struct stat first {};
    if (!status_no_follow(path, first)) {
        return fail(error(InspectionErrorCode::read_failed, msg::read_not_inspected));
    }
    // The look above does not follow links, so a link to a valid panel is refused here as the
    // wrong file type.
    if (!S_ISREG(first.st_mode)) return fail(error(InspectionErrorCode::invalid_file_type, msg::invalid_file_type));
    // Bounds the size before it decides how much memory read_whole_file reserves.
    if (auto size = validate_size(static_cast<std::uint64_t>(first.st_size)); !size) return fail(size.error());
    const FileIdentity identity = FileIdentity::of(first);
    const auto expected = static_cast<std::uint64_t>(first.st_size);

    // O_NONBLOCK keeps a FIFO swapped in after the first look from blocking
    // the open; the identity check below then refuses it.
    int raw_fd = -1;
    do {
        raw_fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (raw_fd < 0 && errno == EINTR);
    if (raw_fd < 0) return fail(error(InspectionErrorCode::read_failed, msg::read_not_opened));
    const UniqueFd file(raw_fd);

    struct stat opened {};
    if (!status_of(file.get(), opened)) return fail(error(InspectionErrorCode::read_failed, msg::read_metadata));
    // The name may lead to another file by now. Comparing through the descriptor proves that the
    // file about to be read is the one whose type and size were checked.
    if (FileIdentity::of(opened) != identity) {
        return fail(error(InspectionErrorCode::source_changed, msg::changed_before));
    }

    auto read = read_whole_file(file.get(), expected);
    if (!read) return fail(error(InspectionErrorCode::read_failed, msg::read_incomplete));
    // Checked before the identity, so a file that grew past the largest size is reported as
    // invalid_size, and one that changed within the bounds as source_changed.
    if (auto size = validate_size(read->count); !size) return fail(size.error());

    struct stat after {};
    if (!status_of(file.get(), after)) {
        return fail(error(InspectionErrorCode::read_failed, msg::read_metadata_verify));
    }
    // The identity shows a write that changed size or time, and the count shows reads that did not
    // match the first size. Passing both is what lets the digest stand for the file as first seen.
    if (FileIdentity::of(after) != identity || read->count != expected) {
        return fail(error(InspectionErrorCode::source_changed, msg::changed_during));
    }

    const std::string display_name = display_name_of(path);
    // Parsing comes after the change checks, so a half-written file is reported as changed and not
    // as malformed.
    auto version = check_image(read->bytes);
    if (!version) return fail(version.error());
    // The digest and version are moved out of their holders, so read->digest must not be used
    // after this; the bytes are moved separately below.
    PanelInspection inspection =
        accepted_inspection(display_name, read->count, std::move(read->digest), std::move(*version));
    return InspectedPanel{std::move(inspection), std::move(read->bytes)};
}

// Swapping with an empty buffer gives the memory back at once, while clear() would keep the
// capacity. The inspection in the panel stays usable.
void release_bytes(InspectedPanel& panel) { PanelBytes().swap(panel.bytes); }

Result<PanelInspection, InspectionError> inspect_panel(const std::filesystem::path& path) {
    auto inspected = read_and_inspect_panel(path);
    if (!inspected) return fail(inspected.error());
    // The explicit move is needed because a member of a local is not moved automatically on
    // return. The panel's bytes are freed when the function ends.
    return std::move(inspected->inspection);
}

// Applies the image checks alone: neither the extension nor the size limits are tested here. The
// hash is computed after acceptance, so refused bytes cost no hashing.
Result<PanelInspection, InspectionError> inspect_accepted_bytes(std::string_view display_name,
                                                                 std::span<const unsigned char> bytes) {
    auto version = check_image(bytes);
    if (!version) return fail(version.error());
    return accepted_inspection(display_name, bytes.size(), sha256_hex(bytes), std::move(*version));
}

Result<PanelVersionMetadata, InspectionError> accepted_version_metadata(const std::vector<VersionStringTable>& tables) {
    // Ascending language key, which is ascending order of the eight-digit label.
    std::vector<const VersionStringTable*> ordered;
    ordered.reserve(tables.size());
    for (const auto& table : tables) ordered.push_back(&table);
    std::stable_sort(ordered.begin(), ordered.end(), [](const VersionStringTable* a, const VersionStringTable* b) {
        return a->language_key < b->language_key;
    });

    // The first table that matches in full supplies all the values, the optional ones included;
    // nothing is filled in from another table. With no tables, the loop is skipped and
    // identity_mismatch is returned.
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
    return fail(error(InspectionErrorCode::identity_mismatch, msg::identity_mismatch));
}

std::string_view architecture_text(PanelArchitecture architecture) {
    switch (architecture) {
        case PanelArchitecture::i386:
            return "i386";
    }
    return "i386";
}

nlohmann::ordered_json to_json(const PanelVersionMetadata& version) {
    // An absent value is written as null, so the key is present either way.
    const auto nullable = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    // An ordered_json object keeps the order of insertion, so moving these assignments changes the
    // written text.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["company_name"] = version.company_name;
    object["file_description"] = version.file_description;
    object["internal_name"] = version.internal_name;
    object["original_filename"] = version.original_filename;
    object["product_name"] = nullable(version.product_name);
    object["product_version"] = nullable(version.product_version);
    object["file_version"] = nullable(version.file_version);
    return object;
}

nlohmann::ordered_json to_json(const PanelInspection& inspection) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["display_name"] = inspection.display_name;
    object["size_bytes"] = inspection.size_bytes;
    object["sha256"] = inspection.sha256;
    object["architecture"] = architecture_text(inspection.architecture);
    object["subsystem"] = inspection.subsystem;
    object["version"] = to_json(inspection.version);
    object["policy_version"] = inspection.policy_version;
    return object;
}

// Checks the shape and not the publisher: the required texts must be non-empty, but they are not
// compared with the expected identity.
std::optional<PanelVersionMetadata> version_metadata_from_json(const nlohmann::json& value) {
    using namespace strict_json;
    if (!value.is_object()) return std::nullopt;
    PanelVersionMetadata version;
    // Pairs each key with the address of its field, so one loop applies the same rule to the four
    // required texts.
    for (auto [key, field] : {std::pair{"company_name", &version.company_name},
                              std::pair{"file_description", &version.file_description},
                              std::pair{"internal_name", &version.internal_name},
                              std::pair{"original_filename", &version.original_filename}}) {
        auto text = string_member(value, key);
        if (!text || text->empty()) return std::nullopt;
        *field = std::move(*text);
    }
    for (auto [key, field] : {std::pair{"product_name", &version.product_name},
                              std::pair{"product_version", &version.product_version},
                              std::pair{"file_version", &version.file_version}}) {
        // The result has two levels: an empty outer one means the member was not acceptable and
        // refuses the object, while an empty inner one is a valid null and is stored as absent.
        auto text = nullable_string_member(value, key);
        if (!text) return std::nullopt;
        *field = std::move(*text);
    }
    return version;
}

// Gives either a complete inspection or nullopt, never a partly filled one. Subsystem and
// policy_version may be any string, so a caller that needs certain values has to compare them.
std::optional<PanelInspection> inspection_from_json(const nlohmann::json& value) {
    using namespace strict_json;
    if (!value.is_object()) return std::nullopt;
    auto display_name = string_member(value, "display_name");
    auto size_bytes = u64_member(value, "size_bytes");
    auto sha256 = string_member(value, "sha256");
    auto architecture = string_member(value, "architecture");
    auto subsystem = string_member(value, "subsystem");
    const auto* version_object = object_member(value, "version");
    auto policy_version = string_member(value, "policy_version");
    // The order matters: each value is tested for presence before it is dereferenced, as with
    // sha256 before valid_sha256. An upper-case digest or an architecture other than "i386"
    // refuses the whole object.
    if (!display_name || !size_bytes || !sha256 || !valid_sha256(*sha256) || !architecture ||
        *architecture != architecture_text(PanelArchitecture::i386) || !subsystem || !version_object ||
        !policy_version) {
        return std::nullopt;
    }
    auto version = version_metadata_from_json(*version_object);
    if (!version) return std::nullopt;
    PanelInspection inspection;
    inspection.display_name = std::move(*display_name);
    inspection.size_bytes = *size_bytes;
    inspection.sha256 = std::move(*sha256);
    inspection.architecture = PanelArchitecture::i386;
    inspection.subsystem = std::move(*subsystem);
    inspection.version = std::move(*version);
    inspection.policy_version = std::move(*policy_version);
    return inspection;
}

}  // namespace kst
