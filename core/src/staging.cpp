#include "kst/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kst {
namespace {

LauncherError verification_failed(std::string_view message) {
    return LauncherError(LauncherErrorCode::stage_verification_failed, message);
}

bool flush_to_storage(int fd) {
#ifdef F_FULLFSYNC
    // On a Mac only F_FULLFSYNC reaches the platter; fsync may stop at the drive cache.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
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
    if (fd < 0) return fail(LauncherError(LauncherErrorCode::stage_conflict, msg::stage_exists));
    return CreatedStage(path, UniqueFd(fd));
}

CreatedStage::CreatedStage(CreatedStage&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), committed_(other.committed_) {
    other.committed_ = true;  // the moved-from guard owns nothing any more
}

CreatedStage::~CreatedStage() {
    file_.reset();
    if (committed_) return;
    // Best effort: a failing deletion cannot be reported from here.
    ::unlink(path_.c_str());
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

Result<StagedPanel, StageError> stage_panel(const std::filesystem::path& source_path,
                                            const std::filesystem::path& staging_root) {
    auto source = read_and_inspect_panel(source_path);
    if (!source) return fail(StageError(source.error()));
    PanelInspection& inspection = source->inspection;

    if (auto root = ensure_private_directory(staging_root); !root) return fail(StageError(root.error()));
    const std::filesystem::path digest_directory = staging_root / inspection.sha256;
    if (auto directory = ensure_private_directory(digest_directory); !directory) {
        return fail(StageError(directory.error()));
    }
    std::filesystem::path staged_path = digest_directory / "panel.exe";

    // Following links here on purpose: an existing object (or a link to one)
    // is verified and left alone; only a free name is written.
    struct stat existing {};
    if (::stat(staged_path.c_str(), &existing) == 0) {
        if (auto verified = verify_staged_panel(staged_path, inspection.sha256); !verified) {
            return fail(StageError(verified.error()));
        }
        return StagedPanel{std::move(inspection), std::move(staged_path)};
    }

    auto created = CreatedStage::create(staged_path);
    if (!created) return fail(StageError(created.error()));
    if (auto written = created->write_read_only(source->bytes); !written) return fail(StageError(written.error()));
    source->bytes = {};

    auto copy = inspect_panel(staged_path);
    if (!copy) return fail(StageError(verification_failed(msg::stage_post_copy)));
    if (copy->sha256 != inspection.sha256) return fail(StageError(verification_failed(msg::stage_digest_mismatch)));

    created->commit();
    return StagedPanel{std::move(inspection), std::move(staged_path)};
}

Result<PanelInspection, LauncherError> verify_staged_panel(const std::filesystem::path& staged_path,
                                                          std::string_view trusted_sha256) {
    if (!valid_sha256(trusted_sha256)) return fail(verification_failed(msg::stage_trusted_digest_invalid));
    if (staged_file_is_writable(staged_path)) return fail(verification_failed(msg::stage_writable));
    auto staged = inspect_panel(staged_path);
    if (!staged) return fail(verification_failed(msg::stage_policy));
    if (staged->sha256 != trusted_sha256) return fail(verification_failed(msg::stage_not_trusted));
    return std::move(*staged);
}

bool staged_file_is_writable(const std::filesystem::path& path) {
    struct stat status {};
    if (!status_no_follow(path, status)) return true;
    return (status.st_mode & 0222) != 0;
}

}  // namespace kst
