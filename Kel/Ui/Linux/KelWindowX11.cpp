// Video windows on the shared X connection: a top-level window, or a child
// window inside a video window or another toolkit's window, per video
// window, its events delivered on the "KelUi X11" thread. Handlers change
// geometry under the window's queue lock and never wait for anything else.
#include "Kel/Ui/Linux/KelWindowX11.h"

#include <errno.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb_cursor.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "Kel/Ui/KelOpenGlContext.h"
#include "Platform/KelPlatformX11.h"

namespace {

constexpr KelUint32 kEventMask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_EXPOSURE;

constexpr const char *kCursorNames[3] = {"left_ptr", "openhand", "crosshair"};
// Used when the cursor theme lacks the open hand (the core cursor font has
// none).
constexpr const char *kOpenHandFallback = "fleur";

// The animation timer: a thread waiting on a timerfd posts one message a
// tick to the window, so the event itself is raised on the event thread
// like every other window event (the event thread waits in xcb's own
// event wait and cannot watch another descriptor).
struct AnimationTimer {
    int fd;
    std::atomic<bool> stop;
    KelThread thread;
    xcb_window_t window;
    xcb_atom_t message;
};

}  // namespace

// What the X back end keeps per window. The event thread alone touches the
// drag point, the cursors and the frame flag; the timer is under its lock.
struct KelWindowPlatform_ {
    xcb_atom_t deleteWindow;
    xcb_atom_t timerMessage;
    xcb_atom_t userMessage;
    xcb_atom_t wmState;
    xcb_atom_t fullScreen;
    xcb_atom_t maximizedVert;
    xcb_atom_t maximizedHorz;
    KelInt32 dragX;
    KelInt32 dragY;
    std::atomic<KelInt32> shownCursor;  // the kind last set on the window, -1 before
    xcb_cursor_t cursors[3];
    bool topLevel;  // a window of its own, not a view inside another window
    KelInt fullScreenMonitor;  // the monitor a full-screen window covers; -1 for other windows
    bool framed;    // reparented into a window manager's frame
    std::atomic<bool> mapped;
    std::mutex timerLock;
    AnimationTimer *timer;
};

namespace {

xcb_window_t XIdOf(void *id) { return static_cast<xcb_window_t>(reinterpret_cast<std::uintptr_t>(id)); }
void *IdOf(xcb_window_t window) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(window)); }

void Deliver(KelWindow *w, KelInt32 event, void *parameters) {
    KelWindowEventCallback callback = w->eventCallback.load();
    if (callback) {
        callback(w, event, parameters, w->userData.load());
    }
}

// A message of the window's own to itself (sent with no event mask, it
// reaches the connection that made the window).
void Post(xcb_window_t window, xcb_atom_t type) {
    xcb_client_message_event_t m;
    std::memset(&m, 0, sizeof m);
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = type;
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&m));
    xcb_flush(c);
}

KelInt32 TimerThread(KelThread *, void *userData) {
    auto *t = static_cast<AnimationTimer *>(userData);
    for (;;) {
        std::uint64_t expirations;
        const ssize_t n = read(t->fd, &expirations, sizeof expirations);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != sizeof expirations || t->stop.load()) {
            return 0;
        }
        Post(t->window, t->message);  // ticks missed meanwhile make one event
    }
}

void StopTimer(AnimationTimer *t, KelAllocator *allocator) {
    t->stop.store(true);
    const struct itimerspec soon = {{0, 0}, {0, 1}};  // wakes the waiting read at once
    timerfd_settime(t->fd, 0, &soon, nullptr);
    KelThreadDestruct(&t->thread);  // joins
    close(t->fd);
    t->~AnimationTimer();
    KelAllocatorDeallocate(allocator, t, sizeof *t);
}

// Whether the window manager shows the window maximised both ways.
bool IsMaximized(const KelWindowPlatform_ *p, xcb_window_t window) {
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, p->wmState, XCB_ATOM_ATOM, 0, 32), nullptr);
    bool vertical = false;
    bool horizontal = false;
    if (r && r->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) {
            vertical = vertical || atoms[i] == p->maximizedVert;
            horizontal = horizontal || atoms[i] == p->maximizedHorz;
        }
    }
    free(r);
    return vertical && horizontal;
}

