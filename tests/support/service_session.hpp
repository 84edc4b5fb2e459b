#pragma once

// The launcher service as a process against a private state root and the fake
// Wine runtime. Layout of one session folder (below the build's
// fake-wine-sessions folder, which the stray-process check watches):
//   state/                    the state root
//   state/state/sandbox-home/fake-wine/
//                             the fake runtime's control folder (in the sandbox)
//   wine/, runtime-manifest.json
//   source/valid.exe          a copy of the accepted test panel (or of the
//                             panel the session was given, under its own name)

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_runtime.hpp"
#include "kst/contract/state_layout.hpp"
#include "real_wine_panel.hpp"
#include "test_support.hpp"

namespace kst::test {

inline constexpr std::string_view valid_panel_sha256 =
    "5ec8a7481345bf1d697058955d147d9cc0d9aecb80583a21ffdb799cec782a81";

// A child running in the background with its output collected at the end.
// Destroying it without `finish` kills and reaps it.
class BackgroundProcess {
public:
    // With `environment` as the child's whole environment (ours when empty);
    // `passed` become the child's descriptors 3, 4, ... in this order;
    // `input`, when not negative, its standard input (else the null device).
    BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::map<std::string, std::string>& environment = {}, const std::vector<int>& passed = {},
                      int input = -1);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send(int signal) const;
    // Reads both outputs to their end and waits for the process.
    ProcessResult finish();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

class ServiceSession {
public:
    // With a fresh copy of the fake runtime.
    ServiceSession();
    // With the given runtime, e.g. the real one (real_wine_runtime), which is shared and never changed.
    explicit ServiceSession(FakeRuntime runtime);
    // With the given runtime, running `panel` with the service chosen for it.
    ServiceSession(FakeRuntime runtime, const RealWinePanel& panel);

    const std::filesystem::path& root() const { return dir_.path(); }
    // The service's state root, and where everything lives below it.
    std::filesystem::path state() const { return dir_ / "state"; }
    contract::StateLayout layout() const { return contract::StateLayout(state()); }
    // The prefix the session's panel runs in.
    std::filesystem::path prefix() const { return layout().panel_prefix(panel_sha256_); }
    // Where the fake Wine reads its controls and records its calls.
    std::filesystem::path control() const { return layout().sandbox_home() / "fake-wine"; }
    std::filesystem::path source() const { return dir_ / "source" / panel_.filename(); }
    const std::string& panel_sha256() const { return panel_sha256_; }
    const std::filesystem::path& service() const { return service_; }
    std::filesystem::path staged() const;
    const FakeRuntime& runtime() const { return runtime_; }

    // The service's environment: ours with HOME set to an empty folder of the
    // session (so no ~/.Xauthority of the user's leaks in), no XAUTHORITY and
    // DISPLAY naming a virtual display that this test program starts once
    // (shared_virtual_display): the fake runtime draws nothing, but a launch
    // shows the panel on a display of its own, nested in the user's. Tests
    // change it here.
    std::map<std::string, std::string>& environment() { return environment_; }

    // The global path options, then `arguments`.
    std::vector<std::string> arguments(const std::vector<std::string>& arguments) const;
    ProcessResult run(const std::vector<std::string>& arguments) const;
    std::unique_ptr<BackgroundProcess> start(const std::vector<std::string>& arguments,
                                             const std::vector<int>& passed = {}, int input = -1) const;

    // prepare --trust with the panel's digest; fails the test unless it succeeds.
    void prepare_trusted() const;

    // Writes a control file of the fake runtime (see fake-wine/lib/common.sh).
    void control(std::string_view name, std::string_view content) const;
    // The invocations the fake runtime recorded, one per line.
    std::vector<std::string> calls() const;
    void clear_calls() const;
    // Waits (up to 20 s) until the fake panel runs: registered with the fake
    // server and with drive Z: mapped again.
    bool wait_for_panel_start() const;
    // Processes still running with this session's prefix.
    std::vector<pid_t> prefix_processes() const;
    std::vector<pid_t> scan_prefix_processes() const { return scan_prefix_processes(prefix()); }
    // The same for another panel's prefix.
    std::vector<pid_t> scan_prefix_processes(const std::filesystem::path& prefix) const;

private:
    TempDir dir_;
    FakeRuntime runtime_;
    std::filesystem::path panel_;
    std::string panel_sha256_;
    std::filesystem::path service_;
    std::map<std::string, std::string> environment_;
};

// The one JSON line of a service response.
nlohmann::json response_of(const ProcessResult& result);

}  // namespace kst::test
