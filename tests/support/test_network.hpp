#pragma once

// A network of the test's own, so that no test packet can leave the machine
// even when the filter under test fails: a child process moves into new user
// and network namespaces (as the namespace's root, so it can configure them),
// where every address a test aims at is assigned:
//   lan0  10.77.0.1/24 and fd00:77::1/64, the "user's" interface with the
//         default routes (IPv6 only where the test asks for it)
//   router        10.77.0.254 and fd00:77::fe, the default gateways: local
//                 addresses of the test network, answering router_answer, so
//                 that a gateway mapped to the user's loopback is told apart
//   processor     192.168.77.2 and fd77::2 (unique-local), the panel's processor
//   internet      203.0.113.7 and 2001:db8::7 (documentation ranges), standing
//                 in for the internet
//   127.0.0.1 ::1 the "user's" own loopback
// An echo service answers on each of them, TCP and UDP, on echo_port: a TCP
// connection gets back what it sends, a datagram comes back; the routers
// answer router_answer to both.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace kst::test {

inline constexpr std::string_view processor_address = "192.168.77.2";
inline constexpr std::string_view internet_address = "203.0.113.7";
inline constexpr std::string_view loopback_address = "127.0.0.1";
inline constexpr std::string_view router_address = "10.77.0.254";
inline constexpr std::string_view processor_address_v6 = "fd77::2";
inline constexpr std::string_view internet_address_v6 = "2001:db8::7";
inline constexpr std::string_view loopback_address_v6 = "::1";
inline constexpr std::string_view router_address_v6 = "fd00:77::fe";
inline constexpr int echo_port = 7000;
inline constexpr std::string_view router_answer = "router";

// What a run inside the test network found.
struct TestNetworkRun {
    bool available = true;  // false: the namespaces cannot be made here
    std::string reason;     // why not
    ProcessResult result;
};

// Whether the "user's" network has IPv6: without it, the interface has no
// IPv6 address and no IPv6 default route, as on a host with IPv4 only.
enum class TestNetworkIpv6 { present, absent };

// Forks; the child enters the test network and runs `body`, whose return
// value is its exit status. Only what is async-signal-safe after a fork may
// run in `body` if this process has threads; the test programs have none.
TestNetworkRun run_in_test_network(const std::function<int()>& body, TestNetworkIpv6 ipv6 = TestNetworkIpv6::present);

// The same for a program: its outputs are collected as run_process does.
TestNetworkRun run_program_in_test_network(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment);

}  // namespace kst::test
