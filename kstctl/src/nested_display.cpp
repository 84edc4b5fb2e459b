#include "kst/ctl/nested_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kst/contract/panel_window.hpp"
#include "kst/file_util.hpp"
#include "kst/platform/process.hpp"
#include "kst/platform/unique_fd.hpp"
#include "xcb_support.hpp"

namespace kst::ctl {
namespace {

using xcb::intern;
using xcb::owned;
using xcb::set_text;

namespace fs = std::filesystem;

constexpr const char* x11_socket_folder = "/tmp/.X11-unix";
// In the display folder once the panel has started in the session.
constexpr const char* panel_started_marker = "panel-started";
constexpr std::string_view cookie_protocol = "MIT-MAGIC-COOKIE-1";
constexpr std::size_t cookie_size = 16;
// The server answers within a second on an idle machine; the bound only
// keeps a server that never comes up from hanging the launch.
constexpr auto server_start_limit = std::chrono::seconds(20);
// Display numbers the nested server may take. Starting above the numbers
// desktops and test servers use keeps it clear of their abstract sockets,
// which a panel sharing the host's network could otherwise name.
constexpr int first_display_number = 32;
constexpr int last_display_number = 999;
// Until the panel's window shows, the server's screen has this size.
constexpr std::uint16_t initial_width = 640;
constexpr std::uint16_t initial_height = 480;

CliFailure unavailable() { return CliFailure::make(text::nested_display_unavailable); }

// The names of the abstract sockets that exist on this host ("@/tmp/...").
std::set<std::string> abstract_sockets() {
    std::set<std::string> names;
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        const auto at = line.find(" @");
        if (at != std::string::npos) names.insert(line.substr(at + 2));
    }
    return names;
}

// A number no X server of the host uses, by socket file or abstract socket.
std::optional<int> free_display_number() {
    const std::set<std::string> taken = abstract_sockets();
    for (int number = first_display_number; number <= last_display_number; ++number) {
        const std::string socket = std::string(x11_socket_folder) + "/X" + std::to_string(number);
        std::error_code error;
        if (fs::exists(fs::symlink_status(socket, error)) || taken.contains(socket)) continue;
        return number;
    }
    return std::nullopt;
}

// The socket file of a local display name (":0", ":0.1", "unix:0"); none for
// a display reached over the network.
std::optional<fs::path> local_socket_of(const std::string& display) {
    std::string_view rest = display;
    if (rest.starts_with("unix:")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with(":")) {
        rest.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    const std::string_view number = rest.substr(0, rest.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return fs::path(x11_socket_folder) / ("X" + std::string(number));
}

void append_counted(std::string& out, std::string_view bytes) {
    out.push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(bytes.size() & 0xff));
    out.append(bytes);
}

// One authority entry for any host and any display number (family 0xffff,
// empty address and number), so that it holds whatever the sandbox's host
// name and display number are.
bool write_authority(const fs::path& file, const std::string& cookie) {
    std::string entry;
    entry.push_back(static_cast<char>(0xff));
    entry.push_back(static_cast<char>(0xff));
    append_counted(entry, "");
    append_counted(entry, "");
    append_counted(entry, cookie_protocol);
    append_counted(entry, cookie);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    platform::UniqueFd owner(fd);
    std::size_t written = 0;
    while (written < entry.size()) {
        const ssize_t count = ::write(fd, entry.data() + written, entry.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// The cookie of the one entry write_authority writes; none for anything else.
std::optional<std::string> cookie_of(std::string_view entry) {
    std::size_t at = 2;  // the family
    std::string_view fields[4];
    for (std::string_view& field : fields) {
        if (entry.size() < at + 2) return std::nullopt;
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(entry[at])) << 8 |
                                   static_cast<unsigned char>(entry[at + 1]);
        at += 2;
        if (entry.size() < at + length) return std::nullopt;
        field = entry.substr(at, length);
        at += length;
    }
    if (at != entry.size() || fields[2] != cookie_protocol || fields[3].size() != cookie_size) return std::nullopt;
    return std::string(fields[3]);
}

std::optional<std::string> new_cookie() {
    std::string cookie(cookie_size, '\0');
    std::size_t filled = 0;
    while (filled < cookie.size()) {
        const ssize_t count = ::getrandom(cookie.data() + filled, cookie.size() - filled, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(count);
    }
    return cookie;
}

// Reads the display number the server writes to the descriptor -displayfd
// names once it accepts clients.
std::optional<int> read_display_number(int fd, std::chrono::steady_clock::time_point deadline) {
    std::string text;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return std::nullopt;
        char c = 0;
        const ssize_t count = ::read(fd, &c, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count != 1) return std::nullopt;  // the server ended first
        if (c == '\n') break;
        if (c < '0' || c > '9' || text.size() > 6) return std::nullopt;
        text.push_back(c);
    }
    if (text.empty()) return std::nullopt;
    return std::atoi(text.c_str());
}

// A client connection to the nested server through its socket file, with
// the session's cookie.
xcb_connection_t* connect_nested(const fs::path& socket, const std::string& cookie) {
    // A socket address holds 107 bytes, and a home folder can make the
    // session's path longer: the socket is named through a descriptor of
    // its folder instead, which keeps the address short whatever the path.
    const int folder_fd = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) return nullptr;
    platform::UniqueFd folder(folder_fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + socket.filename().string();
    if (path.size() >= sizeof address.sun_path) return nullptr;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    int connected = -1;
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        ::close(fd);
        return nullptr;
    }
    std::string name(cookie_protocol);
    std::string data = cookie;
    xcb_auth_info_t authority{static_cast<int>(name.size()), name.data(), static_cast<int>(data.size()), data.data()};
    // xcb owns the descriptor from here on, also when the connection fails.
    return xcb_connect_to_fd(fd, &authority);
}

}  // namespace

struct NestedDisplay::State {
    fs::path folder;
    SandboxDisplay sandbox;
    std::string cookie;
    pid_t server = -1;
    platform::UniqueFd ready;  // the read end of the server's -displayfd pipe

    xcb_connection_t* host = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;  // ours, on the user's display
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t delete_window = XCB_ATOM_NONE;

    xcb_connection_t* nested = nullptr;
    xcb_window_t nested_root = XCB_WINDOW_NONE;
    xcb_window_t panel = XCB_WINDOW_NONE;  // the panel's top-level window, once mapped
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool shown = false;
    bool close_requested = false;

    fs::path paste_offer;
    std::optional<PanelClipboard> clipboard;

    ~State() {
        if (nested) xcb_disconnect(nested);
        if (server > 0) {
            ::kill(server, SIGKILL);
            platform::wait_for(server);
        }
        if (host) {
            if (window != XCB_WINDOW_NONE) xcb_destroy_window(host, window);
            xcb_flush(host);
            xcb_disconnect(host);
        }
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }

    bool open_host_window(const Paths& paths, const std::string& title);
    bool start_server(const Paths& paths);
    bool server_ready();
    void follow_panel(xcb_window_t candidate);
    void handle_nested(const xcb_generic_event_t* event);
    void handle_host(const xcb_generic_event_t* event);
    void fit_host_window();
    void take_offered_text();

    // Handles every event either connection holds; whether there was one.
    bool handle_queued_events() {
        bool any = false;
        while (auto* event = xcb_poll_for_event(nested)) {
            handle_nested(event);
            std::free(event);
            any = true;
        }
        while (auto* event = xcb_poll_for_event(host)) {
            handle_host(event);
            std::free(event);
            any = true;
        }
        return any;
    }
};

bool NestedDisplay::State::open_host_window(const Paths& paths, const std::string& title) {
    int screen_number = 0;
    host = xcb_connect(paths.display.name->c_str(), &screen_number);
    if (xcb_connection_has_error(host)) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(host));
    for (int skipped = 0; skipped < screen_number && screens.rem > 0; ++skipped) xcb_screen_next(&screens);
    if (screens.rem == 0) return false;
    const xcb_screen_t* screen = screens.data;

    window = xcb_generate_id(host);
    const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(host, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, initial_width, initial_height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    set_text(host, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    set_text(host, window, intern(host, "_NET_WM_NAME"), intern(host, "UTF8_STRING"), title);
    std::string window_class = contract::panel_window_class;
    window_class.push_back('\0');
    window_class += contract::panel_window_class;
    window_class.push_back('\0');
    set_text(host, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, window_class);
    protocols = intern(host, "WM_PROTOCOLS");
    delete_window = intern(host, "WM_DELETE_WINDOW");
    if (protocols != XCB_ATOM_NONE && delete_window != XCB_ATOM_NONE) {
        xcb_change_property(host, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &delete_window);
    }
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(host, XCB_PROP_MODE_REPLACE, window, intern(host, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    return xcb_flush(host) > 0 && !xcb_connection_has_error(host);
}

bool NestedDisplay::State::start_server(const Paths& paths) {
    auto pipe = platform::make_pipe();
    if (!pipe) return false;
    const fs::path x11_folder = folder / "x11";

    // The server's own mount namespace: the host as it is, except a private
    // /tmp whose socket folder is the session's; the user's display socket
    // and authority file stay reachable for the server itself.
    std::vector<std::string> arguments = {"--dev-bind",     "/", "/", "--tmpfs", "/tmp", "--bind", x11_folder.string(),
                                          x11_socket_folder};
    if (const auto host_socket = local_socket_of(*paths.display.name)) {
        arguments.insert(arguments.end(), {"--ro-bind-try", host_socket->string(), host_socket->string()});
    }
    std::vector<std::string> environment = {"DISPLAY=" + *paths.display.name, "PATH=/usr/bin:/bin"};
    if (paths.display.authority) {
        const std::string authority = paths.display.authority->string();
        arguments.insert(arguments.end(), {"--ro-bind-try", authority, authority});
        environment.push_back("XAUTHORITY=" + authority);
    }
    const std::string own_authority = sandbox.authority.string();
    char parent[32];
    std::snprintf(parent, sizeof parent, "0x%x", window);
    arguments.insert(arguments.end(),
                     {"--ro-bind", own_authority, own_authority, "--unshare-pid", "--die-with-parent", "--",
                      nested_server_path, ":" + std::to_string(sandbox.number), "-displayfd", "1", "-nolisten", "tcp",
                      // "local" is the abstract socket here; the socket file stays.
                      "-nolisten", "local", "-auth", own_authority, "-parent", parent, "-resizeable", "-no-host-grab",
                      "-nopn", "-noreset"});
    const auto pid = platform::spawn(
        platform::SpawnRequest{*paths.sandbox, arguments, environment, pipe->write_end.get(), false, -1});
    if (!pid) return false;
    server = *pid;
    pipe->write_end.reset();
    ready = std::move(pipe->read_end);
    return true;
}

bool NestedDisplay::State::server_ready() {
    const auto number = read_display_number(ready.get(), std::chrono::steady_clock::now() + server_start_limit);
    return number && *number == sandbox.number && fs::exists(sandbox.socket);
}

void NestedDisplay::State::fit_host_window() {
    const std::uint32_t size[] = {width, height};
    xcb_configure_window(host, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    // A fixed size: the panel's window does not grow, so neither does its frame.
    std::array<std::uint32_t, 18> hints{};
    constexpr std::uint32_t program_min_size = 1u << 4;
    constexpr std::uint32_t program_max_size = 1u << 5;
    hints[0] = program_min_size | program_max_size;
    hints[5] = width;
    hints[6] = height;
    hints[7] = width;
    hints[8] = height;
    xcb_change_property(host, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        static_cast<std::uint32_t>(hints.size()), hints.data());
    if (!shown) {
        xcb_map_window(host, window);
        shown = true;
    }
    xcb_flush(host);
}

void NestedDisplay::State::follow_panel(xcb_window_t candidate) {
    auto geometry = owned(xcb_get_geometry_reply(nested, xcb_get_geometry(nested, candidate), nullptr));
    // Wine's helper windows are a pixel wide; the panel's window is real.
    if (!geometry || geometry->width <= 1 || geometry->height <= 1) return;
    panel = candidate;
    // No window manager runs on the nested display: the panel's window goes
    // to its corner, and the desktop's window is its frame.
    if (geometry->x != 0 || geometry->y != 0) {
        const std::uint32_t corner[] = {0, 0};
        xcb_configure_window(nested, panel, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, corner);
        xcb_flush(nested);
    }
    width = static_cast<std::uint16_t>(geometry->width + 2 * geometry->border_width);
    height = static_cast<std::uint16_t>(geometry->height + 2 * geometry->border_width);
    fit_host_window();
}

void NestedDisplay::State::handle_nested(const xcb_generic_event_t* event) {
    if (clipboard && clipboard->handle(event)) return;
    switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
            const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (panel == XCB_WINDOW_NONE && !mapped->override_redirect && mapped->event == nested_root) {
                follow_panel(mapped->window);
            }
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            if (configured->window != panel) break;
            const auto new_width = static_cast<std::uint16_t>(configured->width + 2 * configured->border_width);
            const auto new_height = static_cast<std::uint16_t>(configured->height + 2 * configured->border_width);
            if (configured->x != 0 || configured->y != 0 || new_width != width || new_height != height) {
                follow_panel(panel);
            }
            break;
        }
        case XCB_UNMAP_NOTIFY:
        case XCB_DESTROY_NOTIFY: {
            const auto* gone = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            if (gone->window == panel) panel = XCB_WINDOW_NONE;  // the next top-level window takes its place
            break;
        }
        default:
            break;
    }
}

void NestedDisplay::State::handle_host(const xcb_generic_event_t* event) {
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return;
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (message->window == window && message->type == protocols && message->format == 32 &&
        message->data.data32[0] == delete_window) {
        close_requested = true;
    }
}

// The session command leaves text to paste as one whole file (it renames it
// into place) and waits for it to go.
void NestedDisplay::State::take_offered_text() {
    auto file = open_regular_file(paste_offer);
    if (!file) return;
    std::string text;
    const bool read = read_up_to(file->get(), panel_text_limit, text);
    std::error_code error;
    fs::remove(paste_offer, error);
    if (read) clipboard->offer(std::move(text));
}

Result<NestedDisplay, CliFailure> NestedDisplay::begin(const Paths& paths, const std::string& title) {
    if (!paths.display.name || !paths.sandbox) return fail(unavailable());
    auto state = std::make_unique<State>();
    const fs::path folder = paths.layout().display_directory();
    // What a killed session left: its server died with it, its files stay.
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) return fail(unavailable());
    if (auto created = create_private_directory(folder); !created) return fail(created.error());
    state->folder = folder;
    fs::create_directory(folder / "x11", error);
    if (error) return fail(unavailable());

    const auto number = free_display_number();
    auto cookie = new_cookie();
    if (!number || !cookie) return fail(unavailable());
    state->cookie = std::move(*cookie);
    state->sandbox = SandboxDisplay{folder / "x11" / ("X" + std::to_string(*number)), folder / "authority", *number};
    if (!write_authority(state->sandbox.authority, state->cookie)) return fail(unavailable());

    if (!state->open_host_window(paths, title)) return fail(unavailable());
    if (!state->start_server(paths)) return fail(unavailable());
    state->paste_offer = paths.layout().panel_paste_offer();
    return NestedDisplay(std::move(state));
}

Result<void, CliFailure> NestedDisplay::await_ready() {
    State& state = *state_;
    if (!state.server_ready()) return fail(unavailable());
    state.nested = connect_nested(state.sandbox.socket, state.cookie);
    if (xcb_connection_has_error(state.nested)) return fail(unavailable());
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(state.nested)).data;
    if (!screen) return fail(unavailable());
    state.nested_root = screen->root;
    const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_change_window_attributes(state.nested, state.nested_root, XCB_CW_EVENT_MASK, mask);
    state.clipboard.emplace(state.nested, state.nested_root);
    if (xcb_flush(state.nested) <= 0) return fail(unavailable());
    return {};
}

NestedDisplay::NestedDisplay(std::unique_ptr<State> state) : state_(std::move(state)) {}
NestedDisplay::NestedDisplay(NestedDisplay&& other) noexcept = default;
NestedDisplay::~NestedDisplay() = default;

const SandboxDisplay& NestedDisplay::sandbox_display() const { return state_->sandbox; }

std::string NestedDisplay::display_variable() const { return "DISPLAY=:" + std::to_string(state_->sandbox.number); }

std::string NestedDisplay::authority_variable() const { return "XAUTHORITY=" + state_->sandbox.authority.string(); }

void NestedDisplay::pump(int timeout_ms, int other_fd) {
    State& state = *state_;
    std::array<pollfd, 3> watched{pollfd{xcb_get_file_descriptor(state.host), POLLIN, 0},
                                  pollfd{xcb_get_file_descriptor(state.nested), POLLIN, 0},
                                  pollfd{other_fd, POLLIN, 0}};
    // Events xcb has already read would not wake poll: those first.
    if (!state.handle_queued_events()) {
        int polled = -1;
        do {
            polled = ::poll(watched.data(), watched.size(), timeout_ms);
        } while (polled < 0 && errno == EINTR);
        state.handle_queued_events();
    }
    // The user's display gone takes the panel's window with it.
    if (xcb_connection_has_error(state.host)) state.close_requested = true;
    state.take_offered_text();
}

bool NestedDisplay::close_requested() const { return state_->close_requested; }

bool NestedDisplay::shown() const { return state_->shown; }

void NestedDisplay::mark_panel_started() {
    const fs::path marker = state_->folder / panel_started_marker;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

bool display_awaits_panel(const Paths& paths) {
    const fs::path folder = paths.layout().display_directory();
    std::error_code error;
    return fs::is_directory(fs::symlink_status(folder, error)) &&
           !fs::exists(fs::symlink_status(folder / panel_started_marker, error));
}

pid_t NestedDisplay::server_pid() const { return state_->server; }

xcb_connection_t* connect_to_running_display(const Paths& paths) {
    const fs::path folder = paths.layout().display_directory();
    // The session's socket is the one socket of its socket folder (which
    // also holds where the user's display socket is bound for the server).
    std::optional<fs::path> socket;
    std::error_code error;
    for (fs::directory_iterator entries(folder / "x11", error), end; !error && entries != end;
         entries.increment(error)) {
        if (!entries->is_socket(error)) continue;
        if (socket) return nullptr;
        socket = entries->path();
    }
    if (!socket) return nullptr;
    auto file = open_regular_file(folder / "authority");
    std::string entry;
    if (!file || !read_up_to(file->get(), 4096, entry)) return nullptr;
    const std::optional<std::string> cookie = cookie_of(entry);
    if (!cookie) return nullptr;
    return connect_nested(*socket, *cookie);
}

}  // namespace kst::ctl
