#pragma once

// A bounded reader of PE/COFF images and their VS_VERSIONINFO resources.
// It works on the file layout held in memory (never a mapped image), checks
// every offset and length against the bytes it was given, and allocates only
// in proportion to what it returns. Nothing here executes or trusts the image.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kst/result.hpp"

namespace kst {

// One StringTable of a version resource: its language key (language ID in the
// high 16 bits, code page in the low 16) and its String entries in file order.
struct VersionStringTable {
    std::uint32_t language_key = 0;
    std::vector<std::pair<std::string, std::string>> strings;  // key, value (UTF-8)

    friend bool operator==(const VersionStringTable&, const VersionStringTable&) = default;
};

namespace pe {

inline constexpr std::uint32_t max_e_lfanew = 0x1000000;
inline constexpr std::uint16_t max_sections = 96;
inline constexpr std::uint32_t max_data_directories = 16;
inline constexpr std::uint16_t magic_pe32 = 0x10B;
inline constexpr std::uint16_t magic_pe32_plus = 0x20B;
inline constexpr std::uint16_t machine_i386 = 0x014C;
inline constexpr std::uint16_t subsystem_windows_gui = 2;
inline constexpr std::uint32_t resource_directory_index = 2;
inline constexpr std::uint32_t resource_type_version = 16;
inline constexpr std::uint32_t version_resource_id = 1;

enum class Format { pe32, pe32_plus };

enum class HeaderFault {
    malformed,     // any rule of the header layout is broken
    other_format,  // everything up to the optional-header magic is sound, but the magic is the other format's
};

struct DataDirectory {
    std::uint32_t virtual_address = 0;
    std::uint32_t size = 0;
};

struct Section {
    std::uint32_t virtual_size = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t size_of_raw_data = 0;
    std::uint32_t pointer_to_raw_data = 0;
};

struct Headers {
    Format format = Format::pe32;
    std::uint16_t machine = 0;
    std::uint16_t subsystem = 0;
    std::uint16_t number_of_sections = 0;
    std::uint32_t size_of_headers = 0;
    std::uint32_t size_of_image = 0;
    std::vector<DataDirectory> data_directories;  // NumberOfRvaAndSizes, counting at most 16
    std::vector<Section> sections;
};

// Validates the DOS stub, PE signature, COFF header, optional header, data
// directories and section table as an image of the expected format.
Result<Headers, HeaderFault> read_headers(std::span<const unsigned char> image, Format expected);

// The file bytes behind an RVA: from the section that contains it to the end
// of that section's raw data, cut to `length`. None for a zero RVA, an RVA in
// no section or past the section's raw data, or raw data outside the file.
std::optional<std::span<const unsigned char>> bytes_at_rva(std::span<const unsigned char> image, const Headers& headers,
                                                           std::uint32_t rva, std::uint32_t length);

// The resource data named by data directory entry 2; none when the directory
// has fewer than three entries or the entry does not translate into the file.
std::optional<std::span<const unsigned char>> resource_data(std::span<const unsigned char> image,
                                                            const Headers& headers);

// The version resource: type 16, name ID 1, the first entry of its language
// directory. None for any defect of the resource tree on that path.
std::optional<std::span<const unsigned char>> version_resource(std::span<const unsigned char> image,
                                                               const Headers& headers);

// Every StringTable of the StringFileInfo blocks of a VS_VERSIONINFO block.
// None when the block structure is not readable. Tables whose key is not
// eight hexadecimal digits are skipped.
std::optional<std::vector<VersionStringTable>> parse_version_info(std::span<const unsigned char> block);

// The language key as eight upper-case hexadecimal digits ("040904B0").
std::string language_key_text(std::uint32_t language_key);

}  // namespace pe
}  // namespace kst
