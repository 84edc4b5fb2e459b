#include "kst/ctl/progress_report.hpp"

#include <string>

#include "kst/ctl/window_notice.hpp"

namespace kst::ctl {

Result<ProgressReport, CliFailure> ProgressReport::adopt(std::optional<int> fd) {
    if (!fd) return ProgressReport();
    auto adopted = adopt_caller_pipe(*fd, text::progress_fd_invalid);
    if (!adopted) return fail(adopted.error());
    return ProgressReport(std::move(*adopted));
}

void ProgressReport::begin(std::string_view step) const {
    if (!fd_.valid()) return;
    // One write per line, so a reader never sees half a step.
    write_to_caller(fd_.get(), std::string(step) + '\n');
}

}  // namespace kst::ctl
