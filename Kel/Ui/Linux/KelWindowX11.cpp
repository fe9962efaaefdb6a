// Video windows on the shared X connection: a top-level window per video
// window, its events delivered on the "KelUi X11" thread. Handlers change
// geometry under the window's queue lock and never wait for anything else.
#include "Kel/Ui/Linux/KelWindowX11.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Kel/Ui/KelOpenGlContext.h"
#include "Platform/KelPlatformX11.h"

namespace {

constexpr KelUint32 kEventMask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                 XCB_EVENT_MASK_EXPOSURE;

void *IdOf(xcb_window_t window) { return reinterpret_cast<void *>(static_cast<std::uintptr_t>(window)); }

void Deliver(KelWindow *w, KelInt32 event, void *parameters) {
    KelWindowEventCallback callback = w->eventCallback;
    if (callback) {
        callback(w, event, parameters, w->userData);
    }
}

void OnConfigure(KelWindow *w, const xcb_configure_notify_event_t *e) {
    KelInt32 dx = 0;
    KelInt32 dy = 0;
    KelBool resized = false;
    {
        KelMutexLocker lock(&w->queueLock);
        KelWindowGeometry *g = &w->geometry;
        dx = e->width - KelRectangleGetWidth(&g->clientArea);
        dy = e->height - KelRectangleGetHeight(&g->clientArea);
        resized = dx != 0 || dy != 0;
        KelRectangle position;
        KelRectangleConstruct(&position, e->x, e->y, e->width, e->height);
        KelWindowGeometrySetPosition(g, &position);
    }
    if (resized) {
        // Anchored children follow their top-level ancestor's growth.
        for (KelSizeT i = 0; i < KelVectorSize(&w->children); ++i) {
            auto *child = static_cast<KelWindow *>(*KelVectorAt(&w->children, i));
            {
                KelMutexLocker lock(&child->queueLock);
                const KelRectangle moved =
                    KelWindowGeometryAnchoredPosition(child->anchorFlags, &child->geometry.position, dx, dy);
                KelWindowGeometrySetPosition(&child->geometry, &moved);
            }
            Deliver(child, KEL_WINDOW_EVENT_VIEW_FRAME_CHANGED, nullptr);
        }
        KelWindowResizeParams params = {true, false};
        Deliver(w, KEL_WINDOW_EVENT_RESIZED, &params);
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
            if (e->window == w->xWindow && e->format == 32 &&
                e->data.data32[0] == KelPlatformX11Atom("WM_DELETE_WINDOW")) {
                Deliver(w, KEL_WINDOW_EVENT_CLOSE, nullptr);
            }
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            if (e->window == w->xWindow) {
                OnConfigure(w, e);
            }
            return;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
        case XCB_MOTION_NOTIFY:
            // The three events share their layout up to the state.
            if (reinterpret_cast<const xcb_button_press_event_t *>(event)->event == w->xWindow &&
                KelWindowX11MouseEvent_(event, &windowEvent, &mouse)) {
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

}  // namespace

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

KelBool KelWindowCreatePlatform_(KelWindow *w, const char *name) {
    if (!KelPlatformX11Acquire()) {
        return false;
    }
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_screen_t *screen = KelPlatformX11Screen();
    const xcb_window_t window = xcb_generate_id(c);
    // The visual OpenGL draws with (and its own colormap); the screen's
    // when there is none.
    KelUint32 visual = screen->root_visual;
    KelUint8 depth = XCB_COPY_FROM_PARENT;
    KelUint32 colormap = 0;
    if (KelOpenGlContextWindowVisual_(&visual, &depth)) {
        colormap = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    }
    const KelUint32 values[4] = {screen->black_pixel, 0, kEventMask, colormap};
    const KelRectangle *p = &w->geometry.position;
    xcb_void_cookie_t cookie = xcb_create_window_checked(
        c, depth, window, screen->root, static_cast<KelInt16>(KelRectangleGetLeft(p)),
        static_cast<KelInt16>(KelRectangleGetTop(p)), static_cast<KelUint16>(KelRectangleGetWidth(p)),
        static_cast<KelUint16>(KelRectangleGetHeight(p)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | (colormap ? XCB_CW_COLORMAP : 0), values);
    if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
        free(error);
        if (colormap) {
            xcb_free_colormap(c, colormap);
        }
        KelPlatformX11Release();
        return false;
    }
    w->xColormap = colormap;
    w->xWindow = window;
    const xcb_atom_t deleteWindow = KelPlatformX11Atom("WM_DELETE_WINDOW");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, KelPlatformX11Atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                        &deleteWindow);
    if (!KelPlatformX11AddListener(&Listen, w)) {
        xcb_destroy_window(c, window);
        if (colormap) {
            xcb_free_colormap(c, colormap);
            w->xColormap = 0;
        }
        xcb_flush(c);
        w->xWindow = 0;
        KelPlatformX11Release();
        return false;
    }
    SetName(c, window, name ? name : "");
    w->windowId = IdOf(window);
    return true;
}

void KelWindowDestroyPlatform_(KelWindow *w) {
    KelPlatformX11RemoveListener(&Listen, w);  // waits for a running dispatch
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_destroy_window(c, w->xWindow);
    if (w->xColormap) {
        xcb_free_colormap(c, w->xColormap);
        w->xColormap = 0;
    }
    xcb_flush(c);
    w->xWindow = 0;
    w->windowId = nullptr;
    KelPlatformX11Release();
}

void KelWindowShow(KelWindow *w) {
    if (w->xWindow) {
        xcb_map_window(KelPlatformX11Connection(), w->xWindow);
        xcb_flush(KelPlatformX11Connection());
    }
}

void KelWindowHide(KelWindow *w) {
    if (w->xWindow) {
        xcb_unmap_window(KelPlatformX11Connection(), w->xWindow);
        xcb_flush(KelPlatformX11Connection());
    }
}

KelBool KelWindowSetCaption(KelWindow *w, const char *caption) {
    return w->xWindow && SetName(KelPlatformX11Connection(), w->xWindow, caption ? caption : "");
}

void KelWindowApplyResizeHints_(KelWindow *w) {
    if (!w->xWindow) {
        return;
    }
    // WM_NORMAL_HINTS: flags, x, y, width, height, min w/h, max w/h, increments,
    // min aspect, max aspect, base size, gravity.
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
