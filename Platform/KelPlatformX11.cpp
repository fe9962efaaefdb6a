/*
 * Keeps one counted xcb connection and a thread that passes its events to the registered
 * listeners. The first acquire connects, creates a private window and starts the thread; the last
 * release sends that window a message, joins the thread and only then disconnects. One mutex
 * covers this life cycle and another covers the listener list and dispatch, so listeners can be
 * registered whether or not a connection exists.
 */
#include "Platform/KelPlatformX11.h"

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
xcb_window_t wakeWindow = XCB_NONE;  // receives the release's wake-up message
std::atomic<bool> running{false};
std::atomic<unsigned> generation{0};  // of the connection: one more with each

// Recursive because dispatch holds it while calling listeners, which may add or remove entries
// from inside the call.
std::recursive_mutex listenerMutex;
std::vector<std::pair<KelPlatformX11Listener, void *>> listeners;

// Blocks in xcb's own event wait, which shares the socket with threads
// waiting for replies (polling the descriptor would spin while a reply
// waits to be read). A release wakes it with a message to a window of its
// own.
void *EventThread(void *) {
    pthread_setname_np(pthread_self(), "KelUi X11");
    // A null event means the connection has failed, which also ends the thread; the last release
    // still joins it.
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        // The mask strips the top bit, which marks events made by a send request: the wake-up
        // arrives as 161 (33 + 128) and compares as 33.
        const bool wake = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                          reinterpret_cast<xcb_client_message_event_t *>(event)->window == wakeWindow;
        if (wake && !running.load()) {
            free(event);
            break;
        }
        if (!wake) {
            std::lock_guard<std::recursive_mutex> lock(listenerMutex);
            // Iterating over a copy keeps the loop valid when a listener changes the list.
            const auto copy = listeners;
            for (const auto &l : copy) {
                l.first(event, l.second);
            }
        }
        free(event);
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
    // xcb_connect returns an object even on failure, and that object still has to be disconnected.
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display name selects. With two screens, number 1 takes one step and
    // leaves rem at 1; number 2 would leave rem at 0 and fail below.
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        xcb_disconnect(c);
        return false;
    }
    // These are set before the thread starts, because EventThread reads the connection and
    // wakeWindow without taking stateMutex.
    connection = c;
    screen = it.data;
    wakeWindow = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, wakeWindow, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);
    running.store(true);
    if (pthread_create(&thread, nullptr, EventThread, nullptr) != 0) {
        running.store(false);
        xcb_disconnect(c);
        connection = nullptr;
        return false;
    }
    // Counts only successful connections, so the first one is number 1.
    generation.fetch_add(1);
    users = 1;
    return true;
}

// The last release must not come from a listener, since it waits for the event thread to finish.
void KelPlatformX11Release(void) {
    std::lock_guard<std::mutex> lock(stateMutex);
    // A release without a matching acquire is ignored, and the count never drops below zero.
    if (users == 0 || --users > 0) {
        return;
    }
    // Cleared before the message is sent: if the thread saw the message while running was still
    // true, it would discard it and the join could wait forever.
    running.store(false);
    xcb_client_message_event_t wake;
    memset(&wake, 0, sizeof wake);
    wake.response_type = XCB_CLIENT_MESSAGE;
    wake.format = 32;
    wake.window = wakeWindow;
    wake.type = XCB_ATOM_NONE;
    // With an empty event mask the server delivers the message to the client that created the
    // window, which is this connection.
    xcb_send_event(connection, 0, wakeWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&wake));
    xcb_flush(connection);
    // The thread may still be using the connection, so it has to end before the disconnect.
    pthread_join(thread, nullptr);
    xcb_destroy_window(connection, wakeWindow);
    xcb_disconnect(connection);
    connection = nullptr;
    screen = nullptr;
}

xcb_connection_t *KelPlatformX11Connection(void) { return connection; }
xcb_screen_t *KelPlatformX11Screen(void) { return screen; }
unsigned KelPlatformX11Generation(void) { return generation.load(); }

// Duplicates are kept: a pair added twice is called twice per event and needs two removals.
bool KelPlatformX11AddListener(KelPlatformX11Listener listener, void *userData) {
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    listeners.emplace_back(listener, userData);
    return true;
}

void KelPlatformX11RemoveListener(KelPlatformX11Listener listener, void *userData) {
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    // Drops the first exact match of function and userData; an unknown pair changes nothing.
    for (auto it = listeners.begin(); it != listeners.end(); ++it) {
        if (it->first == listener && it->second == userData) {
            listeners.erase(it);
            return;
        }
    }
}

// Blocks for a round trip to the server, so the connection must be held. The 0 argument asks for
// creation of a missing atom.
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