void OnConfigure(KelWindow *w, const xcb_configure_notify_event_t *e, bool synthetic) {
    KelWindowPlatform_ *p = w->platform;
    KelInt32 dx = 0;
    KelInt32 dy = 0;
    KelBool resized = false;
    KelBool correct = false;
    KelRectangle corrected;
    KelVector_KelVoidPtr children;
    KelVectorConstructDefault(&children, w->allocator);
    {
        KelMutexLocker lock(&w->queueLock);
        KelWindowGeometry *g = &w->geometry;
        dx = e->width - KelRectangleGetWidth(&g->clientArea);
        dy = e->height - KelRectangleGetHeight(&g->clientArea);
        resized = dx != 0 || dy != 0;
        // Inside a frame a real event gives the place in the frame; the
        // window manager's synthetic one gives it on the screen.
        KelInt32 left = e->x;
        KelInt32 top = e->y;
        if (p->framed && !synthetic) {
            left = KelRectangleGetLeft(&g->position);
            top = KelRectangleGetTop(&g->position);
        }
        KelRectangle position;
        KelRectangleConstruct(&position, left, top, e->width, e->height);
        KelWindowGeometrySetPosition(g, &position);
        // A copy: a child leaving the list meanwhile is still alive until
        // this dispatch ends (removing its listener waits for it).
        if (resized && !KelVectorAssign(&children, &w->children)) {
            KelVectorClear(&children);
        }
        // Keeping the picture's ratio: a size the manager let through (its
        // rounding of the aspect hint, or a manager without aspect support)
        // is grown to cover that ratio; a pixel off is left alone.
        if (resized && g->resizing == KEL_WINDOW_RESIZING_KEEP_ASPECT) {
            corrected = position;
            KelWindowGeometryFixAspectRatio(g, &corrected, KEL_WINDOW_ASPECT_GROW_TO_COVER);
            correct = std::abs(KelRectangleGetWidth(&corrected) - e->width) > 1 ||
                      std::abs(KelRectangleGetHeight(&corrected) - e->height) > 1;
        }
    }
    if (correct) {
        KelWindowSetPosition(w, &corrected);
    }
    if (resized) {
        // Anchored children follow their top-level ancestor's growth.
        for (KelSizeT i = 0; i < KelVectorSize(&children); ++i) {
            auto *child = static_cast<KelWindow *>(*KelVectorAt(&children, i));
            KelRectangle moved;
            {
                KelMutexLocker lock(&child->queueLock);
                moved = KelWindowGeometryAnchoredPosition(child->anchorFlags, &child->geometry.position, dx, dy);
            }
            KelWindowSetPosition(child, &moved);
            Deliver(child, KEL_WINDOW_EVENT_VIEW_FRAME_CHANGED, nullptr);
        }
        KelWindowResizeParams params = {true, IsMaximized(p, w->xWindow)};
        Deliver(w, KEL_WINDOW_EVENT_RESIZED, &params);
    }
    KelVectorDestruct(&children);
}

xcb_cursor_t LoadCursor(xcb_cursor_context_t *context, KelInt32 kind) {
    xcb_cursor_t cursor = xcb_cursor_load_cursor(context, kCursorNames[kind]);
    if (cursor == XCB_CURSOR_NONE && kind == KEL_WINDOW_CURSOR_OPEN_HAND) {
        cursor = xcb_cursor_load_cursor(context, kOpenHandFallback);
    }
    return cursor;
}

// Shows the cursor the window's state asks for (event thread).
void UpdateCursor(KelWindow *w) {
    KelWindowPlatform_ *p = w->platform;
    KelInt32 kind;
    {
        KelMutexLocker lock(&w->queueLock);
        kind = KelWindowX11CursorKind_(w->geometry.dragMode, w->geometry.imageOverflow, w->cursor.load());
    }
    if (kind < 0 || kind == p->shownCursor.load()) {
        return;
    }
    xcb_connection_t *c = KelPlatformX11Connection();
    if (p->cursors[kind] == XCB_CURSOR_NONE) {
        xcb_cursor_context_t *context = nullptr;
        if (xcb_cursor_context_new(c, KelPlatformX11Screen(), &context) < 0) {
            return;
        }
        p->cursors[kind] = LoadCursor(context, kind);
        xcb_cursor_context_free(context);
    }
    const KelUint32 value = p->cursors[kind];
    xcb_change_window_attributes(c, w->xWindow, XCB_CW_CURSOR, &value);
    xcb_flush(c);
    p->shownCursor.store(kind);
}

