/*
 * Builds a prefix by copying a pristine one, and can later renew the shared system folders of such
 * a copy. A new prefix grows in a hidden sibling folder and takes the target's name by a rename
 * once the whole tree is there, so a copy that fails halfway leaves no partial target. Both
 * operations place entries through the same routine, which hard-links regular files in shared
 * folders and copies the other regular files. The hard links require the pristine prefix and the
 * copy to be on one file system.
 */
#include "kst/prefix_copy.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "kst/file_util.hpp"
#include "kst/prefix.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;

// Matches whole path components, so for a shared folder "a/b" the paths "a/b" and "a/b/c" match,
// while "a" and "a/bc" do not.
bool is_shared(const fs::path& relative) {
    for (const std::string_view folder : shared_system_folders) {
        const fs::path shared(folder);
        auto part = relative.begin();
        bool inside = true;
        for (const fs::path& component : shared) {
            if (part == relative.end() || *part != component) {
                inside = false;
                break;
            }
            ++part;
        }
        if (inside) return true;
    }
    return false;
}

// One entry of the pristine prefix at the same place below `copy`.
bool copy_entry(const fs::directory_entry& entry, const fs::path& relative, const fs::path& copy) {
    std::error_code error;
    const fs::path destination = copy / relative;
    struct stat status {};
    if (!status_no_follow(entry.path(), status)) return false;
    if (S_ISDIR(status.st_mode)) {
        fs::create_directory(destination, error);
        // The mode is set in a second step because the umask can take bits away when the directory
        // is created.
        if (!error) fs::permissions(destination, static_cast<fs::perms>(status.st_mode & 07777), error);
    } else if (S_ISLNK(status.st_mode)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        // The link text is taken over unchanged: a relative link then resolves within the copy, an
        // absolute one still names its old target.
        if (!error) fs::create_symlink(target, destination, error);
    } else if (S_ISREG(status.st_mode)) {
        if (is_shared(relative)) {
            // Both names share one inode, so writing to the file in place through one prefix
            // changes it in the other too.
            fs::create_hard_link(entry.path(), destination, error);
        } else {
            // With no copy option given, a destination that already exists is an error and is not
            // overwritten.
            fs::copy_file(entry.path(), destination, fs::copy_options::none, error);
        }
    }
    // Sockets, pipes and devices have no place in a prefix and are left out.
    return !error;
}

// Copies the tree below `from` (within `pristine`) into `copy` entry by entry.
bool copy_tree(const fs::path& pristine, const fs::path& from, const fs::path& copy) {
    std::error_code error;
    fs::recursive_directory_iterator walk(from, fs::directory_options::none, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        // The path is taken relative to `pristine`, not `from`: a walk that starts at "a/b" still
        // yields "a/b/c", which is what is_shared and the destination need. A directory is visited
        // before its contents, so the parent is there in time.
        if (!copy_entry(*walk, walk->path().lexically_relative(pristine), copy)) return false;
    }
    return !error;
}

// Whether every folder from `root` down to `relative` that exists is a real
// directory, no link; `exists` tells whether all of them do.
bool real_folders_down_to(const fs::path& root, const fs::path& relative, bool& exists) {
    fs::path path = root;
    struct stat status {};
    exists = false;
    for (const fs::path& component : relative) {
        path /= component;
        // A missing component ends the check with success and `exists` false; another error counts
        // as a failure.
        if (!status_no_follow(path, status)) return errno == ENOENT;
        if (!S_ISDIR(status.st_mode)) return false;
    }
    exists = true;
    return true;
}

}  // namespace

fs::path PrefixUnderConstruction::folder_for(const fs::path& target) {
    // For "/p/panel" this gives "/p/.panel.making". Sharing the parent directory lets complete()
    // move the result with a plain rename.
    return target.parent_path() / ("." + target.filename().string() + ".making");
}

Result<PrefixUnderConstruction, LauncherError> PrefixUnderConstruction::begin(const fs::path& target) {
    const fs::path folder = folder_for(target);
    std::error_code error;
    // Clears what an interrupted build left; an absent folder is no error. Two builds for the same
    // target would share this folder, so they must not overlap.
    fs::remove_all(folder, error);
    if (error) return fail(state_io());
    if (auto made = ensure_private_directory(folder); !made) return fail(made.error());
    return PrefixUnderConstruction(folder, target);
}

// Ownership of the folder moves along: the source stops being pending, or its destructor would
// delete the tree still being built.
PrefixUnderConstruction::PrefixUnderConstruction(PrefixUnderConstruction&& other) noexcept
    : folder_(std::move(other.folder_)), target_(std::move(other.target_)), pending_(other.pending_) {
    other.pending_ = false;
}

PrefixUnderConstruction::~PrefixUnderConstruction() {
    if (!pending_) return;
    std::error_code error;
    fs::remove_all(folder_, error);
}

Result<void, LauncherError> PrefixUnderConstruction::complete() {
    // The rename can replace an empty directory but fails on one with contents. After a failure
    // the object stays pending, so its destructor removes the folder.
    if (!pending_ || ::rename(folder_.c_str(), target_.c_str()) != 0) return fail(state_io());
    pending_ = false;
    return {};
}

Result<void, LauncherError> make_panel_prefix(const fs::path& pristine, const fs::path& target) {
    if (auto root = validate_prefix_root(pristine); !root) return fail(root.error());
    auto building = PrefixUnderConstruction::begin(target);
    if (!building) return fail(building.error());

    if (!copy_tree(pristine, pristine, building->folder())) return fail(state_io());
    return building->complete();
}

Result<void, LauncherError> relink_shared_system_folders(const fs::path& pristine, const fs::path& target) {
    if (auto root = validate_prefix_root(pristine); !root) return fail(root.error());
    if (auto root = validate_prefix_root(target); !root) return fail(root.error());
    for (const std::string_view name : shared_system_folders) {
        const fs::path folder(name);
        // Only the prefix's own folders are removed, never a link's target.
        bool present = false;
        if (!real_folders_down_to(target, folder, present)) return fail(unsafe_prefix());
        std::error_code error;
        if (present) fs::remove_all(target / folder, error);
        if (error) return fail(state_io());
        bool in_pristine = false;
        if (!real_folders_down_to(pristine, folder, in_pristine)) return fail(unsafe_prefix());
        // A folder the pristine prefix lacks stays removed from the target.
        if (!in_pristine) continue;
        fs::create_directories((target / folder).parent_path(), error);
        if (error) return fail(state_io());
        // The walk in copy_tree does not yield its own starting folder, so that one is created
        // first.
        const fs::directory_entry top(pristine / folder, error);
        if (error || !copy_entry(top, folder, target) || !copy_tree(pristine, pristine / folder, target)) {
            return fail(state_io());
        }
    }
    return {};
}

}  // namespace kst
