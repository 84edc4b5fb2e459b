/*
 * Pins down the path helpers in two groups. The first hands them strings only: a cursor splits
 * text into components, and the name, normal form and containment checks are held against tables
 * of inputs. The second goes to disk, where links made in a temporary directory show which
 * functions follow a link, which refuse one, and that a dangling link resolves to nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kst/path.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

using test::TempDir;

// next_raw yields one more component than there are slashes, empty ones included: "/a//b/" has
// four slashes and gives five. next drops empty and "." components but keeps "..", so its caller
// still has to deal with parent steps.
TEST(PathCursor, SplitsAtEverySeparatorOrOnlyAtNames) {
    const struct {
        const char* text;
        std::vector<std::string> raw;
        std::vector<std::string> named;
    } cases[] = {
        {"", {""}, {}},
        {"a", {"a"}, {"a"}},
        {"/a//b/", {"", "a", "", "b", ""}, {"a", "b"}},
        {"bin/./wine", {"bin", ".", "wine"}, {"bin", "wine"}},
        {"./..", {".", ".."}, {".."}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> raw;
        std::vector<std::string> named;
        std::string_view component;
        PathCursor raw_cursor(c.text);
        while (raw_cursor.next_raw(component)) raw.emplace_back(component);
        PathCursor named_cursor(c.text);
        while (named_cursor.next(component)) named.emplace_back(component);
        EXPECT_EQ(raw, c.raw) << c.text;
        EXPECT_EQ(named, c.named) << c.text;
    }
}

// Repeated slashes, a trailing slash and an inner "." are tolerated. An empty path, a leading
// slash or a leading "." component is refused, and ".." is refused in every position tried.
TEST(SafeRelativePath, AcceptsOnlyPlainNames) {
    struct Case {
        const char* path;
        bool safe;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"bin/wine", true},
             {"bin//wine", true},
             {"bin/wine/", true},
             {"bin/./wine", true},
             {".hidden/file", true},
             {"wine", true},
             {"", false},
             {"/bin/wine", false},
             {"./bin", false},
             {".", false},
             {"..", false},
             {"bin/../wine", false},
             {"bin/..", false},
         }) {
        EXPECT_EQ(safe_relative_path(c.path), c.safe) << c.path;
    }
}

TEST(PathText, NamesNormalFormsAndRemainders) {
    EXPECT_EQ(normalized_relative_path("bin//./wine/"), "bin/wine");
    EXPECT_EQ(normalized_relative_path("./"), "");

    const std::vector<std::pair<std::string, std::optional<std::string>>> names = {
        {"/a/b.exe", "b.exe"}, {"b.exe/./", "b.exe"}, {"a/../b", "b"},     {"a/..", std::nullopt},
        {"/", std::nullopt},   {"", std::nullopt},    {".", std::nullopt},
    };
    for (const auto& [path, name] : names) EXPECT_EQ(last_component(path), name) << path;

    // The child must continue the root's text at a slash. One trailing slash on the root is
    // accepted, but a doubled slash, "." or ".." in the rest gives nothing, as do equal paths and
    // an empty root.
    const struct {
        const char* root;
        const char* child;
        std::optional<std::string_view> rest;
    } below[] = {
        {"/rt", "/rt/bin/wine", "bin/wine"},    {"/rt/", "/rt/bin", "bin"},        {"/rt", "/rt", std::nullopt},
        {"/rt", "/rt-other/bin", std::nullopt}, {"/rt", "/rt//bin", std::nullopt}, {"/rt", "/rt/./bin", std::nullopt},
        {"/rt", "/rt/bin/../x", std::nullopt},  {"", "bin", std::nullopt},
    };
    for (const auto& c : below) EXPECT_EQ(relative_below(c.root, c.child), c.rest) << c.root << " " << c.child;
}

TEST(PathResolution, WithinComparesWholeComponents) {
    EXPECT_TRUE(path_within("/rt/bin", "/rt"));
    EXPECT_TRUE(path_within("/rt", "/rt"));
    EXPECT_TRUE(path_within("/rt", "/rt/"));
    EXPECT_FALSE(path_within("/rt-other", "/rt"));
    EXPECT_FALSE(path_within("/", "/rt"));

    // canonical_directory refuses a path that is itself a link, even one to a real directory,
    // whereas canonical_path follows it.
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(canonical_directory(dir / "real"), std::filesystem::canonical(dir / "real"));
    EXPECT_EQ(canonical_directory(dir / "link"), std::nullopt);
    EXPECT_EQ(canonical_path(dir / "link"), std::filesystem::canonical(dir / "real"));
    EXPECT_EQ(canonical_path(dir / "missing"), std::nullopt);
}

TEST(PrefixResolution, ComparesComponentByComponent) {
    TempDir dir;
    std::filesystem::create_directories(dir / "root/inner");
    std::filesystem::create_directories(dir / "root-other");
    std::filesystem::create_symlink("root/inner", dir / "to-inner");
    std::filesystem::create_symlink("root-other", dir / "to-other");
    std::filesystem::create_symlink("missing", dir / "dangling");
    const std::filesystem::path root = std::filesystem::canonical(dir / "root");
    EXPECT_TRUE(resolves_within(dir / "to-inner", root));
    EXPECT_TRUE(resolves_within(dir / "root", root));
    EXPECT_FALSE(resolves_within(dir / "to-other", root));  // a shared text prefix is not enough
    EXPECT_FALSE(resolves_within(dir / "dangling", root));
    EXPECT_TRUE(resolves_to(dir / "to-inner", root / "inner"));
    EXPECT_FALSE(resolves_to(dir / "to-inner", root));
    // The link's text leads to exactly this path, but nothing exists there, so even a matching
    // name does not count.
    EXPECT_FALSE(resolves_to(dir / "dangling", dir.path() / "missing"));
}

}  // namespace
}  // namespace kst