// Dragging with the left button scrolls an overflowing picture; the offset
// is clamped when the picture is next placed.
void OnPointer(KelWindow *w, KelInt32 windowEvent, const KelWindowMouseParams *m) {
    KelWindowPlatform_ *p = w->platform;
    if (windowEvent == KEL_WINDOW_EVENT_BUTTON_DOWN && m->button == 1) {
        p->dragX = m->x;
        p->dragY = m->y;
    } else if (windowEvent == KEL_WINDOW_EVENT_MOVE) {
        if (m->button == 1) {
            KelMutexLocker lock(&w->queueLock);
            w->geometry.scrollX += m->x - p->dragX;
            w->geometry.scrollY += m->y - p->dragY;
            p->dragX = m->x;
            p->dragY = m->y;
        }
        UpdateCursor(w);
    }
}

void Listen(const xcb_generic_event_t *event, void *userData) {
    auto *w = static_cast<KelWindow *>(userData);
    const KelUint8 type = event->response_type & 0x7F;
    KelInt32 windowEvent = 0;
    KelWindowMouseParams mouse;
    switch (type) {
        case XCB_CLIENT_MESSAGE: {
            const auto *e = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (e->window != w->xWindow || e->format != 32) {
                return;
            }
            if (e->data.data32[0] == w->platform->deleteWindow) {
                Deliver(w, KEL_WINDOW_EVENT_CLOSE, nullptr);
            } else if (e->type == w->platform->timerMessage) {
                Deliver(w, KEL_WINDOW_EVENT_ANIMATION_TIMER, nullptr);
            } else if (e->type == w->platform->userMessage) {
                Deliver(w, KEL_WINDOW_EVENT_USER, nullptr);
            }
            return;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
            if (e->window == w->xWindow && w->platform->topLevel) {
                w->platform->framed = e->parent != KelPlatformX11Screen()->root;
            }
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            // A child's moves are its owner's own requests: only top-level
            // windows hear of their size here.
            const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            if (e->window == w->xWindow && w->platform->topLevel) {
                OnConfigure(w, e, (event->response_type & 0x80) != 0);
            }
            return;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY:
            // The three events share their layout up to the state.
            if (reinterpret_cast<const xcb_button_press_event_t *>(event)->event == w->xWindow &&
                KelWindowX11MouseEvent_(event, &windowEvent, &mouse)) {
                OnPointer(w, windowEvent, &mouse);
                Deliver(w, windowEvent, &mouse);
            }
            return;
        default:
            return;
    }
}

KelBool SetName(xcb_connection_t *c, xcb_window_t window, const char *name) {
    const KelUint32 length = static_cast<KelUint32>(std::strlen(name));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, length, name);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, KelPlatformX11Atom("_NET_WM_NAME"),
                        KelPlatformX11Atom("UTF8_STRING"), 8, length, name);
    return xcb_flush(c) > 0;
}

