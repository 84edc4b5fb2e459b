#include "kst/prefix.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "kst/file_util.hpp"
#include "kst/path.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;

// The mapping Wine needs: drive C, compared after ASCII lower-casing.
bool is_accepted_mapping(std::string_view name) {
    return name.size() == 2 && (name[0] | 0x20) == 'c' && name[1] == ':';
}

// Entry names of one directory; none when it cannot be listed completely.
std::optional<std::vector<std::string>> list_names(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        names.push_back(it->path().filename().native());
    }
    if (error) return std::nullopt;
    return names;
}

// Existence the way a program inside the prefix would see it: links followed.
bool exists_following_links(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

void add_saturating(std::uint32_t& counter) {
    if (counter < std::numeric_limits<std::uint32_t>::max()) ++counter;
}

Result<void, LauncherError> require_directory(const fs::path& path) { return validate_prefix_root(path); }

// Profiles below drive_c/users must be real directories: a linked profile
// could put a whole home folder inside the prefix's view.
Result<std::vector<std::string>, LauncherError> profile_names(const fs::path& users, LauncherError list_failure) {
    if (auto directory = require_directory(users); !directory) return fail(directory.error());
    auto names = list_names(users);
    if (!names) return fail(list_failure);
    for (const auto& name : *names) {
        struct stat status {};
        if (!status_no_follow(users / name, status)) return fail(list_failure);
        if (!S_ISDIR(status.st_mode)) return fail(unsafe_prefix());
    }
    return std::move(*names);
}

// Deletes every drive mapping but c:, provided it is a link; a real file or
// directory under a mapping name is somebody's data and stops hardening.
Result<void, LauncherError> remove_foreign_mappings(const fs::path& dosdevices) {
    const auto names = list_names(dosdevices);
    if (!names) return fail(state_io());
    for (const auto& name : *names) {
        if (!is_dos_device_mapping(name) || is_accepted_mapping(name)) continue;
        const fs::path entry = dosdevices / name;
        struct stat status {};
        if (!status_no_follow(entry, status)) return fail(state_io());
        if (!S_ISLNK(status.st_mode)) return fail(unsafe_prefix());
        if (::unlink(entry.c_str()) != 0) return fail(state_io());
    }
    return {};
}

// Replaces user-folder links that lead outside the prefix or dangle with
// private directories; directories and links that stay inside are kept.
Result<void, LauncherError> replace_escaping_user_folders(const fs::path& users, const fs::path& canonical_prefix) {
    auto profiles = profile_names(users, state_io());
    if (!profiles) return fail(profiles.error());
    for (const auto& profile : *profiles) {
        for (const auto folder_name : well_known_user_folders) {
            const fs::path folder = users / profile / folder_name;
            struct stat status {};
            // A dangling link is only found without following it, and is processed.
            if (!exists_following_links(folder) && !status_no_follow(folder, status)) continue;
            if (!status_no_follow(folder, status)) return fail(state_io());
            if (S_ISDIR(status.st_mode)) continue;
            if (!S_ISLNK(status.st_mode)) return fail(unsafe_prefix());
            if (resolves_within(folder, canonical_prefix)) continue;
            if (::unlink(folder.c_str()) != 0) return fail(state_io());
            if (auto created = ensure_private_directory(folder); !created) return fail(created.error());
        }
    }
    return {};
}

// Every link below `directory`, found without following any link: a linked
// folder is reported, never entered. None when the tree cannot be read whole.
std::optional<std::vector<fs::path>> links_below(const fs::path& directory) {
    std::vector<fs::path> links;
    std::error_code error;
    fs::recursive_directory_iterator it(directory, fs::directory_options::none, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The type comes from the directory listing where the file system gives it.
        if (it->is_symlink(error)) links.push_back(it->path());
        if (error) return std::nullopt;
    }
    if (error) return std::nullopt;
    return links;
}

// Deletes every link below `directory` that leads out of the prefix or
// dangles; links that stay inside the prefix are kept.
Result<void, LauncherError> remove_escaping_links(const fs::path& directory, const fs::path& canonical_prefix) {
    const auto links = links_below(directory);
    if (!links) return fail(state_io());
    for (const fs::path& link : *links) {
        if (resolves_within(link, canonical_prefix)) continue;
        if (::unlink(link.c_str()) != 0 && errno != ENOENT) return fail(state_io());
    }
    return {};
}

// The audit's side of the same rule: any such link makes the prefix unsafe.
Result<void, LauncherError> require_no_escaping_links(const fs::path& directory, const fs::path& canonical_prefix) {
    const auto links = links_below(directory);
    if (!links) return fail(unsafe_prefix());
    for (const fs::path& link : *links) {
        if (!resolves_within(link, canonical_prefix)) return fail(unsafe_prefix());
    }
    return {};
}

}  // namespace

