#pragma once

// How the desktop application starts the service and the service starts Wine:
// one spawn function, so both children start equally clean whatever the
// parent has set up for itself.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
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
};

// Starts the program with standard input on the null device, standard output
// and error where the request puts them, the passed descriptors after them, no
// other open descriptor (including any this process inherited without close-on-exec),
// default signal dispositions and an empty signal mask. The child's process
// id, or none when it did not start.
std::optional<pid_t> spawn(const SpawnRequest& request);

// Both ends are close-on-exec, so no child started meanwhile inherits them.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};
std::optional<Pipe> make_pipe();

}  // namespace kst::platform
