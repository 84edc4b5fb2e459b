// Hardens (or only audits, with --audit) one Wine prefix, like the service
// does before every launch; the benchmark script times it with hyperfine.
#include <cstdio>
#include <string_view>

#include "kst/prefix.hpp"

int main(int argc, char** argv) {
    const bool audit_only = argc == 3 && std::string_view(argv[1]) == "--audit";
    if (argc != 2 && !audit_only) {
        std::fprintf(stderr, "usage: harden_prefix [--audit] PREFIX\n");
        return 2;
    }
    const auto result = audit_only ? kst::audit_prefix(argv[2]) : kst::harden_prefix(argv[1]);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().message().c_str());
        return 1;
    }
    return 0;
}
