#pragma once

// A network of the test's own, so that no test packet can leave the machine
// even when the filter under test fails: a child process moves into new user
// and network namespaces (as the namespace's root, so it can configure them),
// where every address a test aims at is assigned:
//   lan0  10.77.0.1/24, the "user's" interface with the default route
//   processor     192.168.77.2, standing in for the panel's processor
//   internet      203.0.113.7 (a documentation range), standing in for the internet
//   127.0.0.1     the "user's" own loopback
// An echo service answers on each of them, TCP and UDP, on echo_port: a
// TCP connection gets back what it sends, a datagram comes back.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace kst::test {

inline constexpr std::string_view processor_address = "192.168.77.2";
inline constexpr std::string_view internet_address = "203.0.113.7";
inline constexpr std::string_view loopback_address = "127.0.0.1";
inline constexpr int echo_port = 7000;

// What a run inside the test network found.
struct TestNetworkRun {
    bool available = true;  // false: the namespaces cannot be made here
    std::string reason;     // why not
    ProcessResult result;
};

// Forks; the child enters the test network and runs `body`, whose return
// value is its exit status. Only what is async-signal-safe after a fork may
// run in `body` if this process has threads; the test programs have none.
TestNetworkRun run_in_test_network(const std::function<int()>& body);

// The same for a program: its outputs are collected as run_process does.
TestNetworkRun run_program_in_test_network(const std::string& program, const std::vector<std::string>& arguments,
                                           const std::vector<std::string>& environment);

}  // namespace kst::test