// The window at its position inside parent (XCB_NONE: the root), with the
// back end's state and listener; nothing left on failure (false).
KelBool CreateXWindow(KelWindow *w, xcb_window_t parent, bool topLevel) {
    if (!KelPlatformX11Acquire()) {
        return false;
    }
    auto *p = static_cast<KelWindowPlatform_ *>(KelAllocatorAllocate(w->allocator, sizeof(KelWindowPlatform_)));
    if (p == nullptr) {
        KelPlatformX11Release();
        return false;
    }
    new (p) KelWindowPlatform_();
    p->deleteWindow = KelPlatformX11Atom("WM_DELETE_WINDOW");
    p->timerMessage = KelPlatformX11Atom("_KEL_WINDOW_TIMER");
    p->userMessage = KelPlatformX11Atom("_KEL_WINDOW_USER");
    p->wmState = KelPlatformX11Atom("_NET_WM_STATE");
    p->fullScreen = KelPlatformX11Atom("_NET_WM_STATE_FULLSCREEN");
    p->maximizedVert = KelPlatformX11Atom("_NET_WM_STATE_MAXIMIZED_VERT");
    p->maximizedHorz = KelPlatformX11Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    p->shownCursor = -1;
    p->topLevel = topLevel;
    p->fullScreenMonitor = -1;
    p->timer = nullptr;
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_screen_t *screen = KelPlatformX11Screen();
    const xcb_window_t window = xcb_generate_id(c);
    // The visual OpenGL draws with, on a colormap of its own; the screen's
    // depth, visual and colormap when there is none. Given explicitly, so
    // that any parent (an outside toolkit's window of another depth too)
    // takes the window.
    KelUint32 visual = screen->root_visual;
    KelUint8 depth = screen->root_depth;
    KelUint32 colormap = screen->default_colormap;
    KelUint32 ownColormap = 0;
    if (KelOpenGlContextWindowVisual_(&visual, &depth)) {
        ownColormap = colormap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    }
    const KelUint32 values[4] = {screen->black_pixel, screen->black_pixel, kEventMask, colormap};
    const KelRectangle *r = &w->geometry.position;
    xcb_void_cookie_t cookie = xcb_create_window_checked(
        c, depth, window, parent != XCB_NONE ? parent : screen->root,
        static_cast<KelInt16>(KelRectangleGetLeft(r)),
        static_cast<KelInt16>(KelRectangleGetTop(r)), static_cast<KelUint16>(KelRectangleGetWidth(r)),
        static_cast<KelUint16>(KelRectangleGetHeight(r)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
    if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
        free(error);
    } else {
        w->xWindow = window;
        w->xColormap = ownColormap;
        w->platform = p;
        if (KelPlatformX11AddListener(&Listen, w)) {
            w->windowId = IdOf(window);
            return true;
        }
        xcb_destroy_window(c, window);
        w->xWindow = 0;
        w->xColormap = 0;
        w->platform = nullptr;
    }
    if (ownColormap) {
        xcb_free_colormap(c, ownColormap);
    }
    xcb_flush(c);
    p->~KelWindowPlatform_();
    KelAllocatorDeallocate(w->allocator, p, sizeof *p);
    KelPlatformX11Release();
    return false;
}

// The active monitors' rectangles in RandR's order; empty when the server
// lists none or has no RandR (then its one screen is the one monitor).
std::vector<KelRectangle> Monitors(xcb_connection_t *c, xcb_window_t root) {
    std::vector<KelRectangle> out;
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || !randr->present) {
        return out;
    }
    xcb_randr_get_monitors_reply_t *reply =
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr);
    if (reply == nullptr) {
        return out;
    }
    for (xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        KelRectangle r;
        KelRectangleConstruct(&r, it.data->x, it.data->y, it.data->width, it.data->height);
        out.push_back(r);
    }
    free(reply);
    return out;
}

// Whether the window manager lists the atom among what it supports.
bool ManagerSupports(xcb_connection_t *c, xcb_window_t root, xcb_atom_t atom) {
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, KelPlatformX11Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    if (r && r->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4 && !found; ++i) {
            found = atoms[i] == atom;
        }
    }
    free(r);
    return found;
}

// Asks the window manager to cover exactly the window's monitor (its edges
// all on that monitor), where it supports that; others full-screen the
// window on the monitor it was made on.
void RequestFullScreenMonitor(KelWindow *w) {
    xcb_connection_t *c = KelPlatformX11Connection();
    const xcb_window_t root = KelPlatformX11Screen()->root;
    const xcb_atom_t monitors = KelPlatformX11Atom("_NET_WM_FULLSCREEN_MONITORS");
    if (!ManagerSupports(c, root, monitors)) {
        return;
    }
    const KelUint32 index = static_cast<KelUint32>(w->platform->fullScreenMonitor);
    xcb_client_message_event_t m;
    std::memset(&m, 0, sizeof m);
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = w->xWindow;
    m.type = monitors;
    m.data.data32[0] = index;  // top, bottom, left, right edges
    m.data.data32[1] = index;
    m.data.data32[2] = index;
    m.data.data32[3] = index;
    m.data.data32[4] = 1;  // from an application
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&m));
}

}  // namespace

KelInt KelWindowGetNumMonitors_(void) {
    if (!KelPlatformX11Acquire()) {
        return 0;
    }
    const KelSizeT n = Monitors(KelPlatformX11Connection(), KelPlatformX11Screen()->root).size();
    KelPlatformX11Release();
    return n != 0 ? static_cast<KelInt>(n) : 1;
}

KelBool KelWindowGetMonitorRect_(KelInt monitor, KelRectangle *rect) {
    if (monitor < 0 || !KelPlatformX11Acquire()) {
        return false;
    }
    xcb_screen_t *screen = KelPlatformX11Screen();
    std::vector<KelRectangle> list = Monitors(KelPlatformX11Connection(), screen->root);
    if (list.empty()) {
        KelRectangle whole;
        KelRectangleConstruct(&whole, 0, 0, screen->width_in_pixels, screen->height_in_pixels);
        list.push_back(whole);
    }
    KelPlatformX11Release();
    if (static_cast<KelSizeT>(monitor) >= list.size()) {
        return false;
    }
    *rect = list[static_cast<KelSizeT>(monitor)];
    return true;
}

