#include "source/linux/TWX11WindowList.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

namespace {

struct TWX11Free {
    void operator()(void *p) const { free(p); }
};
template <typename T>
using TWX11Reply = std::unique_ptr<T, TWX11Free>;

bool TWX11Contains(const std::vector<uint32_t> &values, uint32_t value) {
    for (uint32_t v : values) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

}  // namespace

TWX11WindowList::TWX11WindowList() {
    connection_ = xcb_connect(nullptr, &screenNumber_);
    if (xcb_connection_has_error(connection_) != 0) {
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; it.rem > 0 && i < screenNumber_; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem > 0) {
        root_ = it.data->root;
    }
}

TWX11WindowList::~TWX11WindowList() { xcb_disconnect(connection_); }

xcb_atom_t TWX11WindowList::Atom(const char *name) {
    TWX11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

std::vector<uint32_t> TWX11WindowList::Values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    TWX11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr));
    std::vector<uint32_t> out;
    if (reply && reply->format == 32) {
        const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        out.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }
    return out;
}

std::string TWX11WindowList::Bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    TWX11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->format != 8) {
        return std::string();
    }
    const char *bytes = static_cast<const char *>(xcb_get_property_value(reply.get()));
    return std::string(bytes, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<uint32_t> TWX11WindowList::ClientsBottomToTop() {
    std::vector<uint32_t> windows = Values(root_, Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (windows.empty()) {
        windows = Values(root_, Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    }
    return windows;
}

QString TWX11WindowList::Title(xcb_window_t window) {
    QString title = QString::fromStdString(Bytes(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING")));
    if (title.isEmpty()) {
        title = QString::fromLatin1(Bytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING).c_str());
    }
    return title;
}

QString TWX11WindowList::Owner(xcb_window_t window) {
    // WM_CLASS: instance and class, each ending in a zero.
    const std::string wmClass = Bytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const size_t end = wmClass.find('\0');
    std::string owner = end == std::string::npos ? wmClass : wmClass.substr(end + 1);
    owner = owner.substr(0, owner.find('\0'));
    if (owner.empty() && end != std::string::npos) {
        owner = wmClass.substr(0, end);
    }
    return QString::fromLatin1(owner.c_str());
}

bool TWX11WindowList::IsOrdinary(xcb_window_t window) {
    const std::vector<uint32_t> types = Values(window, Atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM);
    return types.empty() || types[0] == Atom("_NET_WM_WINDOW_TYPE_NORMAL");
}

bool TWX11WindowList::IsOnScreenNow(xcb_window_t window) {
    if (TWX11Contains(Values(window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM), Atom("_NET_WM_STATE_HIDDEN"))) {
        return false;
    }
    const std::vector<uint32_t> onDesktop = Values(window, Atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
    const std::vector<uint32_t> current = Values(root_, Atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    return onDesktop.empty() || current.empty() || onDesktop[0] == 0xFFFFFFFFu || onDesktop[0] == current[0];
}

QRect TWX11WindowList::Geometry(xcb_window_t window) {
    TWX11Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    if (!geometry) {
        return QRect();
    }
    TWX11Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (!origin) {
        return QRect();
    }
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}
