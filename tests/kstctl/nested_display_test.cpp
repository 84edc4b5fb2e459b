// The panel's own display, around the fake runtime on a virtual X display:
// the nested server listens only on the session's socket, its window on the
// user's display carries the panel's name and class, closing that window
// closes the panel as "Close Panel" does, and nothing of it outlives the
// session, a killed service included.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "service_session.hpp"
#include "test_support.hpp"

namespace kst {
namespace {

namespace fs = std::filesystem;
using test::ServiceSession;

constexpr auto patience = std::chrono::seconds(60);

// Polls `done` until it holds or the patience runs out.
template <class Condition>
bool wait_until(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// What can be read of `file`; a process's file in /proc fails to read
// (ESRCH) once it has exited, which counts as empty rather than as an error.
std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose command line names `needle` in one of its arguments.
std::vector<pid_t> processes_naming(const std::string& program, const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command_line = text_of(entry.path() / "cmdline");
        if (command_line.rfind(program, 0) == 0 && command_line.find(needle) != std::string::npos) {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// The inodes of the sockets process `pid` holds open.
std::set<std::string> socket_inodes_of(pid_t pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// How many of the Unix sockets process `pid` holds listen on each path
// (abstract ones with "@"), as the server named it in its own mount
// namespace. Only its own: other sessions' servers may take the same number
// in namespaces of their own.
std::map<std::string, int> listening_unix_sockets(pid_t pid) {
    const std::set<std::string> own = socket_inodes_of(pid);
    std::map<std::string, int> sockets;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, inode, path;
        if (!(fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path)) continue;
        if (state == "01" && flags == "00010000" && own.contains(inode)) ++sockets[path];
    }
    return sockets;
}

// TCP ports something listens on (IPv4 and IPv6).
std::set<unsigned> listening_tcp_ports() {
    std::set<unsigned> ports;
    for (const char* table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(table_path);
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (!(fields >> slot >> local >> remote >> state) || state != "0A") continue;
            ports.insert(static_cast<unsigned>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

// The window of the panel's display on the user's display, found by its class.
std::optional<std::string> panel_window(const std::string& display) {
    test::ProcessOptions options;
    options.environment = test::current_environment();
    (*options.environment)["DISPLAY"] = display;
    const auto found = test::run_process("/usr/bin/xdotool", {"search", "--class", "^kestrune-panel$"}, options);
    if (found.exit_status != 0 || found.out.empty()) return std::nullopt;
    return found.out.substr(0, found.out.find('\n'));
}

bool panel_window_visible(const std::string& display) {
    test::ProcessOptions options;
    options.environment = test::current_environment();
    (*options.environment)["DISPLAY"] = display;
    const auto found =
        test::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--class", "^kestrune-panel$"}, options);
    return found.exit_status == 0 && !found.out.empty();
}

std::string window_name(const std::string& display, const std::string& window) {
    test::ProcessOptions options;
    options.environment = test::current_environment();
    (*options.environment)["DISPLAY"] = display;
    const auto named = test::run_process("/usr/bin/xdotool", {"getwindowname", window}, options);
    return named.out.substr(0, named.out.find('\n'));
}

// What a window manager sends when the user closes a window.
bool send_close_request(const std::string& display, const std::string& window) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owner(connection, &xcb_disconnect);
    if (xcb_connection_has_error(connection)) return false;
    const auto atom = [connection](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection,
                                  xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(std::stoul(window));
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // A round trip: the server has handled the request before we disconnect.
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &std::free);
    return focus != nullptr;
}

class NestedDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        session.prepare_trusted();
        session.control("panel.mode", "sleep");
        service = session.start({"launch", session.source().string(), "--wait"});
        // The fake panel writes its signal masks once its environment is written.
        const fs::path written = session.control() / "panel.signals";
        ASSERT_TRUE(wait_until([&] { return fs::exists(written) && fs::file_size(written) > 0; }));
        for (std::ifstream in(session.control() / "panel.env"); std::getline(in, variable);) {
            if (variable.rfind("DISPLAY=:", 0) == 0) break;
        }
        ASSERT_EQ(variable.rfind("DISPLAY=:", 0), 0u);
        number = std::stoi(variable.substr(9));
        servers = processes_naming("/usr/bin/Xephyr", (session.layout().display_directory() / "authority").string());
        ASSERT_EQ(servers.size(), 1u);
    }

    void TearDown() override {
        if (service) {
            service->send(SIGTERM);
            service->finish();
        }
    }

    bool server_gone() const {
        return processes_naming("/usr/bin/Xephyr", (session.layout().display_directory() / "authority").string())
            .empty();
    }

    ServiceSession session;
    std::unique_ptr<test::BackgroundProcess> service;
    std::string variable;
    int number = -1;
    std::vector<pid_t> servers;
};

TEST_F(NestedDisplay, ListensOnlyOnTheSessionsSocketAndShowsAsThePanelsWindow) {
    const fs::path socket = session.layout().display_directory() / ("x11/X" + std::to_string(number));
    // One socket listens under the display's usual name, but only in the
    // server's own mount namespace: on the host that name is free and the
    // socket is the session's file. No abstract socket, no TCP port.
    const std::string usual = "/tmp/.X11-unix/X" + std::to_string(number);
    const auto sockets = listening_unix_sockets(servers.front());
    EXPECT_EQ(sockets.contains(usual) ? sockets.at(usual) : 0, 1);
    EXPECT_FALSE(sockets.contains("@" + usual));
    EXPECT_FALSE(listening_tcp_ports().contains(6000u + static_cast<unsigned>(number)));
    EXPECT_FALSE(fs::exists(usual));
    EXPECT_EQ(fs::status(socket).type(), fs::file_type::socket);
    // The session's folder is the user's alone.
    EXPECT_EQ(fs::status(session.layout().display_directory()).permissions() & fs::perms::all, fs::perms::owner_all);

    // Titled with the panel's product name; hidden while the panel has no window.
    const std::string& display = session.environment().at("DISPLAY");
    const auto window = panel_window(display);
    ASSERT_TRUE(window);
    EXPECT_EQ(window_name(display, *window), "RTI Virtual Panel");

    service->send(SIGTERM);
    const auto result = std::exchange(service, nullptr)->finish();
    EXPECT_EQ(nlohmann::json::parse(result.out)["code"], "panel_closed") << result.out;
    EXPECT_TRUE(server_gone());
    EXPECT_FALSE(panel_window(display));
    EXPECT_FALSE(fs::exists(session.layout().display_directory()));
}

TEST_F(NestedDisplay, ClosingItsWindowClosesThePanelAsCloseDoes) {
    const std::string& display = session.environment().at("DISPLAY");
    const auto window = panel_window(display);
    ASSERT_TRUE(window);
    ASSERT_TRUE(send_close_request(display, *window));

    const auto result = std::exchange(service, nullptr)->finish();
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    const auto response = nlohmann::json::parse(result.out);
    EXPECT_EQ(response["code"], "panel_closed") << result.out;
    EXPECT_TRUE(session.scan_prefix_processes().empty());
    EXPECT_TRUE(server_gone());
    EXPECT_FALSE(panel_window(display));
}

TEST_F(NestedDisplay, AKilledServiceTakesItAlongAndTheNextLaunchStartsAfresh) {
    const std::string& display = session.environment().at("DISPLAY");
    service->send(SIGKILL);
    EXPECT_EQ(std::exchange(service, nullptr)->finish().signal, SIGKILL);
    // The server dies with the service, and its window with the service's
    // connection; the folder stays for the next launch to clear.
    EXPECT_TRUE(wait_until([&] { return server_gone(); }));
    EXPECT_TRUE(wait_until([&] { return !panel_window(display); }));
    EXPECT_TRUE(wait_until([&] { return session.scan_prefix_processes().empty(); }));

    session.control("panel.mode", "exit 0");
    const auto next = session.run({"launch", session.source().string(), "--wait"});
    EXPECT_EQ(nlohmann::json::parse(next.out)["code"], "panel_exited") << next.out;
    EXPECT_FALSE(fs::exists(session.layout().display_directory()));
}

// The window notice of "launch": one line once the panel's window is on the
// user's screen, nothing while the panel runs without one.
class WindowNotice : public ::testing::Test {
protected:
    void SetUp() override {
        session.prepare_trusted();
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        read_end = ends[0];
        write_end = ends[1];
    }
    void TearDown() override {
        if (service) {
            service->send(SIGTERM);
            service->finish();
        }
        ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }

    void launch() {
        service = session.start({"launch", session.source().string(), "--wait", "--ready-fd", "3"}, {write_end});
        ::close(std::exchange(write_end, -1));
    }
    // Everything written so far, and whether the writer has closed its end.
    std::pair<std::string, bool> read_now() const {
        std::string bytes;
        char buffer[256];
        for (;;) {
            const ssize_t count = ::read(read_end, buffer, sizeof buffer);
            if (count > 0) {
                bytes.append(buffer, static_cast<std::size_t>(count));
            } else {
                return {bytes, count == 0};
            }
        }
    }

    ServiceSession session;
    std::unique_ptr<test::BackgroundProcess> service;
    int read_end = -1;
    int write_end = -1;
};

TEST_F(WindowNotice, ComesOnceThePanelsWindowIsOnTheScreen) {
    session.control("panel.mode", "window");
    launch();
    pollfd ready{read_end, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(patience).count())), 1);
    const auto [line, closed] = read_now();
    EXPECT_EQ(line, "panel_window_shown\n");
    const std::string& display = session.environment().at("DISPLAY");
    EXPECT_TRUE(wait_until([&] { return panel_window_visible(display); }));

    service->send(SIGTERM);
    const auto result = std::exchange(service, nullptr)->finish();
    EXPECT_EQ(nlohmann::json::parse(result.out)["code"], "panel_closed") << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_now(), std::make_pair(std::string(), true));
}

TEST_F(WindowNotice, NeverComesForAPanelWithoutAWindow) {
    session.control("panel.mode", "sleep");
    launch();
    ASSERT_TRUE(session.wait_for_panel_start());
    EXPECT_EQ(read_now(), std::make_pair(std::string(), false));

    service->send(SIGTERM);
    const auto result = std::exchange(service, nullptr)->finish();
    EXPECT_EQ(nlohmann::json::parse(result.out)["code"], "panel_closed") << result.out;
    EXPECT_EQ(read_now(), std::make_pair(std::string(), true));
}

// Anything but an open pipe or socket above standard error is refused before
// the panel starts: a line must never land in a file or on a terminal.
TEST_F(WindowNotice, RefusesWhatIsNotAnOpenPipe) {
    const fs::path file = session.root() / "notice.txt";
    test::write_file(file, "");
    const int regular = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(regular, 0);
    struct Case {
        const char* name;
        std::vector<std::string> descriptor;
        std::vector<int> passed;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"standard output", {"--ready-fd", "1"}, {}, "invalid_arguments"},
        {"not a number", {"--ready-fd", "three"}, {}, "invalid_arguments"},
        {"not open", {"--ready-fd", "9"}, {}, "ready_fd_invalid"},
        {"a regular file", {"--ready-fd", "3"}, {regular}, "ready_fd_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments{"launch", session.source().string(), "--wait"};
        arguments.insert(arguments.end(), c.descriptor.begin(), c.descriptor.end());
        const auto result = session.start(arguments, c.passed)->finish();
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(nlohmann::json::parse(result.out)["code"], c.code) << result.out;
    }
    ::close(regular);
    EXPECT_EQ(test::read_file(file), "");
    EXPECT_FALSE(fs::exists(session.control() / "panel.started"));
}

}  // namespace
}  // namespace kst
