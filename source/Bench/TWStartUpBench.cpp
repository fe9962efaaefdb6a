// From exec of the program on a private Xvfb (fresh HOME, XDG folders and
// runtime folder, no session bus, no tray) to its login window mapped: the
// program on the client library (ours), the same program on the scripted
// library (ours_fake: what the library's own start adds is the difference),
// and a minimal Qt Widgets program of the same build mapping one window of
// the same size (anchor). The window is seen as the X
// server's MapNotify of a top-level window at least as wide as the login
// window (the logging-in window maps first and is narrower).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <QSize>
#include <QTemporaryDir>

#include <chrono>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestXvfb.h"

namespace {

constexpr int kLoginWindowMinWidth = 400;
constexpr auto kDeadline = std::chrono::seconds(60);

struct Display {
    keltest::Xvfb server;
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    QSize loginSize;

    Display() {
        if (server.Display().empty()) {
            return;
        }
        connection = xcb_connect(server.Display().c_str(), nullptr);
        if (xcb_connection_has_error(connection) != 0) {
            xcb_disconnect(connection);
            connection = nullptr;
            return;
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    ~Display() {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }

    // Waits for a top-level window at least minWidth wide to be mapped; its
    // size, or an empty size at the deadline.
    QSize WaitForMap(int minWidth) {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        const int fd = xcb_get_file_descriptor(connection);
        while (std::chrono::steady_clock::now() < end) {
            xcb_generic_event_t *event = xcb_poll_for_event(connection);
            if (event == nullptr) {
                if (xcb_connection_has_error(connection) != 0) {
                    return QSize();
                }
                struct pollfd p = {fd, POLLIN, 0};
                poll(&p, 1, 100);
                continue;
            }
            std::unique_ptr<xcb_generic_event_t, decltype(&free)> owned(event, &free);
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) {
                continue;
            }
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (map->override_redirect != 0) {
                continue;
            }
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> geometry(
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, map->window), nullptr), &free);
            if (geometry != nullptr && geometry->width >= minWidth) {
                return QSize(geometry->width, geometry->height);
            }
        }
        return QSize();
    }
};

Display &SharedDisplay() {
    static Display display;
    return display;
}

// One start: spawn, wait for the window, stop by pid. The time of the wait
// counts; the folders and the stop do not.
void RunOnce(benchmark::State &state, const std::vector<std::string> &argv, int minWidth, QSize *mapped) {
    Display &display = SharedDisplay();
    QTemporaryDir home;
    QTemporaryDir runtime;
    const std::string h = home.path().toStdString();
    keltest::PeerOptions options = keltest::PeerOptions::WithEnvironment({
        "DISPLAY=" + display.server.Display(),
        "QT_QPA_PLATFORM=xcb",
        "HOME=" + h,
        "XDG_CONFIG_HOME=" + h + "/.config",
        "XDG_DATA_HOME=" + h + "/.local/share",
        "XDG_STATE_HOME=" + h + "/.local/state",
        "XDG_CACHE_HOME=" + h + "/.cache",
        "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + h + "/no-bus",
        "TALVO_HELPER_PORT=" + std::to_string(keltest::FreeLoopbackPort()),
    });
    options.quietStderr = true;
    keltest::Peer program;
    const auto start = std::chrono::steady_clock::now();
    if (!program.Launch(argv, options)) {
        state.SkipWithError("the program does not start");
        return;
    }
    const QSize size = display.WaitForMap(minWidth);
    const auto end = std::chrono::steady_clock::now();
    if (size.isEmpty()) {
        state.SkipWithError("no window mapped within the deadline");
        return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (mapped != nullptr) {
        *mapped = size;
    }
}

void StartToLoginWindow(benchmark::State &state, const char *program) {
    if (SharedDisplay().connection == nullptr) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        RunOnce(state, {program}, kLoginWindowMinWidth, &SharedDisplay().loginSize);
    }
}

void BM_StartToLoginWindow_ours(benchmark::State &state) { StartToLoginWindow(state, TALVO_QUOR_PATH); }

void BM_StartToLoginWindow_ours_fake(benchmark::State &state) { StartToLoginWindow(state, TALVO_QUOR_FAKE_PATH); }

void BM_StartToLoginWindow_anchor(benchmark::State &state) {
    Display &display = SharedDisplay();
    if (display.connection == nullptr) {
        state.SkipWithError("no Xvfb");
        return;
    }
    // The login window's size as the program maps it: one untimed start learns it.
    if (display.loginSize.isEmpty()) {
        RunOnce(state, {TALVO_QUOR_PATH}, kLoginWindowMinWidth, &display.loginSize);
        if (display.loginSize.isEmpty()) {
            return;
        }
    }
    const QSize size = display.loginSize;
    for (auto _ : state) {
        RunOnce(state, {TWUI_START_ANCHOR_PATH, std::to_string(size.width()), std::to_string(size.height())},
                size.width(), nullptr);
    }
}

}  // namespace

namespace {

const bool registered = [] {
    for (auto [name, function] : {std::pair{"BM_StartToLoginWindow/ours", &BM_StartToLoginWindow_ours},
                                  std::pair{"BM_StartToLoginWindow/ours_fake", &BM_StartToLoginWindow_ours_fake},
                                  std::pair{"BM_StartToLoginWindow/anchor", &BM_StartToLoginWindow_anchor}}) {
        benchmark::RegisterBenchmark(name, function)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    return true;
}();

}  // namespace
