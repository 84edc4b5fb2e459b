// The trust store under abuse: writers killed at random moments, several
// writers at once. Whatever happens, a reader finds a complete store (old or
// new), never a mix, and nothing but temporary files is left behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "kst/trust.hpp"
#include "test_support.hpp"
#include "trust_store_records.hpp"

extern char** environ;

namespace kst {
namespace {

using test::expected_record;
using test::TempDir;

// One child process; killed and reaped when the value goes away, so a failing
// assertion never leaves it running.
class Child {
public:
    explicit Child(const std::vector<std::string>& arguments) {
        std::vector<std::string> storage{test::helper_path("trust_store_writer").string()};
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : storage) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

    bool started() const { return pid_ > 0; }
    void kill_now() const { ::kill(pid_, SIGKILL); }
    // The raw wait status; the child is reaped.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Runs `writers` helper processes at once, writer w making `decisions`
// decisions numbered from w * 1000 with COMMAND, and waits until each has
// ended well.
void run_writers(const std::string& command, const std::filesystem::path& store, std::uint32_t writers,
                 std::uint32_t decisions) {
    std::vector<Child> children;
    for (std::uint32_t w = 0; w < writers; ++w) {
        children.emplace_back(
            std::vector<std::string>{command, store.string(), std::to_string(w * 1000), std::to_string(decisions)});
        ASSERT_TRUE(children.back().started());
    }
    for (auto& child : children) {
        const int status = child.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

std::uint32_t index_of(const std::string& digest) {
    return static_cast<std::uint32_t>(std::stoul(digest.substr(56), nullptr, 16));
}

// Every save puts a new file in place, so the inode tells saves apart; 0 when
// there is no store yet.
ino_t inode_of(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// ".trusted-panels.<digits>.<digits>.tmp"
bool is_temporary_name(std::string_view name) {
    constexpr std::string_view prefix = ".trusted-panels.";
    constexpr std::string_view suffix = ".tmp";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dot = middle.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dot != std::string_view::npos && digits(middle.substr(0, dot)) && digits(middle.substr(dot + 1));
}

// Everything in the trust directory apart from the store must be a temporary
// file of an interrupted save.
void expect_only_store_and_temporaries(const std::filesystem::path& directory, std::size_t* temporaries = nullptr) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name == "trusted-panels.json") continue;
        EXPECT_TRUE(is_temporary_name(name)) << name;
        ++count;
    }
    if (temporaries != nullptr) *temporaries = count;
}

TEST(TrustStoreCrashConsistency, KilledWritersLeaveACompleteStore) {
    TempDir dir;
    const auto trust_dir = dir / "trust";
    const auto store_path = trust_dir / "trusted-panels.json";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // A save with its two flushes takes some milliseconds here.
    std::uniform_int_distribution<int> delay_us(0, 60000);
    ASSERT_TRUE(is_temporary_name(trust_temp_name(::getpid(), 99)));
    ASSERT_FALSE(is_temporary_name(".trusted-panels.12.tmp"));

    std::size_t previous = 0;
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const ino_t before = inode_of(store_path);
        Child writer({"grow", store_path.string()});
        ASSERT_TRUE(writer.started());
        // Even rounds may kill the writer anywhere from its start-up on; odd
        // rounds first wait for one completed save (start-up is slow under
        // sanitizers and load), so that kills keep landing inside saves.
        if (round % 2 == 1) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (inode_of(store_path) == before && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        writer.kill_now();
        const int status = writer.wait();
        // The writer must have died by our signal, not by a failure of its own.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with " << WEXITSTATUS(status);

        auto store = load_trust_store(store_path);
        ASSERT_TRUE(store) << store.error().message();
        // Exactly the first n records of the sequence: one complete save.
        const std::size_t n = store->records.size();
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(store->records[i], expected_record(static_cast<std::uint32_t>(i))) << i;
        }
        // A later save never yields an older store.
        EXPECT_GE(n, previous);
        previous = n;
        if (std::filesystem::exists(trust_dir)) expect_only_store_and_temporaries(trust_dir);
    }
    // The writers did get work done between the kills.
    EXPECT_GT(previous, 0u);
}

TEST(TrustStoreConcurrency, WritersInSeveralProcessesNeverCorruptTheStore) {
    TempDir dir;
    const auto trust_dir = dir / "trust";
    const auto store_path = trust_dir / "trusted-panels.json";
    constexpr std::uint32_t writers = 4;
    constexpr std::uint32_t decisions = 40;

    // Every load in every writer succeeded: no writer ever saw a partial file.
    ASSERT_NO_FATAL_FAILURE(run_writers("trust", store_path, writers, decisions));

    auto store = load_trust_store(store_path);
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_FALSE(store->records.empty());
    bool some_writer_last_decision = false;
    for (const TrustRecord& record : store->records) {
        const std::uint32_t index = index_of(record.sha256);
        EXPECT_EQ(record, expected_record(index));
        EXPECT_LT(index % 1000, decisions);
        if (index % 1000 == decisions - 1) some_writer_last_decision = true;
    }
    // The last rename wins, and the last writer's last decision is in it.
    EXPECT_TRUE(some_writer_last_decision);
    std::size_t temporaries = 0;
    expect_only_store_and_temporaries(trust_dir, &temporaries);
    EXPECT_EQ(temporaries, 0u);
}

// Confirmations in several processes at once, each reloading the store under
// the folder's lock: every decision that was saved is in the final store.
TEST(TrustStoreConcurrency, ConfirmationsInSeveralProcessesAreAllKept) {
    TempDir dir;
    const auto trust_dir = dir / "trust";
    const auto store_path = trust_dir / "trusted-panels.json";
    constexpr std::uint32_t writers = 4;
    constexpr std::uint32_t decisions = 25;

    ASSERT_NO_FATAL_FAILURE(run_writers("add", store_path, writers, decisions));

    auto store = load_trust_store(store_path);
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_EQ(store->records.size(), writers * decisions);
    for (std::uint32_t w = 0; w < writers; ++w) {
        for (std::uint32_t i = 0; i < decisions; ++i) {
            const TrustRecord* record = store->get(expected_record(w * 1000 + i).sha256);
            ASSERT_NE(record, nullptr) << w << " " << i;
            EXPECT_EQ(*record, expected_record(w * 1000 + i));
        }
    }
    std::size_t temporaries = 0;
    expect_only_store_and_temporaries(trust_dir, &temporaries);
    EXPECT_EQ(temporaries, 0u);
}

// Writers in one process share a process ID, so their temporary names differ
// only by the attempt number; each must find a free one.
TEST(TrustStoreConcurrency, WritersInOneProcessUseDistinctTemporaryFiles) {
    TempDir dir;
    const auto store_path = dir / "trusted-panels.json";
    constexpr std::uint32_t threads = 4;
    constexpr std::uint32_t saves = 25;
    std::vector<std::thread> workers;
    std::vector<int> failures(threads, 0);
    for (std::uint32_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < saves; ++i) {
                TrustStore store;
                if (!store.trust(expected_record(t * 1000 + i)) || !save_trust_store(store_path, store)) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    for (std::uint32_t t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << t;

    auto store = load_trust_store(store_path);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->records.size(), 1u);
    // The globally last rename is some thread's last save.
    const std::uint32_t index = index_of(store->records[0].sha256);
    EXPECT_EQ(store->records[0], expected_record(index));
    EXPECT_EQ(index % 1000, saves - 1);
    std::size_t temporaries = 0;
    expect_only_store_and_temporaries(dir.path(), &temporaries);
    EXPECT_EQ(temporaries, 0u);
}

}  // namespace
}  // namespace kst
