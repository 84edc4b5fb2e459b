// The runtime assembled from Debian's Wine (scripts/wine-runtime) as the
// service sees it: self-contained, verified by doctor.
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "service_session.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;

// Whether a script names a system path: "/usr/" other than through "../usr/"
// inside the tree.
bool names_system_path(const std::string& text) {
    for (auto at = text.find("/usr/"); at != std::string::npos; at = text.find("/usr/", at + 1)) {
        if (at < 2 || text.compare(at - 2, 2, "..") != 0) return true;
    }
    return false;
}

// The installed Wine's package version, asked of dpkg itself.
std::string installed_wine_version() {
    const auto result = test::run_process("/usr/bin/dpkg-query", {"-W", "-f=${Version}", "wine64"});
    EXPECT_EQ(result.exit_status, 0);
    return result.out;
}

TEST(RealRuntime, IsSelfContained) {
    const auto runtime = test::real_wine_runtime();
    const fs::path canonical_root = fs::canonical(runtime.root);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(runtime.root)) {
        const std::string relative = fs::relative(entry.path(), runtime.root).string();
        SCOPED_TRACE(relative);
        // Every link resolves inside the tree.
        if (entry.is_symlink()) {
            const fs::path target = fs::canonical(entry.path());
            EXPECT_EQ(fs::relative(target, canonical_root).string().rfind("..", 0), std::string::npos);
        } else if (entry.is_regular_file()) {
            ++files;
            // Scripts (the entry points among them) name no system Wine file.
            if (entry.file_size() < 65536) {
                const std::string text = test::read_file(entry.path());
                if (text.rfind("#!", 0) == 0) {
                    EXPECT_FALSE(names_system_path(text));
                }
            }
        }
        // No documentation or manual pages.
        for (const char* folder : {"usr/share/doc", "usr/share/man"}) {
            EXPECT_NE(relative.rfind(folder, 0), 0u);
        }
    }
    EXPECT_GT(files, 1000u);
    for (const char* entry_point : {"bin/wine", "bin/wineserver", "bin/wine32", "usr/lib/wine/wineserver"}) {
        SCOPED_TRACE(entry_point);
        EXPECT_EQ(::access((runtime.root / entry_point).c_str(), X_OK), 0);
    }
}

TEST(RealRuntime, DoctorVerifiesIt) {
    test::ServiceSession session(test::real_wine_runtime());
    const auto result = session.run({"doctor"});
    ASSERT_EQ(result.exit_status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    const auto response = test::response_of(result);
    EXPECT_EQ(response["code"], "doctor_complete");
    const auto& runtime = response["data"]["runtime"];
    EXPECT_EQ(runtime["status"], "verified");
    EXPECT_EQ(runtime["provider_id"], "com.harlune.kestrune.debian-wine");
    EXPECT_EQ(runtime["provider_version"], installed_wine_version());
    const auto manifest = nlohmann::json::parse(test::read_file(session.runtime().manifest));
    EXPECT_EQ(runtime["tree_sha256"], manifest["tree_sha256"]);
}

}  // namespace
}  // namespace kst
