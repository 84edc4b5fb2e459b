// Wine's own set-up window ("The Wine configuration in … is being updated",
// with the user's home path in it) on a virtual X display: Wine's initializer
// shows it whenever it finds a display, and the service's first-use set-up
// never lets it find one, with the sandbox or without it.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "fake_runtime.hpp"
#include "kst/ctl/commands.hpp"
#include "service_session.hpp"
#include "test_support.hpp"
#include "virtual_display.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;

// The top-level windows mapped on a display from the watch's start on: the
// X server reports each to a client that listens on the root window.
class MapWatch {
public:
    explicit MapWatch(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &events);
        round_trip();
        listening_ = true;
    }
    ~MapWatch() { xcb_disconnect(connection_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    bool listening() const { return listening_; }

    // Every window mapped until now: after a round trip the server has sent
    // each event it had for this client.
    std::vector<xcb_window_t> mapped() {
        round_trip();
        for (xcb_generic_event_t* event; (event = xcb_poll_for_event(connection_)) != nullptr; std::free(event)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                mapped_.push_back(reinterpret_cast<xcb_map_notify_event_t*>(event)->window);
            }
        }
        return mapped_;
    }

private:
    void round_trip() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    bool listening_ = false;
    std::vector<xcb_window_t> mapped_;
};

TEST(RealFirstSetUp, WinesOwnSetUpWindowNeverShows) {
    test::VirtualDisplay display;
    const test::FakeRuntime runtime = test::real_wine_runtime();

    {
        SCOPED_TRACE("Wine's initializer with a display: its window shows, and the watch sees it");
        test::TempDir home;
        MapWatch watch(display.name());
        ASSERT_TRUE(watch.listening());
        test::ProcessOptions options;
        options.environment = std::map<std::string, std::string>{{"WINEPREFIX", (home / "prefix").string()},
                                                                 {"HOME", home.path().string()},
                                                                 {"WINEDEBUG", "-all"},
                                                                 {"DISPLAY", display.name()},
                                                                 {"PATH", "/usr/bin:/bin"}};
        ASSERT_EQ(test::run_process(runtime.root / "bin/wine", {"wineboot", "--init"}, options).exit_status, 0);
        ASSERT_EQ(test::run_process(runtime.root / "bin/wineserver", {"-w"}, options).exit_status, 0);
        EXPECT_FALSE(watch.mapped().empty());
    }

    for (const bool sandboxed : {true, false}) {
        SCOPED_TRACE(sandboxed ? "setup in the sandbox" : "setup allowed to run without the sandbox");
        test::ServiceSession session(runtime);
        ctl::Environment environment;
        environment.home = session.root().string();
        environment.executable = test::kstctl_path();
        environment.display = display.name();
        if (!sandboxed) environment.sandbox = session.root() / "missing/bwrap";
        ctl::Cli cli;
        cli.state_root = session.state();
        cli.runtime_root = runtime.root;
        cli.runtime_manifest = runtime.manifest;
        cli.allow_unsandboxed = !sandboxed;
        cli.subcommand = ctl::SetupCommand{};

        MapWatch watch(display.name());
        ASSERT_TRUE(watch.listening());
        const auto done = ctl::execute(cli, environment);
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(done->code, "setup_complete");
        EXPECT_TRUE(fs::is_regular_file(session.layout().pristine_prefix() / "system.reg"));
        EXPECT_EQ(watch.mapped(), std::vector<xcb_window_t>{});
    }
}

}  // namespace
}  // namespace kst
