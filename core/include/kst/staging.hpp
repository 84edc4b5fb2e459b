#pragma once

// Staging: the exact bytes of an accepted panel are copied into the private
// prefix, below a directory named by their digest, made read-only and proven
// by a fresh inspection to be the same panel. Before every launch the copy is
// verified once more against the trusted digest.

#include <filesystem>
#include <span>
#include <string_view>

#include "kst/error.hpp"
#include "kst/file_util.hpp"
#include "kst/inspection.hpp"
#include "kst/result.hpp"

namespace kst {

struct StagedPanel {
    PanelInspection inspection;         // of the source bytes; its digest names the directory
    std::filesystem::path staged_path;  // staging root / digest / "panel.exe"
};

// A copy written by this run under a temporary name in the digest directory.
// Only a complete, flushed, read-only and checked copy is published under the
// final name; whatever happens before, the temporary name goes away with the
// guard (a killed run's leftover is removed by the next staging).
class CreatedStage {
public:
    // Exclusive creation (no final link, close-on-exec, 0600); anything at the
    // path already, a dangling link included, is a stage_conflict.
    static Result<CreatedStage, LauncherError> create(const std::filesystem::path& path);

    CreatedStage(CreatedStage&& other) noexcept;
    CreatedStage& operator=(CreatedStage&&) = delete;
    CreatedStage(const CreatedStage&) = delete;
    CreatedStage& operator=(const CreatedStage&) = delete;
    ~CreatedStage();

    const std::filesystem::path& path() const { return path_; }
    // Writes every byte, flushes them to stable storage, makes the file
    // read-only for its owner and releases the write handle.
    Result<void, LauncherError> write_read_only(std::span<const unsigned char> bytes);
    // Gives the written file its final name in one step, never replacing
    // anything there (a stage_conflict), and flushes the directory.
    Result<void, LauncherError> publish(const std::filesystem::path& final_path);

private:
    CreatedStage(std::filesystem::path path, UniqueFd file) : path_(std::move(path)), file_(std::move(file)) {}

    std::filesystem::path path_;
    UniqueFd file_;
};

// The temporary name a staging run writes under, and whether a name in a
// digest directory is such a temporary (a leftover unless its run goes on).
std::string stage_temporary_name(long process_id);
bool is_stage_temporary_name(std::string_view name);

// Where a panel's copy lives below the staging root: a folder named by its
// digest, holding "panel.exe".
std::filesystem::path staged_panel_path(const std::filesystem::path& staging_root, std::string_view sha256);

// Stages the panel at `source_path` below `staging_root`. An existing staged
// copy is verified and returned, never rewritten or removed. Runs for one
// digest are serialised by a lock on its directory; under it, temporaries
// that killed runs left are removed first.
Result<StagedPanel, StageError> stage_panel(const std::filesystem::path& source_path,
                                            const std::filesystem::path& staging_root);

// Checks a staged copy against the trusted digest right before it is run.
Result<PanelInspection, LauncherError> verify_staged_panel(const std::filesystem::path& staged_path,
                                                           std::string_view trusted_sha256);

// True when the path's own metadata cannot be read or any write bit is set.
bool staged_file_is_writable(const std::filesystem::path& path);

}  // namespace kst
