// Start-up to the first window on screen: starts a program on the X display
// of $DISPLAY and waits for its window of the given title to be mapped
// (MapNotify on the root window: no window manager runs), then ends it.
//
//   norvane-bench-mapwait TITLE TIMEOUT_S COMMAND [ARGS...]
//       prints the milliseconds from the fork to the map; exit 0 when the
//       window came, 1 when it did not in time or the program ended first,
//       2 on a bad call or no display.

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// The window's title as the program set it (_NET_WM_NAME, else WM_NAME).
std::string Title(xcb_connection_t* c, xcb_window_t window)
{
    auto atom = [c](const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    for (xcb_atom_t property : {atom("_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
        if (property == XCB_ATOM_NONE)
            continue;
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                   nullptr),
            &std::free);
        if (reply && xcb_get_property_value_length(reply.get()) > 0)
            return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    const std::string title = argv[1];
    const int timeoutMs = std::atoi(argv[2]) * 1000;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 2;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked and answered before the program starts: no map can be missed.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::free(error);
        return 2;
    }

    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Its output is not the figure this prints.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    if (pid < 0)
        return 2;
    int rc = 1;
    bool ended = false;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (rc != 0) {
        const int left =
            timeoutMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
        if (left <= 0)
            break;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            ended = true;
            break;
        }
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            if (xcb_connection_has_error(c))
                break;
            // Short waits: the program's own end is looked at between them.
            poll(&fd, 1, std::min(left, 200));
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            const auto at = Clock::now();
            if (!map->override_redirect && Title(c, map->window) == title) {
                std::printf("%.3f\n", std::chrono::duration<double, std::milli>(at - t0).count());
                rc = 0;
            }
        }
        std::free(event);
    }
    if (!ended) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    xcb_disconnect(c);
    return rc;
}
