/*
 * Reads the headers of a PE image held in memory and extracts the version strings from its
 * resources. read_headers comes first, since the section table it returns is what bytes_at_rva
 * needs to turn a load address into file bytes. version_resource uses that mapping twice, once to
 * find the resource tree and once for the data the tree leads to, and the block it returns is the
 * input for parse_version_info. Offsets and lengths come from the image itself, so they are
 * checked against the enclosing range before the bytes are read.
 */
#include "kst/pe.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "kst/utf8.hpp"

namespace kst::pe {
namespace {

using Bytes = std::span<const unsigned char>;

// Every read goes through these: a position and a width are checked against
// the span before a single byte is touched. Positions are 64-bit so that no
// sum of 32-bit fields can wrap around.
bool fits(Bytes bytes, std::uint64_t offset, std::uint64_t length) {
    // Subtracting after the first comparison cannot underflow, whereas offset + length could wrap.
    // With 100 bytes, offset 96 and length 4 pass; offset 97 leaves 3 and fails.
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

// Does no checking: the caller must have established that both bytes exist. Assembling them by
// hand reads little-endian at any alignment on any host, so 4D 5A becomes 0x5A4D.
std::uint16_t u16_at(Bytes bytes, std::uint64_t offset) {
    const auto at = static_cast<std::size_t>(offset);
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t u32_at(Bytes bytes, std::uint64_t offset) {
    const auto at = static_cast<std::size_t>(offset);
    // The casts come before the shifts because a byte promoted to int and shifted by 24 could
    // reach the sign bit.
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

constexpr std::uint64_t e_lfanew_offset = 0x3C;
constexpr std::uint64_t dos_header_size = 0x40;
constexpr std::uint64_t coff_header_size = 20;
constexpr std::uint64_t section_header_size = 40;
constexpr std::uint64_t data_directory_size = 8;

// Offsets inside the optional header, equal for both formats up to Subsystem.
constexpr std::uint64_t optional_size_of_image = 56;
// These offsets agree because the 64-bit image base of PE32+ fills the same 8 bytes as BaseOfData
// and the 32-bit image base of PE32.
constexpr std::uint64_t optional_size_of_headers = 60;
constexpr std::uint64_t optional_subsystem = 68;
// The fixed part ends with NumberOfRvaAndSizes; the data directories follow.
constexpr std::uint64_t pe32_fixed_size = 96;
// Four stack and heap sizes grow from 4 to 8 bytes each, which gives 96 + 16 = 112.
constexpr std::uint64_t pe32_plus_fixed_size = 112;

Result<Headers, HeaderFault> malformed() { return fail(HeaderFault::malformed); }

}  // namespace

// Succeeds only for the expected format. The other known format gets its own fault, so a caller
// can tell a wrong kind of image from a damaged one.
Result<Headers, HeaderFault> read_headers(Bytes image, Format expected) {
    if (!fits(image, 0, dos_header_size) || image[0] != 'M' || image[1] != 'Z') return malformed();
    const std::uint32_t e_lfanew = u32_at(image, e_lfanew_offset);
    if (e_lfanew % 4 != 0 || e_lfanew > max_e_lfanew) return malformed();

    const std::uint64_t signature = e_lfanew;
    // The 4 signature bytes and the 20-byte COFF header are checked together, which covers the
    // reads up to size_of_optional_header.
    if (!fits(image, signature, 4 + coff_header_size)) return malformed();
    if (image[signature] != 'P' || image[signature + 1] != 'E' || image[signature + 2] != 0 ||
        image[signature + 3] != 0) {
        return malformed();
    }

    const std::uint64_t coff = signature + 4;
    Headers headers;
    headers.machine = u16_at(image, coff);
    headers.number_of_sections = u16_at(image, coff + 2);
    const std::uint16_t size_of_optional_header = u16_at(image, coff + 16);

    const std::uint64_t optional = coff + coff_header_size;
    // Just the magic is checked at first, because the size of the fixed part depends on the format
    // it names.
    if (!fits(image, optional, 2)) return malformed();
    const std::uint16_t magic = u16_at(image, optional);
    const std::uint16_t wanted = expected == Format::pe32 ? magic_pe32 : magic_pe32_plus;
    const std::uint16_t other = expected == Format::pe32 ? magic_pe32_plus : magic_pe32;
    if (magic == other) return fail(HeaderFault::other_format);
    if (magic != wanted) return malformed();
    headers.format = expected;

    const std::uint64_t fixed_size = expected == Format::pe32 ? pe32_fixed_size : pe32_plus_fixed_size;
    if (!fits(image, optional, fixed_size)) return malformed();
    headers.size_of_image = u32_at(image, optional + optional_size_of_image);
    headers.size_of_headers = u32_at(image, optional + optional_size_of_headers);
    headers.subsystem = u16_at(image, optional + optional_subsystem);
    // The count is the last field of the fixed part, at offset 92 for PE32 and 108 for PE32+. A
    // count above the maximum is cut down, not refused.
    const std::uint32_t directory_count = std::min(u32_at(image, optional + fixed_size - 4), max_data_directories);

    if (headers.size_of_headers > image.size() || headers.size_of_headers > headers.size_of_image) {
        return malformed();
    }
    if (headers.number_of_sections > max_sections) return malformed();

    const std::uint64_t directories = optional + fixed_size;
    if (!fits(image, directories, directory_count * data_directory_size)) return malformed();
    headers.data_directories.reserve(directory_count);
    for (std::uint32_t i = 0; i < directory_count; ++i) {
        const std::uint64_t entry = directories + i * data_directory_size;
        headers.data_directories.push_back({u32_at(image, entry), u32_at(image, entry + 4)});
    }

    // Sections start where the COFF header says the optional header ends, which need not be right
    // after the last directory read above.
    const std::uint64_t table = optional + size_of_optional_header;
    if (!fits(image, table, headers.number_of_sections * section_header_size)) return malformed();
    headers.sections.reserve(headers.number_of_sections);
    for (std::uint16_t i = 0; i < headers.number_of_sections; ++i) {
        const std::uint64_t entry = table + i * section_header_size;
        // Skips the 8-byte name. The values are virtual size, virtual address, raw size and raw
        // pointer, and must stay in Section's member order.
        headers.sections.push_back({u32_at(image, entry + 8), u32_at(image, entry + 12), u32_at(image, entry + 16),
                                    u32_at(image, entry + 20)});
    }
    return headers;
}

// Take a section at 0x1000 with virtual size 0x300, raw size 0x200 and raw pointer 0x400. Address
// 0x1010 maps to file offset 0x410 with at most 0x1F0 bytes available. Address 0x1250 lies in the
// section but past its raw data, so it has no file bytes and gives nullopt.
std::optional<Bytes> bytes_at_rva(Bytes image, const Headers& headers, std::uint32_t rva, std::uint32_t length) {
    if (rva == 0) return std::nullopt;
    const auto contains = [rva](const Section& section) {
        // Either size may be the larger, so the section extends over both. The sum below is 64-bit
        // so that a section near the top of the address space does not wrap to a small end.
        const std::uint64_t extent = std::max(section.virtual_size, section.size_of_raw_data);
        return rva >= section.virtual_address && rva < std::uint64_t{section.virtual_address} + extent;
    };
    const auto section = std::find_if(headers.sections.begin(), headers.sections.end(), contains);
    if (section == headers.sections.end()) return std::nullopt;

    const std::uint32_t distance = rva - section->virtual_address;
    if (distance >= section->size_of_raw_data) return std::nullopt;
    // The section's entire raw range must lie in the file, even when the requested part alone
    // would fit.
    if (!fits(image, section->pointer_to_raw_data, section->size_of_raw_data)) return std::nullopt;
    const std::uint32_t available = section->size_of_raw_data - distance;
    // The span may be shorter than length, so callers must go by its size and not by what they
    // asked for.
    return image.subspan(std::size_t{section->pointer_to_raw_data} + distance, std::min(available, length));
}

std::optional<Bytes> resource_data(Bytes image, const Headers& headers) {
    // The image may declare fewer directories than this index. An entry with address 0 is turned
    // into nullopt by bytes_at_rva.
    if (headers.data_directories.size() <= resource_directory_index) return std::nullopt;
    const DataDirectory& entry = headers.data_directories[resource_directory_index];
    return bytes_at_rva(image, headers, entry.virtual_address, entry.size);
}

namespace {

// The resource tree: directories of 16 bytes followed by 8-byte entries, all
// offsets relative to the start of the resource data. The walk has a fixed
// depth of three, so a tree that points back into itself cannot make it loop.
constexpr std::uint64_t resource_directory_size = 16;
constexpr std::uint64_t resource_entry_size = 8;
constexpr std::uint64_t resource_data_entry_size = 16;
constexpr std::uint32_t subdirectory_flag = 0x80000000U;

// The high bit of target tells the two kinds of entry apart: 0x80000018 is a subdirectory at
// offset 0x18, and 0x18 is a data entry there.
struct ResourceEntry {
    std::uint32_t name = 0;
    std::uint32_t target = 0;
    bool is_directory() const { return (target & subdirectory_flag) != 0; }
    std::uint32_t offset() const { return target & ~subdirectory_flag; }
};

// The entries of the directory at `offset`; none unless all of them lie in the data.
std::optional<std::vector<ResourceEntry>> directory_entries(Bytes resources, std::uint64_t offset) {
    if (!fits(resources, offset, resource_directory_size)) return std::nullopt;
    // Named and numeric entries are counted separately but stored in one run, so the sum covers
    // both.
    const std::uint64_t count =
        std::uint64_t{u16_at(resources, offset + 12)} + std::uint64_t{u16_at(resources, offset + 14)};
    const std::uint64_t first = offset + resource_directory_size;
    if (!fits(resources, first, count * resource_entry_size)) return std::nullopt;
    std::vector<ResourceEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t entry = first + i * resource_entry_size;
        entries.push_back({u32_at(resources, entry), u32_at(resources, entry + 4)});
    }
    return entries;
}

// The subdirectory offset of the entry with numeric ID `id` (named entries
// have the high bit set in their name field and never match).
std::optional<std::uint32_t> subdirectory_with_id(Bytes resources, std::uint64_t offset, std::uint32_t id) {
    const auto entries = directory_entries(resources, offset);
    if (!entries) return std::nullopt;
    const auto match =
        std::find_if(entries->begin(), entries->end(), [id](const ResourceEntry& entry) { return entry.name == id; });
    // An entry with the right ID that points straight at data is refused, since the caller needs
    // another level below it.
    if (match == entries->end() || !match->is_directory()) return std::nullopt;
    return match->offset();
}

}  // namespace

// Descends by type, then by name, then by language, and takes the first language listed whatever
// it is. A missing or misshapen level gives nullopt.
std::optional<Bytes> version_resource(Bytes image, const Headers& headers) {
    const auto resources = resource_data(image, headers);
    if (!resources) return std::nullopt;
    const auto names = subdirectory_with_id(*resources, 0, resource_type_version);
    if (!names) return std::nullopt;
    const auto languages = subdirectory_with_id(*resources, *names, version_resource_id);
    if (!languages) return std::nullopt;
    const auto entries = directory_entries(*resources, *languages);
    if (!entries || entries->empty() || entries->front().is_directory()) return std::nullopt;

    const std::uint64_t data_entry = entries->front().offset();
    if (!fits(*resources, data_entry, resource_data_entry_size)) return std::nullopt;
    // Unlike the tree's own offsets, the address in a data entry is relative to the loaded image,
    // so it goes through the section table again.
    return bytes_at_rva(image, headers, u32_at(*resources, data_entry), u32_at(*resources, data_entry + 4));
}

namespace {

// VS_VERSIONINFO is a tree of blocks: wLength, wValueLength, wType, a
// NUL-terminated UTF-16 key, padding to 4 bytes, the value, padding, children.
// Alignment is counted from the start of the version resource, which is how
// the structure is laid out when it is loaded on its own.
constexpr std::uint64_t block_header_size = 6;
constexpr std::uint16_t text_value = 1;

// Filled by read_block and meaningful only when that returns BlockRead::block. Then value_start <=
// children_start <= end holds, which lets later code subtract without underflow.
struct Block {
    std::uint64_t end = 0;  // one past the last byte the block's wLength covers
    std::u16string key;
    std::uint64_t value_start = 0;
    std::uint16_t value_length = 0;  // characters for text values, bytes otherwise
    std::uint64_t children_start = 0;
};

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays.
std::uint64_t align4(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

enum class BlockRead { block, padding, broken };

// Reads the block at `offset` inside its parent's range [.., limit). A zero
// length ends the parent's children (padding); any other defect is fatal.
BlockRead read_block(Bytes bytes, std::uint64_t offset, std::uint64_t limit, Block& block) {
    // A tail too short for a header also counts as padding. The limit must not exceed the size of
    // bytes, because the reads below rely on it instead of calling fits.
    if (offset + block_header_size > limit) return BlockRead::padding;
    const std::uint16_t length = u16_at(bytes, offset);
    if (length == 0) return BlockRead::padding;
    // The minimum length guarantees that each block moves the walk forward, and the upper bound
    // keeps a child inside its parent.
    if (length < block_header_size || offset + length > limit) return BlockRead::broken;
    block.end = offset + length;
    block.value_length = u16_at(bytes, offset + 2);
    const std::uint16_t type = u16_at(bytes, offset + 4);

    block.key.clear();
    std::uint64_t position = offset + block_header_size;
    for (;;) {
        if (position + 2 > block.end) return BlockRead::broken;  // key without its terminating NUL
        const char16_t unit = static_cast<char16_t>(u16_at(bytes, position));
        position += 2;
        if (unit == 0) break;
        block.key.push_back(unit);
    }
    // For the root, the 6-byte header and the 32 bytes of "VS_VERSION_INFO" with its NUL end at
    // 38, so the value starts at 40. The clamp matters when the block ends before its padding
    // does.
    block.value_start = std::min(align4(position), block.end);
    // Text lengths count UTF-16 units, hence the doubling. A value length that overruns the block
    // is clamped below, not treated as broken.
    const std::uint64_t value_bytes = type == text_value ? std::uint64_t{block.value_length} * 2 : block.value_length;
    block.children_start = std::min(align4(std::min(block.value_start + value_bytes, block.end)), block.end);
    return BlockRead::block;
}

// Calls `visit` for every child of `parent`; false when one is broken.
template <class Visit>
bool for_each_child(Bytes bytes, const Block& parent, Visit&& visit) {
    // False also results when visit returns false, so a visitor that merely wants to skip a child
    // must return true. The one child object is refilled at each step, so visitors copy what they
    // keep.
    std::uint64_t offset = parent.children_start;
    Block child;
    for (;;) {
        const BlockRead read = read_block(bytes, offset, parent.end, child);
        if (read == BlockRead::padding) return true;
        if (read == BlockRead::broken) return false;
        if (!visit(child)) return false;
        // Alignment can carry the offset past the parent's end, which read_block then reports as
        // padding, ending the walk normally.
        offset = align4(child.end);
    }
}

// Unchecked: the caller limits units to what the block holds, as string_value does.
std::u16string utf16_at(Bytes bytes, std::uint64_t offset, std::uint64_t units) {
    std::u16string text;
    text.reserve(static_cast<std::size_t>(units));
    for (std::uint64_t i = 0; i < units; ++i) text.push_back(static_cast<char16_t>(u16_at(bytes, offset + 2 * i)));
    return text;
}

// Exactly eight hex digits in either case are accepted, four bits each: "040904B0" becomes
// 0x040904B0.
std::optional<std::uint32_t> language_key_from(std::u16string_view key) {
    if (key.size() != 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char16_t c : key) {
        std::uint32_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = static_cast<std::uint32_t>(c - u'0');
        } else if (c >= u'A' && c <= u'F') {
            digit = static_cast<std::uint32_t>(c - u'A' + 10);
        } else if (c >= u'a' && c <= u'f') {
            digit = static_cast<std::uint32_t>(c - u'a' + 10);
        } else {
            return std::nullopt;
        }
        value = (value << 4) | digit;
    }
    return value;
}

// A String's value: wValueLength characters, cut to the end of its block.
std::string string_value(Bytes bytes, const Block& entry) {
    // Half of the remaining bytes, rounded down, is the number of whole units: a declared length
    // of 10 with 13 bytes left gives 6.
    const std::uint64_t available = (entry.end - entry.value_start) / 2;
    const std::uint64_t units = std::min<std::uint64_t>(entry.value_length, available);
    return utf8_from_utf16(utf16_at(bytes, entry.value_start, units));
}

}  // namespace

// An empty vector means the block was readable but held no usable string table; nullopt means it
// was not readable.
std::optional<std::vector<VersionStringTable>> parse_version_info(Bytes block) {
    Block root;
    if (read_block(block, 0, block.size(), root) != BlockRead::block || root.key != u"VS_VERSION_INFO") {
        return std::nullopt;
    }
    std::vector<VersionStringTable> tables;
    const bool readable = for_each_child(block, root, [&](const Block& info) {
        if (info.key != u"StringFileInfo") return true;  // VarFileInfo and anything unknown
        return for_each_child(block, info, [&](const Block& table) {
            const auto language_key = language_key_from(table.key);
            // A table whose key is not a language key is skipped without reading its strings, so
            // defects inside it go unnoticed.
            if (!language_key) return true;
            VersionStringTable parsed{*language_key, {}};
            const bool strings_readable = for_each_child(block, table, [&](const Block& entry) {
                // Strings keep their order in the block, and repeated keys are all kept.
                parsed.strings.emplace_back(utf8_from_utf16(entry.key), string_value(block, entry));
                return true;
            });
            // Passing false outward stops the enclosing walks as well.
            if (!strings_readable) return false;
            tables.push_back(std::move(parsed));
            return true;
        });
    });
    // One broken block among those walked discards even the tables already collected, so callers
    // never get a partial list.
    if (!readable) return std::nullopt;
    return tables;
}

// The reverse of language_key_from, in upper case. Digits are filled from the right and leading
// zeros stay, so 0x409 becomes "00000409".
std::string language_key_text(std::uint32_t language_key) {
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text(8, '0');
    for (int i = 7; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = digits[language_key & 0xF];
        language_key >>= 4;
    }
    return text;
}

}  // namespace kst::pe