LauncherError unsafe_prefix() { return LauncherError(msg::prefix_unsafe); }

bool is_dos_device_mapping(std::string_view name) {
    if (name.size() < 2 || name.size() > 3) return false;
    const char letter = name[0];
    if (!((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'))) return false;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (name[i] != ':') return false;
    }
    return true;
}

Result<void, LauncherError> validate_prefix_root(const fs::path& path) {
    struct stat status {};
    if (!status_no_follow(path, status) || !S_ISDIR(status.st_mode)) return fail(unsafe_prefix());
    return {};
}

Result<PrefixAudit, LauncherError> audit_prefix(const fs::path& prefix_root) {
    if (auto root = require_directory(prefix_root); !root) return fail(root.error());
    const auto canonical_prefix = canonical_path(prefix_root);
    if (!canonical_prefix) return fail(unsafe_prefix());
    const fs::path drive_c = prefix_root / "drive_c";
    const fs::path dosdevices = prefix_root / "dosdevices";
    const auto canonical_drive_c = canonical_path(drive_c);
    if (!canonical_drive_c) return fail(unsafe_prefix());
    if (auto directory = require_directory(drive_c); !directory) return fail(directory.error());
    if (auto directory = require_directory(dosdevices); !directory) return fail(directory.error());
    if (!path_within(*canonical_drive_c, *canonical_prefix)) return fail(unsafe_prefix());

    const auto mappings = list_names(dosdevices);
    if (!mappings) return fail(unsafe_prefix());
    std::uint32_t accepted = 0;
    for (const auto& name : *mappings) {
        if (!is_dos_device_mapping(name)) continue;
        if (!is_accepted_mapping(name) || !resolves_to(dosdevices / name, *canonical_drive_c)) {
            return fail(unsafe_prefix());
        }
        add_saturating(accepted);
    }
    if (accepted != 1) return fail(unsafe_prefix());

    for (const fs::path& tree : {drive_c, dosdevices}) {
        if (auto contained = require_no_escaping_links(tree, *canonical_prefix); !contained)
            return fail(contained.error());
    }

    PrefixAudit audit{1, 0, true};
    const fs::path users = drive_c / "users";
    if (!exists_following_links(users)) return audit;
    const auto profiles = profile_names(users, unsafe_prefix());
    if (!profiles) return fail(profiles.error());
    for (const auto& profile : *profiles) {
        for (const auto folder_name : well_known_user_folders) {
            const fs::path folder = users / profile / folder_name;
            struct stat status {};
            if (!status_no_follow(folder, status)) {
                if (errno == ENOENT) continue;
                return fail(unsafe_prefix());
            }
            add_saturating(audit.inspected_user_folders);
            if (S_ISDIR(status.st_mode)) continue;
            if (S_ISLNK(status.st_mode) && resolves_within(folder, *canonical_prefix)) continue;
            return fail(unsafe_prefix());
        }
    }
    return audit;
}

Result<PrefixAudit, LauncherError> harden_prefix(const fs::path& prefix_root) {
    if (auto root = require_directory(prefix_root); !root) return fail(root.error());
    const auto canonical_prefix = canonical_path(prefix_root);
    if (!canonical_prefix) return fail(unsafe_prefix());
    const fs::path drive_c = prefix_root / "drive_c";
    const fs::path dosdevices = prefix_root / "dosdevices";
    if (auto created = ensure_private_directory(drive_c); !created) return fail(created.error());
    if (auto created = ensure_private_directory(dosdevices); !created) return fail(created.error());

    if (auto removed = remove_foreign_mappings(dosdevices); !removed) return fail(removed.error());

    const fs::path users = drive_c / "users";
    if (exists_following_links(users)) {
        if (auto replaced = replace_escaping_user_folders(users, *canonical_prefix); !replaced) {
            return fail(replaced.error());
        }
    }
    // Beyond the drive mappings and the user folders, no link anywhere in
    // the panel's view may lead to the host's files.
    for (const fs::path& tree : {drive_c, dosdevices}) {
        if (auto removed = remove_escaping_links(tree, *canonical_prefix); !removed) return fail(removed.error());
    }
    return audit_prefix(prefix_root);
}

}  // namespace kst
