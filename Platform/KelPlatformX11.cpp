#include "Platform/KelPlatformX11.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex stateMutex;  // guards the count, the connection and the thread
int users = 0;
xcb_connection_t *connection = nullptr;
xcb_screen_t *screen = nullptr;
pthread_t thread;
int wakePipe[2] = {-1, -1};
std::atomic<bool> running{false};

std::recursive_mutex listenerMutex;
std::vector<std::pair<KelPlatformX11Listener, void *>> listeners;

void *EventThread(void *) {
    pthread_setname_np(pthread_self(), "KelUi X11");
    struct pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
    while (running.load()) {
        // A reply read on another thread may leave events queued without the
        // descriptor turning readable: look again at least every 100 ms.
        if (poll(fds, 2, 100) < 0) {
            continue;
        }
        if (xcb_connection_has_error(connection) != 0) {
            break;
        }
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            {
                std::lock_guard<std::recursive_mutex> lock(listenerMutex);
                const auto copy = listeners;
                for (const auto &l : copy) {
                    l.first(event, l.second);
                }
            }
            free(event);
        }
    }
    return nullptr;
}

}  // namespace

bool KelPlatformX11Acquire(void) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (users > 0) {
        ++users;
        return true;
    }
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0 || pipe2(wakePipe, O_CLOEXEC) != 0) {
        xcb_disconnect(c);
        return false;
    }
    connection = c;
    screen = it.data;
    running.store(true);
    if (pthread_create(&thread, nullptr, EventThread, nullptr) != 0) {
        running.store(false);
        close(wakePipe[0]);
        close(wakePipe[1]);
        xcb_disconnect(c);
        connection = nullptr;
        return false;
    }
    users = 1;
    return true;
}

void KelPlatformX11Release(void) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (users == 0 || --users > 0) {
        return;
    }
    running.store(false);
    const char byte = 0;
    (void)!write(wakePipe[1], &byte, 1);
    pthread_join(thread, nullptr);
    close(wakePipe[0]);
    close(wakePipe[1]);
    xcb_disconnect(connection);
    connection = nullptr;
    screen = nullptr;
}

xcb_connection_t *KelPlatformX11Connection(void) { return connection; }
xcb_screen_t *KelPlatformX11Screen(void) { return screen; }

bool KelPlatformX11AddListener(KelPlatformX11Listener listener, void *userData) {
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    listeners.emplace_back(listener, userData);
    return true;
}

void KelPlatformX11RemoveListener(KelPlatformX11Listener listener, void *userData) {
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
        if (it->first == listener && it->second == userData) {
            listeners.erase(it);
            return;
        }
    }
}

xcb_atom_t KelPlatformX11Atom(const char *name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}
