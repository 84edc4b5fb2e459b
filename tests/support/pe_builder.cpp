/*
 * Assembles a small PE image in memory, with one resource section that carries version
 * information, and writes it to disk. The version block is built from the inside out, because a
 * block's length field covers its children. build_pe fills a zeroed header area by offset, builds
 * the resources in a separate string and appends them once their sizes are recorded. Callers can
 * patch the finished bytes with put_u16 and put_u32 before handing them to write_panel.
 */
#include "pe_builder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace kst::test {
namespace {

// Counts from the start of this string. That still holds after nesting, because block places each
// child at a multiple of four.
void pad4(std::string& bytes) {
    while (bytes.size() % 4 != 0) bytes.push_back('\0');
}

void append_u16(std::string& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
}

void append_u32(std::string& bytes, std::uint32_t value) {
    append_u16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
    append_u16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// Adds no terminator; callers append the zero unit where the format needs one.
std::string utf16le(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) append_u16(bytes, static_cast<std::uint16_t>(unit));
    return bytes;
}

// One VS_VERSIONINFO-style block; every block and child starts 4-aligned.
std::string block(std::u16string_view key, const std::string& value, std::uint16_t value_length, std::uint16_t type,
                  const std::vector<std::string>& children) {
    // Room for three 16-bit fields (length, value length, type), filled in at the end when the
    // length is known.
    std::string out(6, '\0');
    out += utf16le(key);
    append_u16(out, 0);
    pad4(out);
    out += value;
    for (const auto& child : children) {
        pad4(out);
        out += child;
    }
    // The length covers the header, key, value, children and the padding between them, but not
    // padding that a parent adds after the block. It must fit in 16 bits.
    put_u16(out, 0, static_cast<std::uint16_t>(out.size()));
    put_u16(out, 2, value_length);
    put_u16(out, 4, type);
    return out;
}

std::string string_entry(const std::u16string& key, const std::u16string& value) {
    std::string text = utf16le(value);
    append_u16(text, 0);
    return block(key, text, static_cast<std::uint16_t>(value.size() + 1), 1, {});
}

// Thirteen 32-bit fields make the 52 bytes that version_info_block states as the value length.
std::string fixed_file_info() {
    std::string info;
    append_u32(info, 0xFEEF04BD);  // signature
    append_u32(info, 0x00010000);  // structure version
    for (int i = 0; i < 11; ++i) append_u32(info, 0);
    return info;
}

std::size_t align_up(std::size_t value, std::size_t alignment) {
    // Integer division drops the remainder: 0x201 at 0x200 gives 0x400 / 0x200 * 0x200 = 0x400,
    // while exact multiples and zero stay as they are.
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

// Decodes UTF-8 without validating it: a stray continuation byte becomes a unit of its own value.
std::u16string u16(std::string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        char32_t code = lead;
        std::size_t length = 1;
        if (lead >= 0xF0) {
            code = lead & 0x07U;
            length = 4;
        } else if (lead >= 0xE0) {
            code = lead & 0x0FU;
            length = 3;
        } else if (lead >= 0xC0) {
            code = lead & 0x1FU;
            length = 2;
        }
        // The second bound stops a sequence cut off by the end of the text from reading past it;
        // the bits gathered so far are used.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
        }
        i += length;
        // Codes above the 16-bit range need a surrogate pair: 0x1F600 leaves 0xF600, which splits
        // into 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

VersionStrings rti_strings() {
    return {{u"CompanyName", u"Remote Technologies Inc."},
            {u"FileDescription", u"RTI Remote Emulator"},
            {u"FileVersion", u"1.2.3.4"},
            {u"InternalName", u"pcemu"},
            {u"OriginalFilename", u"pcemu.exe"},
            {u"ProductName", u"RTI Virtual Panel"},
            {u"ProductVersion", u"1.2.3"}};
}

std::string version_info_block(const std::vector<VersionTable>& tables) {
    std::vector<std::string> table_blocks;
    for (const auto& table : tables) {
        std::vector<std::string> strings;
        for (const auto& [key, value] : table.strings) strings.push_back(string_entry(key, value));
        table_blocks.push_back(block(u16(table.key), "", 0, 1, strings));
    }
    // Two 16-bit words, hence the value length of 4. They are the same whatever keys the tables
    // have.
    std::string translation;
    append_u16(translation, 0x0409);
    append_u16(translation, 1200);
    const std::string var = block(u"Translation", translation, 4, 0, {});
    return block(u"VS_VERSION_INFO", fixed_file_info(), 52, 0,
                 {block(u"StringFileInfo", "", 0, 1, table_blocks), block(u"VarFileInfo", "", 0, 1, {var})});
}

std::string build_pe(const PeLayout& layout) {
    using namespace pe_layout;
    // Header fields that are not set below stay zero. The image is exactly resource_section bytes
    // long until the resources are appended, which puts them at the offset the section header
    // states.
    std::string image(resource_section, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put_u32(image, 0x3C, e_lfanew);
    image.replace(e_lfanew, 4, std::string("PE\0\0", 4));

    const std::size_t fixed_size = layout.pe32_plus ? 112 : 96;
    // Sixteen data directories of eight bytes follow the fixed part: 96 + 128 = 224 bytes for
    // PE32, 112 + 128 = 240 for PE32+.
    const std::size_t optional_size = fixed_size + 16 * 8;
    put_u16(image, machine, layout.machine);
    put_u16(image, number_of_sections, 1);
    put_u16(image, size_of_optional_header, static_cast<std::uint16_t>(optional_size));
    put_u16(image, coff + 18, 0x0102);  // executable image, 32-bit words
    put_u16(image, magic, layout.pe32_plus ? 0x20B : 0x10B);
    put_u32(image, optional + 32, 0x1000);  // section alignment
    put_u32(image, optional + 36, 0x200);   // file alignment
    put_u32(image, size_of_headers, static_cast<std::uint32_t>(resource_section));
    put_u16(image, subsystem, layout.subsystem);
    // The count of data directories is the last fixed field, so it is found from the end of that
    // part in both formats.
    put_u32(image, optional + fixed_size - 4, 16);

    // The resource section: type directory -> name directory -> language
    // directory -> data entry -> the version block.
    std::string resources(version_block, '\0');
    // Writes a directory with a single numbered entry: the entry count at offset 14, then the id
    // and the target. Targets are offsets within the resource section.
    const auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
        put_u16(resources, at + 14, 1);
        put_u32(resources, at + 16, id);
        put_u32(resources, at + 20, target);
    };
    // The top bit marks the target as another directory; the language entry leaves it clear and so
    // points to data.
    directory(type_directory, layout.resource_type, 0x80000000U | name_directory);
    directory(name_directory, layout.resource_name_id, 0x80000000U | language_directory);
    directory(language_directory, 0x0409, data_entry);
    // A raw version is stored as given and the tables are then ignored, which allows malformed
    // blocks.
    const std::string version = layout.raw_version ? *layout.raw_version : version_info_block(layout.tables);
    resources += version;
    // Unlike the directory targets, a data entry holds an address relative to the image base, so
    // the section's address is added.
    put_u32(resources, data_entry, resource_rva + version_block);
    put_u32(resources, data_entry + 4, static_cast<std::uint32_t>(version.size()));

    const std::size_t raw_size = align_up(resources.size(), 0x200);
    // The section header follows the optional header directly, so it lies 16 bytes further on in a
    // PE32+ image.
    const std::size_t section = optional + optional_size;
    image.replace(section, 8, std::string(".rsrc\0\0\0", 8));
    put_u32(image, section + 8, static_cast<std::uint32_t>(resources.size()));
    put_u32(image, section + 12, resource_rva);
    put_u32(image, section + 16, static_cast<std::uint32_t>(raw_size));
    put_u32(image, section + 20, static_cast<std::uint32_t>(resource_section));
    put_u32(image, section + 36, 0x40000040U);  // initialised, readable data
    put_u32(image, size_of_image, static_cast<std::uint32_t>(resource_rva + align_up(resources.size(), 0x1000)));
    // Without this entry the section is still present, but the header's data directory does not
    // lead to it.
    if (layout.with_resources) {
        const std::size_t entry = optional + fixed_size + 2 * 8;
        put_u32(image, entry, resource_rva);
        put_u32(image, entry + 4, static_cast<std::uint32_t>(resources.size()));
    }

    // The padding comes after the unpadded size has been stored in the headers; earlier, size()
    // would have counted it.
    resources.resize(raw_size, '\0');
    image += resources;
    // A smaller file_size leaves the image whole; extra zeros lie after the section's raw data.
    if (image.size() < layout.file_size) image.resize(layout.file_size, '\0');
    return image;
}

void put_u16(std::string& bytes, std::size_t offset, std::uint16_t value) {
    // at() throws for an offset outside the string, so a patch can never lengthen the image.
    bytes.at(offset) = static_cast<char>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    put_u16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    put_u16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t get_u32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The step through unsigned char keeps a byte such as 0xFF from being sign-extended over
        // the higher bits.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
    }
    return value;
}

// A size beyond the bytes extends the file; a smaller one, such as zero, does not shorten it.
void write_panel(const std::filesystem::path& path, const std::string& bytes, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        // write may store less than asked, hence the loop; a count of zero is an error too, as it
        // would repeat for ever.
        if (count <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        written += static_cast<std::size_t>(count);
    }
    // The added range reads as zeros without being written, so a large size costs little time.
    if (size > bytes.size() && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot extend " + path.string());
    }
    ::close(fd);
}

}  // namespace kst::test
