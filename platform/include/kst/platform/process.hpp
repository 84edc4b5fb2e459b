#pragma once

// How the desktop application starts the service and the service starts Wine:
// one spawn function, so both children start equally clean whatever the
// parent has set up for itself.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kst/platform/unique_fd.hpp"

namespace kst::platform {

struct SpawnRequest {
    std::filesystem::path program;       // run exactly this file; PATH is never searched
    std::vector<std::string> arguments;  // after the program name
    // "NAME=value", the complete environment; none: this process's own.
    std::optional<std::vector<std::string>> environment;
    // Becomes the child's standard output; negative: the null device.
    int standard_output = -1;
    // The child leads a process group of its own (a terminal's Ctrl-C then
    // reaches only the parent, which ends the child in order).
    bool own_process_group = false;
    // Becomes the child's standard error; negative: the null device.
    int standard_error = -1;
    // Become the child's descriptors 3, 4, ... in this order (for a program
    // that reads its input from numbered descriptors, as bubblewrap does).
    std::vector<int> passed_descriptors = {};
    // Becomes the child's standard input; negative: the null device.
    int standard_input = -1;
};

// Starts the program with standard input where the request puts it (the null
// device unless given), standard output
// and error where the request puts them, the passed descriptors after them, no
// other open descriptor (including any this process inherited without close-on-exec),
// default signal dispositions and an empty signal mask. The child's process
// id, or none when it did not start.
std::optional<pid_t> spawn(const SpawnRequest& request);

// Starts `program` inside the network namespace `network_namespace`, having
// joined its owner `user_namespace`, holding there only the capability to
// administer that network (kept across the start of the program): for
// configuring a namespace this process created, never for running anything
// untrusted. Standard streams on the null device; `passed` becomes
// descriptor 3; an empty environment. The child's process id, or none.
std::optional<pid_t> spawn_network_administrator(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments, int user_namespace,
                                                 int network_namespace, int passed);

// Both ends are close-on-exec, so no child started meanwhile inherits them.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
std::optional<Pipe> make_pipe();

// An anonymous in-memory file holding `content`, positioned at its start, for
// a child to read through a passed descriptor. Close-on-exec.
std::optional<UniqueFd> file_with_content(const char* name, std::string_view content);

// Reads `fd` to its end; none on a read error or past `limit` bytes.
std::optional<std::string> read_to_end(int fd, std::size_t limit);

// Waits for the child `pid` to end (through interruptions): its wait status,
// or none when it cannot be waited for.
std::optional<int> wait_for(pid_t pid);

}  // namespace kst::platform
