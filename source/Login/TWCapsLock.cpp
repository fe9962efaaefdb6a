/*
 * Asks the X server for the Caps Lock indicator over a private connection that is set up once and
 * kept until the process ends. The setup decides whether queries are possible at all and whether
 * the indicator can be looked up by name; each call then makes a blocking round trip, by name if
 * possible, else by the indicator bits. A failure at any stage reads as "off".
 */
#include "source/Login/TWCapsLock.h"

#include <stdlib.h>
#include <string.h>

#include <xcb/xcb.h>
// xkb.h names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QGuiApplication>
#include <QString>

namespace {

// One connection of our own to the program's display, made on first use.
struct XkbConnection {
    xcb_connection_t *connection = nullptr;
    xcb_atom_t capsLock = XCB_ATOM_NONE;
    bool usable = false;

    XkbConnection() {
        if (QGuiApplication::platformName() != "xcb") {
            return;
        }
        // A failed connect still returns an object that must be disconnected, which the destructor
        // does even when usable stays false.
        connection = xcb_connect(nullptr, nullptr);
        if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
            return;
        }
        // The extension must be negotiated, here as version 1.0, before any other XKB request.
        xcb_xkb_use_extension_reply_t *use =
            xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr);
        const bool supported = use != nullptr && use->supported != 0;
        free(use);
        if (!supported) {
            return;
        }
        static const char kName[] = "Caps Lock";
        // The 1 means "only if it exists": an unknown name yields no atom, and queries then use
        // the indicator bits.
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(strlen(kName)), kName), nullptr);
        if (atom != nullptr) {
            capsLock = atom->atom;
            free(atom);
        }
        usable = true;
    }
    ~XkbConnection() {
        if (connection != nullptr) {
            xcb_disconnect(connection);
        }
    }
};

}  // namespace

bool TWCapsLockIsOn() {
    // A failed setup is kept too and is not tried again.
    static XkbConnection xkb;
    if (!xkb.usable) {
        return false;
    }
    if (xkb.capsLock != XCB_ATOM_NONE) {
        xcb_xkb_get_named_indicator_reply_t *named = xcb_xkb_get_named_indicator_reply(
            xkb.connection,
            xcb_xkb_get_named_indicator(xkb.connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_LED_CLASS_DFLT_XI_CLASS,
                                        XCB_XKB_ID_DFLT_XI_ID, xkb.capsLock),
            nullptr);
        if (named != nullptr) {
            const bool on = named->found != 0 && named->on != 0;
            free(named);
            return on;
        }
    }
    // Without a named indicator, the first indicator is Caps Lock by convention.
    xcb_xkb_get_indicator_state_reply_t *state = xcb_xkb_get_indicator_state_reply(
        xkb.connection, xcb_xkb_get_indicator_state(xkb.connection, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    if (state == nullptr) {
        return false;
    }
    // Bit 0 is the first indicator: a state of 5 (binary 101) reads as on, 2 (binary 010) as off.
    const bool on = (state->state & 1u) != 0;
    free(state);
    return on;
}