KelInt32 KelWindowX11CursorKind_(KelBool dragMode, KelBool imageOverflow, KelInt32 cursor) {
    if (dragMode) {
        return imageOverflow ? KEL_WINDOW_CURSOR_OPEN_HAND : KEL_WINDOW_CURSOR_ARROW;
    }
    return cursor >= KEL_WINDOW_CURSOR_ARROW && cursor <= KEL_WINDOW_CURSOR_CROSSHAIR ? cursor : -1;
}

KelBool KelWindowX11MouseEvent_(const xcb_generic_event_t *event, KelInt32 *windowEvent,
                                KelWindowMouseParams *params) {
    const KelUint8 type = event->response_type & 0x7F;
    if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE && type != XCB_MOTION_NOTIFY) {
        return false;
    }
    const auto *e = reinterpret_cast<const xcb_button_press_event_t *>(event);
    std::memset(params, 0, sizeof *params);
    params->x = e->event_x;
    params->y = e->event_y;
    params->shift = (e->state & XCB_MOD_MASK_SHIFT) != 0;
    params->control = (e->state & XCB_MOD_MASK_CONTROL) != 0;
    params->option = (e->state & XCB_MOD_MASK_1) != 0;
    params->command = (e->state & XCB_MOD_MASK_4) != 0;
    if (type == XCB_MOTION_NOTIFY) {
        *windowEvent = KEL_WINDOW_EVENT_MOVE;
        params->action = 2;
        params->button = (e->state & XCB_BUTTON_MASK_1) ? 1 : (e->state & XCB_BUTTON_MASK_3) ? 2
                         : (e->state & XCB_BUTTON_MASK_2) ? 3 : 0;
        return true;
    }
    const KelUint8 button = e->detail;
    if (button >= 4 && button <= 7) {
        if (type == XCB_BUTTON_RELEASE) {
            return false;  // a wheel click is one press
        }
        *windowEvent = KEL_WINDOW_EVENT_WHEEL;
        params->action = 3;
        params->wheelY = button == 4 ? 10 : button == 5 ? -10 : 0;
        params->wheelX = button == 7 ? 10 : button == 6 ? -10 : 0;
        return true;
    }
    const bool press = type == XCB_BUTTON_PRESS;
    *windowEvent = press ? KEL_WINDOW_EVENT_BUTTON_DOWN : KEL_WINDOW_EVENT_BUTTON_UP;
    params->action = press ? 0 : 1;
    params->button = button == 1 ? 1 : button == 3 ? 2 : button + 1;
    params->clickCount = 1;
    return true;
}

KelInt32 KelWindowX11ShownCursor_(const KelWindow *w) { return w->platform ? w->platform->shownCursor.load() : -1; }

KelBool KelWindowCreatePlatform_(KelWindow *w, const char *name) {
    if (!CreateXWindow(w, XCB_NONE, true)) {
        return false;
    }
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->xWindow, KelPlatformX11Atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32,
                        1, &w->platform->deleteWindow);
    static const char kClass[] = "kelwindow\0KelWindow";  // instance and class, each ending in a zero
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->xWindow, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass,
                        kClass);
    SetName(c, w->xWindow, name ? name : "");
    return true;
}

KelBool KelWindowCreateFullScreenPlatform_(KelWindow *w, const char *name, KelInt monitor) {
    if (!KelWindowCreatePlatform_(w, name)) {
        return false;
    }
    w->platform->fullScreenMonitor = monitor;
    {
        KelMutexLocker lock(&w->queueLock);
        w->geometry.resizing = KEL_WINDOW_RESIZING_FULL_SCREEN;
    }
    KelWindowApplyResizeHints_(w);  // the place, for the manager to keep
    KelWindowSetFullScreenPlatform_(w, true);  // hidden: stated in its own property
    return true;
}

KelBool KelWindowCreateChildPlatform_(KelWindow *w) {
    if (!CreateXWindow(w, XIdOf(w->parentId), false)) {
        return false;
    }
    // A view shows as soon as it is in its parent.
    KelWindowShow(w);
    return true;
}

