#pragma once

// What inspection says about a panel: the accepted identity, and the exact
// bytes it was judged on.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kst {

inline constexpr std::string_view identity_policy_name = "rti-virtual-panel-v1";
inline constexpr std::uint64_t smallest_panel_size = 65536;
inline constexpr std::uint64_t largest_panel_size = 268435456;
inline constexpr std::uint64_t panel_read_limit = largest_panel_size + 1;

enum class PanelArchitecture { i386 };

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

// Leaves the elements a resize adds uninitialised: a panel buffer is filled
// by read() right away, and zero-filling up to 256 MiB first would cost one
// more pass over all of its memory.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};
using PanelBytes = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

// The accepted identity together with the exact bytes that were inspected.
struct InspectedPanel {
    PanelInspection inspection;
    PanelBytes bytes;
};

}  // namespace kst
