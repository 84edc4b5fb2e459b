// The runtime verification record through the service: doctor hashes every
// file and keeps the record, prepare and launch check against it, and a
// change the record cannot see by the modification time is still refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "service_session.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using test::response_of;
using test::ServiceSession;

struct stat status_of(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat failed: " + path.string());
    return status;
}

TEST(RuntimeRecordProcess, DoctorKeepsTheRecordThatPrepareAndLaunchCheckAgainst) {
    ServiceSession session;
    session.prepare_trusted();
    const fs::path record = session.layout().runtime_verification_record();
    test::wait_until_settled(session.runtime().root);

    const auto doctor = session.run({"doctor"});
    ASSERT_EQ(doctor.exit_status, 0) << doctor.out;
    const struct stat recorded = status_of(record);
    EXPECT_TRUE(S_ISREG(recorded.st_mode));
    EXPECT_EQ(recorded.st_mode & 07777, 0600u);

    // Nothing changed: the record is used and left as it is.
    const auto prepared = session.run({"prepare", session.source().string()});
    ASSERT_EQ(prepared.exit_status, 0) << prepared.out;
    EXPECT_EQ(status_of(record).st_ino, recorded.st_ino);

    // One byte of the Wine program changed, its size and times put back.
    const fs::path wine = session.runtime().root / "bin/wine";
    const struct stat before = status_of(wine);
    const char byte = static_cast<char>(test::read_file(wine).at(10) ^ 1);
    const int fd = ::open(wine.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &byte, 1, 10), 1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    ASSERT_EQ(status_of(wine).st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    session.clear_calls();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"prepare", session.source().string()},
          std::vector<std::string>{"launch", session.source().string(), "--wait"},
          std::vector<std::string>{"doctor"}}) {
        SCOPED_TRACE(command.front());
        const auto refused = session.run(command);
        EXPECT_EQ(refused.exit_status, 5) << refused.out;
        EXPECT_EQ(response_of(refused)["code"], "runtime_integrity_failed");
    }
    EXPECT_EQ(session.calls(), std::vector<std::string>{}) << "no Wine started after the change";
}

}  // namespace
}  // namespace kst
