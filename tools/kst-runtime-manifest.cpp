// Release tool: describes a managed Wine runtime tree in a release manifest.
// It uses the very functions the service verifies with, so whatever it writes
// verifies against the tree it was made from.
//
//   kst-runtime-manifest --root DIR --provider-id ID --provider-version VERSION
//                        --wine REL --wineserver REL [--pin REL]... [--host ARCH]...
//                        --output FILE
//   kst-runtime-manifest --release-version

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kst/file_util.hpp"
#include "kst/path.hpp"
#include "kst/runtime.hpp"

namespace {

// Turns command-line arguments into a runtime description, has describe_runtime build the manifest
// from the tree, and stores its JSON at the output path. Control runs straight through main:
// parse_options fills Options, inside_tree checks where the output would go, and write_replacing
// comes last, so an earlier refusal ends the run before the output is touched. Exit status 2 means
// the arguments did not parse, 1 a refused location or a failed step, and 0 success.
constexpr std::string_view usage =
    "usage: kst-runtime-manifest --root DIR --provider-id ID --provider-version VERSION\n"
    "                            --wine REL --wineserver REL [--pin REL]... [--host ARCH]...\n"
    "                            --output FILE\n"
    "       kst-runtime-manifest --release-version\n"
    "\n"
    "Writes the release manifest of the runtime tree DIR to FILE (outside DIR).\n"
    "  --provider-version    the Wine release the tree carries (e.g. 11.0, or Debian's\n"
    "                        package version of the Wine it was assembled from)\n"
    "  --wine, --wineserver  the Wine and Wine server programs, relative to DIR\n"
    "  --pin                 a further file to pin by digest (repeatable)\n"
    "  --host                a supported host architecture (repeatable; default x86_64)\n"
    "  --release-version     print the Wine release the service is built for, the\n"
    "                        version a runtime for it is given unless it is Debian's\n";

struct Options {
    std::filesystem::path root;
    std::filesystem::path output;
    kst::RuntimeDescription description;
};

// Consumes arguments strictly as name and value pairs. A repeated single option keeps its last
// value, while --pin and --host accumulate in the order given.
std::optional<Options> parse_options(const std::vector<std::string>& arguments) {
    Options options;
    std::optional<std::string> root, output, provider, version, wine, wineserver;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        // A name in last place has no value: for "--root DIR --wine", i is 2 and i + 1 reaches the
        // size of 3, so parsing fails.
        if (i + 1 >= arguments.size()) return std::nullopt;
        // Advancing i here keeps a value from being read as an option name, even one that starts
        // with dashes.
        const std::string& value = arguments[++i];
        if (name == "--root") {
            root = value;
        } else if (name == "--output") {
            output = value;
        } else if (name == "--provider-id") {
            provider = value;
        } else if (name == "--provider-version") {
            version = value;
        } else if (name == "--wine") {
            wine = value;
        } else if (name == "--wineserver") {
            wineserver = value;
        } else if (name == "--pin") {
            options.description.extra_files.push_back(value);
        } else if (name == "--host") {
            options.description.supported_host_architectures.push_back(value);
        } else {
            return std::nullopt;
        }
    }
    if (!root || !output || !provider || !version || !wine || !wineserver) return std::nullopt;
    options.root = *root;
    options.output = *output;
    options.description.provider_id = *provider;
    options.description.provider_version = *version;
    options.description.wine_relative_path = *wine;
    options.description.wineserver_relative_path = *wineserver;
    // The default applies only when no --host was given; naming another architecture replaces it
    // rather than adding to it.
    if (options.description.supported_host_architectures.empty()) {
        options.description.supported_host_architectures.emplace_back(kst::supported_runtime_architecture);
    }
    return options;
}

// A manifest inside the tree would change the tree it describes.
bool inside_tree(const std::filesystem::path& output, const std::filesystem::path& root) {
    const auto canonical_root = kst::canonical_path(root);
    if (!canonical_root) return false;
    std::error_code error;
    // Making the path absolute first gives a bare name such as "m.json" a real parent, the working
    // directory. Only the parent is resolved, because the rename replaces a link at the final name
    // instead of following it; weakly_canonical also accepts directories that do not exist yet.
    const auto parent =
        std::filesystem::weakly_canonical(std::filesystem::absolute(output, error).parent_path(), error);
    if (error) return false;
    return kst::path_within(parent, *canonical_root);
}

// Writes beside the target and renames over it, so a reader never sees half a manifest.
bool write_replacing(const std::filesystem::path& output, std::string_view text) {
    // Appending to the full path keeps the temporary file in the target's directory, since rename
    // cannot cross filesystems. For "out/m.json" in process 412 it is "out/m.json.tmp-412".
    const std::filesystem::path temporary = output.string() + ".tmp-" + std::to_string(::getpid());
    auto file = kst::create_private_file(temporary);
    if (!file) return false;
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content. fchmod sets the mode regardless of the umask.
    const bool written = kst::write_all(file->get(), text) && ::fchmod(file->get(), 0644) == 0 &&
                         ::fsync(file->get()) == 0 && file->close();
    // On either failure the temporary file is removed and an earlier manifest at the output path
    // stays as it was.
    if (!written || std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    // A bare file name has an empty parent path, hence ".". Syncing the directory makes the rename
    // itself durable; if that fails, the new manifest is already in place although false is
    // returned.
    const auto parent = output.has_parent_path() ? output.parent_path() : std::filesystem::path(".");
    return kst::sync_directory(parent);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The single-argument forms must be handled before parse_options, which would reject a lone
    // name for lacking a value.
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << usage;
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--release-version") {
        std::cout << kst::supported_provider_version << "\n";
        return 0;
    }
    const auto options = parse_options(arguments);
    if (!options) {
        std::cerr << usage;
        return 2;
    }
    if (inside_tree(options->output, options->root)) {
        std::cerr << "kst-runtime-manifest: the manifest must be written outside the runtime tree\n";
        return 1;
    }
    const auto manifest = kst::describe_runtime(options->root, options->description);
    if (!manifest) {
        std::cerr << "kst-runtime-manifest: " << manifest.error().code_text() << ": " << manifest.error().message()
                  << "\n";
        return 1;
    }
    if (!write_replacing(options->output, kst::runtime_manifest_json(*manifest))) {
        std::cerr << "kst-runtime-manifest: the manifest could not be written\n";
        return 1;
    }
    // Printed only after the manifest is in place, one name and value per line.
    std::cout << "tree_sha256 " << manifest->tree_sha256 << "\n"
              << "regular_file_count " << manifest->regular_file_count << "\n"
              << "symlink_count " << manifest->symlink_count << "\n"
              << "directory_count " << manifest->directory_count << "\n";
    return 0;
}
