#pragma once

// Builds minimal PE images with a chosen version resource, so that a test of
// one inspection rule is a few lines: start from the valid panel and change
// the one thing the rule is about.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kst::test {

using VersionStrings = std::vector<std::pair<std::u16string, std::u16string>>;

// UTF-8 text as UTF-16 (enough for test data: no validation).
std::u16string u16(std::string_view text);

// The seven strings of RTI's identity, as in the committed valid panel.
VersionStrings rti_strings();

struct VersionTable {
    std::string key = "040904B0";  // written as the block key, character for character
    VersionStrings strings = rti_strings();
};

// A complete VS_VERSIONINFO block: fixed file info, StringFileInfo with the
// given tables, VarFileInfo with one translation.
std::string version_info_block(const std::vector<VersionTable>& tables);

struct PeLayout {
    bool pe32_plus = false;
    std::uint16_t machine = 0x014C;
    std::uint16_t subsystem = 2;
    bool with_resources = true;  // false: data directory entry 2 stays zero
    std::uint32_t resource_type = 16;
    std::uint32_t resource_name_id = 1;
    std::vector<VersionTable> tables = {VersionTable{}};
    std::optional<std::string> raw_version;  // replaces version_info_block(tables)
    std::size_t file_size = 69632;           // zero padding after the image up to this size
};

// The image's bytes, at least `file_size` long.
std::string build_pe(const PeLayout& layout = {});

// Where build_pe puts things, for tests that break exactly one field.
namespace pe_layout {
inline constexpr std::size_t e_lfanew = 0x80;
inline constexpr std::size_t coff = e_lfanew + 4;
inline constexpr std::size_t machine = coff;
inline constexpr std::size_t number_of_sections = coff + 2;
inline constexpr std::size_t size_of_optional_header = coff + 16;
inline constexpr std::size_t optional = coff + 20;
inline constexpr std::size_t magic = optional;
inline constexpr std::size_t size_of_image = optional + 56;
inline constexpr std::size_t size_of_headers = optional + 60;
inline constexpr std::size_t subsystem = optional + 68;
inline constexpr std::size_t pe32_number_of_rva_and_sizes = optional + 92;
inline constexpr std::size_t pe32_resource_directory = optional + 96 + 2 * 8;
inline constexpr std::size_t pe32_section_table = optional + 224;
inline constexpr std::size_t resource_section = 0x200;  // file offset of the .rsrc raw data
inline constexpr std::uint32_t resource_rva = 0x1000;   // its virtual address
// Inside the resource section: the three directories and the data entry.
inline constexpr std::size_t type_directory = 0;
inline constexpr std::size_t name_directory = 0x18;
inline constexpr std::size_t language_directory = 0x30;
inline constexpr std::size_t data_entry = 0x48;
inline constexpr std::size_t version_block = 0x58;
}  // namespace pe_layout

void put_u16(std::string& bytes, std::size_t offset, std::uint16_t value);
void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t get_u32(const std::string& bytes, std::size_t offset);

// Writes the bytes to a file and, when `size` is larger, extends it sparsely.
void write_panel(const std::filesystem::path& path, const std::string& bytes, std::uint64_t size = 0);

}  // namespace kst::test
