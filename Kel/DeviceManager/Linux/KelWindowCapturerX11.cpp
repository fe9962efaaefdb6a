// The window capturer on X11: the window is redirected off screen with
// Composite (automatic), so its own pixels can be read from its named
// pixmap also where other windows cover it. Gone = the server refuses the
// window (BadWindow); hidden = not viewable, WM_STATE Iconic or
// _NET_WM_STATE_HIDDEN. Pixels only: no pointer is drawn.
#include <stdlib.h>
#include <xcb/composite.h>

#include "Kel/DeviceManager/KelWindowCapturer.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Platform/KelPlatformX11.h"

namespace {

constexpr KelUint32 kIconicState = 3;  // WM_STATE's first word

void Report(KelWindowCapturer *w, KelUint32 event, KelUint32 width, KelUint32 height) {
    if (w->eventCallback != nullptr) {
        w->eventCallback(w, event, width, height, w->userData);
    }
}

// Moves the state unless a stop came in between; true when it moved.
bool Move(KelWindowCapturer *w, KelUint32 from, KelUint32 to) {
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->state != from) {
        return false;
    }
    w->state = to;
    return true;
}

bool Hidden(xcb_connection_t *c, xcb_window_t window) {
    bool hidden = false;
    const xcb_atom_t wmState = KelPlatformX11Atom("WM_STATE");
    xcb_get_property_reply_t *state =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, wmState, wmState, 0, 2), nullptr);
    if (state != nullptr) {
        hidden = xcb_get_property_value_length(state) >= 4 &&
                 *static_cast<const KelUint32 *>(xcb_get_property_value(state)) == kIconicState;
        free(state);
    }
    const xcb_atom_t netState = KelPlatformX11Atom("_NET_WM_STATE");
    const xcb_atom_t hiddenAtom = KelPlatformX11Atom("_NET_WM_STATE_HIDDEN");
    xcb_get_property_reply_t *net =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, netState, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (net != nullptr) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(net));
        for (int i = 0, n = xcb_get_property_value_length(net) / 4; i < n; ++i) {
            hidden = hidden || atoms[i] == hiddenAtom;
        }
        free(net);
    }
    return hidden;
}

}  // namespace

void KelWindowCapturerCapture_(KelWindowCapturer *w, KelTime deadline) {
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_window_t window;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        window = w->window;
    }
    if (window == 0 || c == nullptr) {
        return;
    }
    xcb_generic_error_t *error = nullptr;
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
    if (attributes == nullptr) {
        free(error);
        Report(w, KEL_WINDOW_CAPTURER_EVENT_GONE, 0, 0);
        std::lock_guard<std::mutex> lock(w->mutex);
        w->redirected = false;
        if (w->state != KEL_WINDOW_CAPTURER_STATE_STOPPING) {
            w->state = KEL_WINDOW_CAPTURER_STATE_STOPPED;
            w->window = 0;
        }
        return;
    }
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attributes);
    if (!viewable || Hidden(c, window)) {
        if (Move(w, KEL_WINDOW_CAPTURER_STATE_CAPTURING, KEL_WINDOW_CAPTURER_STATE_HIDDEN)) {
            Report(w, KEL_WINDOW_CAPTURER_EVENT_HIDDEN, 0, 0);
        }
        return;
    }
    if (Move(w, KEL_WINDOW_CAPTURER_STATE_HIDDEN, KEL_WINDOW_CAPTURER_STATE_CAPTURING)) {
        Report(w, KEL_WINDOW_CAPTURER_EVENT_SHOWN, 0, 0);
    }
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (geometry == nullptr || geometry->width == 0 || geometry->height == 0) {
        free(geometry);
        return;
    }
    const KelUint32 width = geometry->width, height = geometry->height;
    free(geometry);
    if (width != w->reportedWidth || height != w->reportedHeight) {
        w->reportedWidth = width;
        w->reportedHeight = height;
        Report(w, KEL_WINDOW_CAPTURER_EVENT_RESIZED, width, height);
    }
    if (!w->redirected) {
        xcb_generic_error_t *refused = xcb_request_check(
            c, xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        free(refused);
        w->redirected = true;  // an automatic redirect another client made serves as well
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_generic_error_t *named = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
    if (named != nullptr) {
        free(named);
        return;
    }
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), ~0u),
        nullptr);
    xcb_free_pixmap(c, pixmap);
    if (image == nullptr) {
        return;
    }
    const KelUint32 size = width * height * 4;
    if (image->depth >= 24 && static_cast<KelUint32>(xcb_get_image_data_length(image)) >= size) {
        auto *pixels = reinterpret_cast<KelUint32 *>(xcb_get_image_data(image));
        for (KelUint32 i = 0; i < width * height; ++i) {
            pixels[i] |= 0xFF000000u;
        }
        KelVideoFrame frame;
        if (KelVideoFrameConstructFromStaticBuffer(&frame, pixels, size, kelMediaFormat_BGRA,
                                                   static_cast<KelInt32>(width), static_cast<KelInt32>(height), 1, 1,
                                                   deadline, KelTimeGetCurrentWallTime(), w->allocator) != nullptr) {
            KelWindowCapturerExecuteCallback(w, &frame, w->userData);
            KelVideoFrameDestruct(&frame);
        }
    }
    free(image);
}

void KelWindowCapturerRelease_(KelWindowCapturer *w) {
    xcb_connection_t *c = KelPlatformX11Connection();
    xcb_window_t window;
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        window = w->window;
        if (!w->redirected) {
            return;
        }
        w->redirected = false;
    }
    if (c != nullptr && window != 0) {
        free(xcb_request_check(c, xcb_composite_unredirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    }
}
