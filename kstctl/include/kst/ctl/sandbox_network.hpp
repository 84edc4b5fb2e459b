#pragma once

// A panel's network. Every sandbox has a network namespace of its own, so no
// Wine program reaches the host's loopback services, its abstract sockets
// (the X server's, a D-Bus session bus) or its /proc/net. Most Wine programs
// (wineboot, a server's stop) get only that namespace's loopback. A panel
// gets user-mode networking from pasta: the panel's connections leave
// through sockets pasta opens for it on the host, never through the host's
// loopback (pasta maps neither the gateway nor any port to it). By default
// the namespace routes only the local network's ranges (private IPv4, IPv6
// unique-local and the link-local ranges of both), so a panel reaches its
// processor and nothing on the internet; a panel allowed the internet keeps
// the default routes. pasta configures IPv6 where the host has an IPv6
// default route; broadcast and multicast do not leave the namespace.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "kst/result.hpp"

namespace kst::ctl {

enum class SandboxNetwork {
    none,        // the namespace's own loopback only
    local_only,  // the local network's ranges
    internet,    // every destination the user's network reaches
};

// Debian installs these at fixed paths; the service never searches PATH.
inline constexpr const char* pasta_path = "/usr/bin/pasta";
inline constexpr const char* ip_path = "/bin/ip";
inline constexpr const char* setpriv_path = "/usr/bin/setpriv";

// The name of the panel's network interface inside its namespace.
inline constexpr std::string_view panel_interface = "kst0";

// The destinations of the local network a panel reaches by default.
inline constexpr std::string_view local_network_ranges[] = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16",
                                                            "169.254.0.0/16"};
inline constexpr std::string_view local_network_ranges_v6[] = {"fc00::/7", "fe80::/10"};

enum class IpVersion { v4, v6 };

// The commands (for `ip -batch`, given the family with `-6` for IPv6) that
// leave the namespace routes of that family to the local network only.
std::string local_only_routes(IpVersion version);

// Whether everything a panel's network needs is installed.
bool sandbox_network_available();

enum class SandboxNetworkError { no_sandbox_info, no_namespace, pasta_not_started, routes_not_set };

// The user-mode network of one running sandbox; stops pasta when dropped.
class SandboxNetworkLink {
public:
    // Connects the network namespace of the sandbox whose bubblewrap wrote
    // its information to `sandbox_info` (--info-fd; read to its end). The
    // sandbox must not run its program yet (--block-fd), so that the panel
    // never sees its network half made.
    static Result<SandboxNetworkLink, SandboxNetworkError> connect(int sandbox_info, SandboxNetwork network);

    SandboxNetworkLink(SandboxNetworkLink&& other) noexcept : pasta_(other.pasta_) { other.pasta_ = -1; }
    SandboxNetworkLink& operator=(SandboxNetworkLink&& other) noexcept;
    SandboxNetworkLink(const SandboxNetworkLink&) = delete;
    SandboxNetworkLink& operator=(const SandboxNetworkLink&) = delete;
    ~SandboxNetworkLink() { stop(); }

    // Ends pasta and waits for it; nothing once stopped.
    void stop();

private:
    explicit SandboxNetworkLink(pid_t pasta) : pasta_(pasta) {}
    pid_t pasta_ = -1;
};

}  // namespace kst::ctl
