#include "kst/ctl/sandbox_network.hpp"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <span>
#include <thread>

#include <nlohmann/json.hpp>

#include "kst/platform/process.hpp"
#include "kst/platform/system.hpp"

namespace kst::ctl {
namespace {

// The descriptors pasta finds the namespaces on, and the one it writes its
// process id to.
constexpr int user_namespace_descriptor = 3;
constexpr int network_namespace_descriptor = 4;
constexpr int pasta_id_descriptor = 5;

std::string descriptor_path(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// The process id bubblewrap reports for the sandbox ("child-pid"), or none.
std::optional<pid_t> sandbox_process(int sandbox_info) {
    // bubblewrap writes one small JSON object and closes the descriptor.
    const std::optional<std::string> text = platform::read_to_end(sandbox_info, 1 << 16);
    if (!text) return std::nullopt;
    const nlohmann::json info = nlohmann::json::parse(*text, nullptr, false);
    if (!info.is_object()) return std::nullopt;
    const auto found = info.find("child-pid");
    if (found == info.end() || !found->is_number_integer()) return std::nullopt;
    const auto pid = found->get<long long>();
    if (pid <= 0 || pid > 0x3fffffff) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// bubblewrap reports the sandbox's process as soon as it exists, before
// that process has set up its loopback device and then written its user and
// group maps. pasta must not touch the namespace before that: bubblewrap adds
// the loopback address as a new one and gives up on the sandbox when pasta
// has brought the device up (and with it that address) first. Waits until
// the group map, written last, is there; false when the process is gone.
bool await_identity_maps(pid_t sandbox) {
    constexpr auto limit = std::chrono::seconds(10);
    const std::string path = "/proc/" + std::to_string(sandbox) + "/gid_map";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        platform::UniqueFd map(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!map.valid()) return false;
        char byte = 0;
        ssize_t got = -1;
        do {
            got = ::read(map.get(), &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got > 0) return true;
        if (got < 0 || std::chrono::steady_clock::now() >= deadline) return false;
        // The maps follow within microseconds; nothing signals them.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The sandbox's network namespace and the user namespace that owns it:
// joining that one (not the sandbox's innermost) gives the right to
// configure the network.
struct Namespaces {
    platform::UniqueFd user;
    platform::UniqueFd network;
};

std::optional<Namespaces> namespaces_of(pid_t sandbox) {
    const std::string path = "/proc/" + std::to_string(sandbox) + "/ns/net";
    platform::UniqueFd network(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!network.valid()) return std::nullopt;
    platform::UniqueFd user(::ioctl(network.get(), NS_GET_USERNS));
    if (!user.valid()) return std::nullopt;
    if (::fcntl(user.get(), F_SETFD, FD_CLOEXEC) != 0) return std::nullopt;
    return Namespaces{std::move(user), std::move(network)};
}

// The first line written to `fd` (up to a few bytes), or none at its end.
std::optional<std::string> first_line(int fd) {
    std::string line;
    char byte = 0;
    while (line.size() < 64) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        if (byte == '\n') return line;
        line += byte;
    }
    return std::nullopt;
}

// Starts pasta for the namespace; it dies with this process. Its process id
// once it has configured the namespace (it writes its id then), or none.
std::optional<pid_t> start_pasta(const Namespaces& namespaces) {
    auto written = platform::make_pipe();
    if (!written) return std::nullopt;
    std::vector<std::string> arguments = {
        "--pdeathsig", "KILL", "--", pasta_path, "--foreground", "--quiet", "--config-net", "--ns-ifname",
        std::string(panel_interface),
        // Addresses and routes are pasta's own configuration, never offered
        // to the namespace: a router advertisement would give it back the
        // default route that a local-only panel must not have. Neighbour
        // discovery stays, as pasta answers it for every on-link destination.
        "--no-dhcp", "--no-dhcpv6", "--no-ra",
        // Nothing of the host's loopback: not through the gateway's address
        // (IPv4's or IPv6's), not through forwarded ports in either direction.
        "--no-map-gw", "--tcp-ports", "none", "--udp-ports", "none", "--tcp-ns", "none", "--udp-ns", "none", "--userns",
        descriptor_path(user_namespace_descriptor), "--netns", descriptor_path(network_namespace_descriptor), "--pid",
        descriptor_path(pasta_id_descriptor)};
    // As root pasta would give up its rights for an account that may not
    // enter the sandbox's namespaces; it keeps them, and isolates itself.
    if (platform::running_as_root()) arguments.insert(arguments.begin() + 4, {"--runas", "0:0"});
    platform::SpawnRequest request{setpriv_path, arguments, std::vector<std::string>{}, -1, false, -1};
    request.passed_descriptors = {namespaces.user.get(), namespaces.network.get(), written->write_end.get()};
    const std::optional<pid_t> pasta = platform::spawn(request);
    written->write_end.reset();
    if (!pasta) return std::nullopt;
    // The id is written once the namespace is configured; pasta keeps the
    // descriptor open while it runs, so the first line is all there is to
    // wait for. Nothing comes if pasta fails.
    const std::optional<std::string> id = first_line(written->read_end.get());
    if (!id || id->empty()) {
        ::kill(*pasta, SIGKILL);
        platform::wait_for(*pasta);
        return std::nullopt;
    }
    return pasta;
}

// Runs `ip` over the commands for one address family in the namespace.
bool run_route_commands(const Namespaces& namespaces, IpVersion version) {
    auto routes = platform::file_with_content("kst-panel-routes", local_only_routes(version));
    if (!routes) return false;
    // `ip` flushes only IPv4 routes unless told the family for the whole run.
    std::vector<std::string> arguments = {"-batch", "/proc/self/fd/3"};
    if (version == IpVersion::v6) arguments.insert(arguments.begin(), "-6");
    const std::optional<pid_t> ip = platform::spawn_network_administrator(ip_path, arguments, namespaces.user.get(),
                                                                          namespaces.network.get(), routes->get());
    if (!ip) return false;
    const std::optional<int> status = platform::wait_for(*ip);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Leaves the namespace routes to the local network only. A kernel without
// IPv6 has no IPv6 route to leave.
bool set_local_only_routes(const Namespaces& namespaces) {
    if (!run_route_commands(namespaces, IpVersion::v4)) return false;
    return ::access("/proc/sys/net/ipv6", F_OK) != 0 || run_route_commands(namespaces, IpVersion::v6);
}

}  // namespace

std::string local_only_routes(IpVersion version) {
    const std::string device = " dev " + std::string(panel_interface) + "\n";
    // pasta answers every address's neighbour request itself, so each range
    // is reachable on the link without a gateway. The flush also takes the
    // route to the subnet of the address pasta copied from the host, which
    // for IPv6 is usually a global one.
    std::string commands = "route flush" + device;
    const std::span<const std::string_view> ranges = version == IpVersion::v4
                                                         ? std::span<const std::string_view>(local_network_ranges)
                                                         : std::span<const std::string_view>(local_network_ranges_v6);
    for (const std::string_view range : ranges) commands += "route add " + std::string(range) + device;
    return commands;
}

bool sandbox_network_available() {
    for (const char* program : {pasta_path, ip_path, setpriv_path}) {
        if (::access(program, X_OK) != 0) return false;
    }
    // pasta makes the panel's network device through it, as this user.
    return ::access("/dev/net/tun", R_OK | W_OK) == 0;
}

Result<SandboxNetworkLink, SandboxNetworkError> SandboxNetworkLink::connect(int sandbox_info, SandboxNetwork network) {
    const std::optional<pid_t> sandbox = sandbox_process(sandbox_info);
    if (!sandbox) return fail(SandboxNetworkError::no_sandbox_info);
    if (!await_identity_maps(*sandbox)) return fail(SandboxNetworkError::no_namespace);
    const std::optional<Namespaces> namespaces = namespaces_of(*sandbox);
    if (!namespaces) return fail(SandboxNetworkError::no_namespace);
    const std::optional<pid_t> pasta = start_pasta(*namespaces);
    if (!pasta) return fail(SandboxNetworkError::pasta_not_started);
    SandboxNetworkLink link(*pasta);
    if (network == SandboxNetwork::local_only && !set_local_only_routes(*namespaces)) {
        return fail(SandboxNetworkError::routes_not_set);
    }
    return link;
}

SandboxNetworkLink& SandboxNetworkLink::operator=(SandboxNetworkLink&& other) noexcept {
    if (this != &other) {
        stop();
        pasta_ = other.pasta_;
        other.pasta_ = -1;
    }
    return *this;
}

void SandboxNetworkLink::stop() {
    if (pasta_ <= 0) return;
    ::kill(pasta_, SIGTERM);
    platform::wait_for(pasta_);
    pasta_ = -1;
}

}  // namespace kst::ctl