void KelWindowSetParentPlatform_(KelWindow *w, void *parentView) {
    if (w->xWindow) {
        KelMutexLocker lock(&w->queueLock);
        const KelRectangle *r = &w->geometry.position;
        xcb_reparent_window(KelPlatformX11Connection(), w->xWindow, XIdOf(parentView),
                            static_cast<KelInt16>(KelRectangleGetLeft(r)),
                            static_cast<KelInt16>(KelRectangleGetTop(r)));
        xcb_flush(KelPlatformX11Connection());
    }
}

void KelWindowDestroyPlatform_(KelWindow *w) {
    KelWindowStopAnimationTimer(w);
    KelPlatformX11RemoveListener(&Listen, w);  // waits for a running dispatch
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_destroy_window(c, w->xWindow);
    for (xcb_cursor_t cursor : w->platform->cursors) {
        if (cursor != XCB_CURSOR_NONE) {
            xcb_free_cursor(c, cursor);
        }
    }
    if (w->xColormap) {
        xcb_free_colormap(c, w->xColormap);
        w->xColormap = 0;
    }
    xcb_flush(c);
    w->platform->~KelWindowPlatform_();
    KelAllocatorDeallocate(w->allocator, w->platform, sizeof *w->platform);
    w->platform = nullptr;
    w->xWindow = 0;
    w->windowId = nullptr;
    KelPlatformX11Release();
}

void KelWindowSetFullScreenPlatform_(KelWindow *w, KelBool on) {
    if (!w->xWindow || !w->platform->topLevel) {
        return;  // a view inside another window has no state of its own
    }
    KelWindowPlatform_ *p = w->platform;
    xcb_connection_t *c = KelPlatformX11Connection();
    if (p->mapped.load()) {
        // A shown window asks the window manager, which owns the state.
        xcb_client_message_event_t m;
        std::memset(&m, 0, sizeof m);
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w->xWindow;
        m.type = p->wmState;
        m.data.data32[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _REMOVE
        m.data.data32[1] = p->fullScreen;
        m.data.data32[3] = 1;  // from an application
        xcb_send_event(c, 0, KelPlatformX11Screen()->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&m));
    } else if (on) {
        // A hidden one states it; the window manager reads it at the map.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w->xWindow, p->wmState, XCB_ATOM_ATOM, 32, 1, &p->fullScreen);
    } else {
        xcb_delete_property(c, w->xWindow, p->wmState);
    }
    xcb_flush(c);
}

KelBool KelWindowStartAnimationTimer(KelWindow *w, KelUint32 intervalMs) {
    if (!w->xWindow || intervalMs == 0) {
        return false;
    }
    auto *t = static_cast<AnimationTimer *>(KelAllocatorAllocate(w->allocator, sizeof(AnimationTimer)));
    if (t == nullptr) {
        return false;
    }
    new (t) AnimationTimer();
    t->window = w->xWindow;
    t->message = w->platform->timerMessage;
    t->fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    const time_t seconds = static_cast<time_t>(intervalMs / 1000);
    const long nanoseconds = static_cast<long>(intervalMs % 1000) * 1000000L;
    const struct itimerspec every = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
    if (t->fd < 0 || timerfd_settime(t->fd, 0, &every, nullptr) != 0 ||
        !KelThreadConstruct(&t->thread, "KelWindow Timer", priority, 0, &TimerThread, t)) {
        if (t->fd >= 0) {
            close(t->fd);
        }
        t->~AnimationTimer();
        KelAllocatorDeallocate(w->allocator, t, sizeof *t);
        return false;
    }
    if (!KelThreadStart(&t->thread)) {
        StopTimer(t, w->allocator);
        return false;
    }
    // A second start replaces the first, which stops.
    AnimationTimer *old;
    {
        std::lock_guard<std::mutex> lock(w->platform->timerLock);
        old = w->platform->timer;
        w->platform->timer = t;
    }
    if (old) {
        StopTimer(old, w->allocator);
    }
    return true;
}

void KelWindowStopAnimationTimer(KelWindow *w) {
    if (!w->platform) {
        return;
    }
    AnimationTimer *t;
    {
        std::lock_guard<std::mutex> lock(w->platform->timerLock);
        t = w->platform->timer;
        w->platform->timer = nullptr;
    }
    if (t) {
        StopTimer(t, w->allocator);
    }
}

void KelWindowGenerateUserEvent(KelWindow *w) {
    if (w->xWindow) {
        Post(w->xWindow, w->platform->userMessage);
    }
}

