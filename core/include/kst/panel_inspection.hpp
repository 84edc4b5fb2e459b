#pragma once

// What inspection says about a panel: the accepted identity, and the exact
// bytes it was judged on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kst {

inline constexpr std::string_view identity_policy_name = "rti-virtual-panel-v1";
inline constexpr std::uint64_t smallest_panel_size = 65536;
inline constexpr std::uint64_t largest_panel_size = 268435456;
inline constexpr std::uint64_t panel_read_limit = largest_panel_size + 1;

// Panels are 32-bit Intel programs. x86_64 is only ever the architecture of
// the 64-bit twin of a test panel, which only a test build accepts
// (accept_x64_test_panels).
enum class PanelArchitecture { i386, x86_64 };

struct PanelVersionMetadata {
    std::string company_name;
    std::string file_description;
    std::string internal_name;
    std::string original_filename;
    std::optional<std::string> product_name;
    std::optional<std::string> product_version;
    std::optional<std::string> file_version;

    friend bool operator==(const PanelVersionMetadata&, const PanelVersionMetadata&) = default;
};

struct PanelInspection {
    std::string display_name;
    std::uint64_t size_bytes = 0;
    std::string sha256;
    PanelArchitecture architecture = PanelArchitecture::i386;
    std::string subsystem = "windows_gui";
    PanelVersionMetadata version;
    std::string policy_version{identity_policy_name};

    friend bool operator==(const PanelInspection&, const PanelInspection&) = default;
};

// A panel's bytes, allocated once at the size the file had when it was opened
// and left uninitialised: read() fills them right away, and zero-filling up to
// 256 MiB first would cost one more pass over all of its memory. (A vector
// with a non-initialising allocator does the same in optimised code, but
// constructs each byte through a function call in unoptimised builds.)
class PanelBytes {
public:
    PanelBytes() = default;
    explicit PanelBytes(std::size_t capacity)
        : storage_(std::make_unique_for_overwrite<unsigned char[]>(capacity)), capacity_(capacity) {}

    unsigned char* data() noexcept { return storage_.get(); }
    const unsigned char* data() const noexcept { return storage_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    const unsigned char* begin() const noexcept { return storage_.get(); }
    const unsigned char* end() const noexcept { return storage_.get() + size_; }
    operator std::span<const unsigned char>() const noexcept { return {storage_.get(), size_}; }

    // How many of the first bytes hold file content; never beyond the capacity.
    void set_size(std::size_t size) noexcept { size_ = std::min(size, capacity_); }

private:
    std::unique_ptr<unsigned char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// The accepted identity together with the exact bytes that were inspected.
struct InspectedPanel {
    PanelInspection inspection;
    PanelBytes bytes;
};

}  // namespace kst
