#include "kst/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kst {
namespace {

bool flush_to_storage(int fd) {
    int result = -1;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

Result<CreatedStage, LauncherError> CreatedStage::create(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(LauncherError(msg::stage_exists));
    return CreatedStage(path, UniqueFd(fd));
}

CreatedStage::CreatedStage(CreatedStage&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)) {
    other.path_.clear();  // the moved-from guard owns nothing any more
}

CreatedStage::~CreatedStage() {
    file_.reset();
    // Best effort: a failing deletion cannot be reported from here. After a
    // publication this removes only the second, temporary name.
    if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void, LauncherError> CreatedStage::write_read_only(std::span<const unsigned char> bytes) {
    if (!file_.valid()) return fail(state_io());
    if (!write_all(file_.get(), bytes) || !flush_to_storage(file_.get())) return fail(state_io());
    // The mode is changed through the open handle so it applies to the very
    // file that was written, whatever happens to the name meanwhile.
    if (::fchmod(file_.get(), 0400) != 0) return fail(state_io());
    if (!file_.close()) return fail(state_io());
    return {};
}

Result<void, LauncherError> CreatedStage::publish(const std::filesystem::path& final_path) {
    // A hard link, unlike rename, refuses a name that is taken (a dangling
    // link included): what is there stays, and the final name only ever
    // shows a complete file.
    if (::link(path_.c_str(), final_path.c_str()) != 0) {
        if (errno == EEXIST) return fail(LauncherError(msg::stage_exists));
        return fail(state_io());
    }
    if (::unlink(path_.c_str()) == 0) path_.clear();
    if (!sync_directory(final_path.parent_path())) return fail(state_io());
    return {};
}

std::string stage_temporary_name(long process_id) { return ".incoming." + std::to_string(process_id) + ".exe"; }

bool is_stage_temporary_name(std::string_view name) {
    constexpr std::string_view prefix = ".incoming.";
    constexpr std::string_view suffix = ".exe";
    return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

namespace {

// Only a run holding the directory's lock writes a temporary, so under the
// lock every temporary there belongs to a run that died. Links and other
// odd entries under such a name are removed too: none of them is a panel.
Result<void, LauncherError> remove_leftover_temporaries(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!is_stage_temporary_name(it->path().filename().native())) continue;
        struct stat status {};
        if (!status_no_follow(it->path(), status)) return fail(state_io());
        if (S_ISDIR(status.st_mode)) return fail(LauncherError(msg::stage_exists));
        if (::unlink(it->path().c_str()) != 0) return fail(state_io());
    }
    if (error) return fail(state_io());
    return {};
}

}  // namespace

std::filesystem::path staged_panel_path(const std::filesystem::path& staging_root, std::string_view sha256) {
    return staging_root / sha256 / "panel.exe";
}

Result<StagedPanel, StageError> stage_panel(const std::filesystem::path& source_path,
                                            const std::filesystem::path& staging_root) {
    auto source = read_and_inspect_panel(source_path);
    if (!source) return fail(StageError(source.error()));
    PanelInspection& inspection = source->inspection;

    if (auto root = ensure_private_directory(staging_root); !root) return fail(StageError(root.error()));
    std::filesystem::path staged_path = staged_panel_path(staging_root, inspection.sha256);
    const std::filesystem::path digest_directory = staged_path.parent_path();
    if (auto directory = ensure_private_directory(digest_directory); !directory) {
        return fail(StageError(directory.error()));
    }
    auto lock = lock_directory(digest_directory);
    if (!lock) return fail(StageError(lock.error()));
    if (auto removed = remove_leftover_temporaries(digest_directory); !removed) {
        return fail(StageError(removed.error()));
    }

    // An existing object (or a link to one) is verified and left alone; a
    // dangling link is a conflict. Only a free name is written.
    struct stat existing {};
    if (status_no_follow(staged_path, existing)) {
        release_bytes(*source);  // verification reads the copy: the bytes are held once
        if (::stat(staged_path.c_str(), &existing) != 0) {
            return fail(StageError(LauncherError(msg::stage_exists)));
        }
        if (auto verified = verify_staged_panel(staged_path, inspection.sha256); !verified) {
            return fail(StageError(verified.error()));
        }
        return StagedPanel{std::move(inspection), std::move(staged_path)};
    }

    auto created = CreatedStage::create(digest_directory / stage_temporary_name(static_cast<long>(::getpid())));
    if (!created) return fail(StageError(created.error()));
    if (auto written = created->write_read_only(source->bytes); !written) return fail(StageError(written.error()));
    release_bytes(*source);

    auto copy = inspect_panel(created->path());
    if (!copy) return fail(StageError(LauncherError(msg::stage_post_copy)));
    if (copy->sha256 != inspection.sha256) return fail(StageError(LauncherError(msg::stage_digest_mismatch)));
    if (auto published = created->publish(staged_path); !published) return fail(StageError(published.error()));
    return StagedPanel{std::move(inspection), std::move(staged_path)};
}

Result<PanelInspection, LauncherError> verify_staged_panel(const std::filesystem::path& staged_path,
                                                           std::string_view trusted_sha256) {
    if (!valid_sha256(trusted_sha256)) return fail(LauncherError(msg::stage_trusted_digest_invalid));
    if (staged_file_is_writable(staged_path)) return fail(LauncherError(msg::stage_writable));
    auto staged = inspect_panel(staged_path);
    if (!staged) return fail(LauncherError(msg::stage_policy));
    if (staged->sha256 != trusted_sha256) return fail(LauncherError(msg::stage_not_trusted));
    return std::move(*staged);
}

bool staged_file_is_writable(const std::filesystem::path& path) {
    struct stat status {};
    if (!status_no_follow(path, status)) return true;
    return (status.st_mode & 0222) != 0;
}

}  // namespace kst