void KelWindowMoveToFront(KelWindow *w) {
    if (w->xWindow) {
        const KelUint32 above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(KelPlatformX11Connection(), w->xWindow, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(KelPlatformX11Connection());
    }
}

void KelWindowShow(KelWindow *w) {
    if (w->xWindow) {
        w->platform->mapped.store(true);
        xcb_map_window(KelPlatformX11Connection(), w->xWindow);
        // After the map on the same connection: the manager takes the
        // window before it reads the request.
        if (w->platform->fullScreenMonitor >= 0) {
            RequestFullScreenMonitor(w);
        }
        xcb_flush(KelPlatformX11Connection());
    }
}

void KelWindowHide(KelWindow *w) {
    if (w->xWindow) {
        w->platform->mapped.store(false);
        xcb_unmap_window(KelPlatformX11Connection(), w->xWindow);
        xcb_flush(KelPlatformX11Connection());
    }
}

KelBool KelWindowSetCaption(KelWindow *w, const char *caption) {
    return w->xWindow && SetName(KelPlatformX11Connection(), w->xWindow, caption ? caption : "");
}

void KelWindowApplyResizeHints_(KelWindow *w) {
    if (!w->xWindow || !w->platform->topLevel) {
        return;  // views inside another window are sized by their owner
    }
    // WM_NORMAL_HINTS: flags, x, y, width, height, min w/h, max w/h, increments,
    // min aspect, max aspect, base size, gravity.
    constexpr KelUint32 kUserPosition = 1;
    constexpr KelUint32 kUserSize = 2;
    constexpr KelUint32 kProgramPosition = 4;
    constexpr KelUint32 kProgramSize = 8;
    constexpr KelUint32 kMinSize = 16;
    constexpr KelUint32 kMaxSize = 32;
    constexpr KelUint32 kAspect = 128;
    KelUint32 hints[18] = {};
    {
        KelMutexLocker lock(&w->queueLock);
        const KelWindowGeometry *g = &w->geometry;
        const KelUint32 width = static_cast<KelUint32>(KelRectangleGetWidth(&g->clientArea));
        const KelUint32 height = static_cast<KelUint32>(KelRectangleGetHeight(&g->clientArea));
        if (g->resizing == KEL_WINDOW_RESIZING_FIXED || g->resizing == KEL_WINDOW_RESIZING_FOLLOW_PICTURE) {
            hints[0] = kMinSize | kMaxSize;  // the user cannot change the size
            hints[5] = hints[7] = width;
            hints[6] = hints[8] = height;
        } else if (g->resizing == KEL_WINDOW_RESIZING_KEEP_ASPECT && g->imageWidth != 0 && g->imageHeight != 0) {
            hints[0] = kAspect;
            hints[11] = hints[13] = g->imageWidth;
            hints[12] = hints[14] = g->imageHeight;
        }
        if (w->platform->fullScreenMonitor >= 0) {
            // A full-screen window stays where it was made: managers
            // full-screen a window on the monitor it lies on.
            hints[0] |= kUserPosition | kUserSize | kProgramPosition | kProgramSize;
            hints[1] = static_cast<KelUint32>(KelRectangleGetLeft(&g->position));
            hints[2] = static_cast<KelUint32>(KelRectangleGetTop(&g->position));
            hints[3] = width;
            hints[4] = height;
        }
    }
    // Checked, so the hints are in force when the call returns (the window
    // manager reads them on its own connection).
    xcb_connection_t *c = KelPlatformX11Connection();
    free(xcb_request_check(c, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w->xWindow,
                                                          XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                                                          hints)));
}

void KelWindowSetPosition(KelWindow *w, const KelRectangle *rect) {
    if (w->xWindow) {
        const KelUint32 values[4] = {static_cast<KelUint32>(KelRectangleGetLeft(rect)),
                                     static_cast<KelUint32>(KelRectangleGetTop(rect)),
                                     static_cast<KelUint32>(KelRectangleGetWidth(rect)),
                                     static_cast<KelUint32>(KelRectangleGetHeight(rect))};
        xcb_configure_window(KelPlatformX11Connection(), w->xWindow,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
        xcb_flush(KelPlatformX11Connection());
    }
    {
        KelMutexLocker lock(&w->queueLock);
        KelWindowGeometrySetPosition(&w->geometry, rect);
    }
    KelWindowApplyResizeHints_(w);
}
