#pragma once

// Tells the caller of "setup" and "prepare" which step has begun, before the
// run's one answer: a first set-up takes Wine a quarter of a minute, and an
// application can show where it stands. The caller hands over the write end
// of a pipe by number; the service writes one line per step
// (contract::progress_step) and closes it when the run ends.

#include <optional>
#include <string_view>

#include "kst/ctl/response.hpp"
#include "kst/platform/unique_fd.hpp"
#include "kst/result.hpp"

namespace kst::ctl {

class ProgressReport {
public:
    // No descriptor: reporting does nothing.
    ProgressReport() = default;
    // adopt_caller_pipe; fails with "progress_fd_invalid". None: no descriptor.
    static Result<ProgressReport, CliFailure> adopt(std::optional<int> fd);

    // Names the step that begins now.
    void begin(std::string_view step) const;

private:
    explicit ProgressReport(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    platform::UniqueFd fd_;
};

}  // namespace kst::ctl
