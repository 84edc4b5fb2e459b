#pragma once

// A private virtual X display (Xvfb, numbered by the server itself so that
// parallel tests never collide) and what tests ask of it through the X
// server: top-level windows by name and screenshots of them.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kst::test {

// The id of a visible window on `display` whose name is exactly `title`,
// once one appears within `limit`. Under a window manager a program's window
// is a child of the manager's frame, not of the root, so every depth counts.
std::optional<std::string> wait_for_window(const std::string& display, const std::string& title,
                                           std::chrono::seconds limit);
// Saves a window's picture as a PNG file, once the window shows something
// drawn (more than one colour); false when it does not within 30 s.
bool save_window_screenshot(const std::string& display, const std::string& window, const std::filesystem::path& file);

class VirtualDisplay {
public:
    // Starts Xvfb and waits until a client reads its screen; after several
    // servers that could not be used, throws with what each one showed.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The DISPLAY value, e.g. ":5".
    const std::string& name() const { return name_; }

    std::optional<std::string> wait_for_window(const std::string& title, std::chrono::seconds limit) const {
        return test::wait_for_window(name_, title, limit);
    }
    bool save_screenshot(const std::string& window, const std::filesystem::path& file) const {
        return save_window_screenshot(name_, window, file);
    }

private:
    // Starts one server; nothing when its display answers, else why not.
    std::optional<std::string> start_server();
    void stop();

    pid_t pid_ = -1;
    std::string name_;
};

// The DISPLAY of one virtual display shared by every test of this program.
const std::string& shared_virtual_display();

}  // namespace kst::test
