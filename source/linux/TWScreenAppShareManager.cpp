#include "source/linux/TWScreenAppShareManager.h"

#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <vector>

#include "source/TWSharedScreen.h"
#include "source/linux/TWMacCocoaServices.h"

namespace {

struct XcbFree {
    void operator()(void *p) const { free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, XcbFree>;

class WindowList {
  public:
    WindowList() {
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
    ~WindowList() { xcb_disconnect(connection_); }

    bool Usable() const { return root_ != XCB_NONE; }

    xcb_atom_t Atom(const char *name) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    // The property's 32-bit values (empty when absent or of another format).
    std::vector<uint32_t> Values(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr));
        std::vector<uint32_t> out;
        if (reply && reply->format == 32) {
            const auto *values = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
            out.assign(values, values + xcb_get_property_value_length(reply.get()) / 4);
        }
        return out;
    }

    // The property's bytes (empty when absent).
    std::string Bytes(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, type, 0, 4096), nullptr));
        if (!reply || reply->format != 8) {
            return std::string();
        }
        const char *bytes = static_cast<const char *>(xcb_get_property_value(reply.get()));
        return std::string(bytes, static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    }

    xcb_window_t Root() const { return root_; }

  private:
    xcb_connection_t *connection_ = nullptr;
    int screenNumber_ = 0;
    xcb_window_t root_ = XCB_NONE;
};

bool Contains(const std::vector<uint32_t> &values, uint32_t value) {
    for (uint32_t v : values) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

}  // namespace

void TWScreenAppShareManager::BringToTop(uint32_t) {}

void TWScreenAppShareManager::PopulateAppScreens() {
    PopulateScreens();
    PopulateWindows();
}

void TWScreenAppShareManager::SetApplicationIcon(const SharedWindow &, TWSharedApp &) {}

void TWScreenAppShareManager::PopulateScreens() {
    for (int p = 0; p < TWMacCocoaServices::GetNumScreens(); ++p) {
        TWSharedScreen screen;
        screen.name = QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_CALL_MENU_DISPLAY").arg(p + 1);
        TWMacCocoaServices::PopulateScreenData(p, &screen);
        AddScreen(screen);
    }
}

void TWScreenAppShareManager::PopulateWindows() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return;
    }
    WindowList x;
    if (!x.Usable()) {
        return;
    }
    const xcb_atom_t stacking = x.Atom("_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t clientList = x.Atom("_NET_CLIENT_LIST");
    const xcb_atom_t type = x.Atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t normal = x.Atom("_NET_WM_WINDOW_TYPE_NORMAL");
    const xcb_atom_t state = x.Atom("_NET_WM_STATE");
    const xcb_atom_t hidden = x.Atom("_NET_WM_STATE_HIDDEN");
    const xcb_atom_t desktop = x.Atom("_NET_WM_DESKTOP");
    const xcb_atom_t currentDesktop = x.Atom("_NET_CURRENT_DESKTOP");
    const xcb_atom_t netName = x.Atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = x.Atom("UTF8_STRING");

    // Bottom to top as the window manager keeps them: front first here.
    std::vector<uint32_t> windows = x.Values(x.Root(), stacking, XCB_ATOM_WINDOW);
    if (windows.empty()) {
        windows = x.Values(x.Root(), clientList, XCB_ATOM_WINDOW);
    }
    const std::vector<uint32_t> current = x.Values(x.Root(), currentDesktop, XCB_ATOM_CARDINAL);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const xcb_window_t window = *it;
        // Ordinary windows only: the first type a window names is the one it
        // wants (toolkits add "normal" after it for managers that know no
        // other); one that names no type is ordinary.
        const std::vector<uint32_t> types = x.Values(window, type, XCB_ATOM_ATOM);
        if (!types.empty() && types[0] != normal) {
            continue;
        }
        // On the screen now: not minimised, on this workspace (or all).
        if (Contains(x.Values(window, state, XCB_ATOM_ATOM), hidden)) {
            continue;
        }
        const std::vector<uint32_t> onDesktop = x.Values(window, desktop, XCB_ATOM_CARDINAL);
        if (!onDesktop.empty() && !current.empty() && onDesktop[0] != 0xFFFFFFFFu && onDesktop[0] != current[0]) {
            continue;
        }
        QString title = QString::fromStdString(x.Bytes(window, netName, utf8));
        if (title.isEmpty()) {
            title = QString::fromLatin1(x.Bytes(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING).c_str());
        }
        if (title.isEmpty()) {
            continue;
        }
        // WM_CLASS: instance and class, each ending in a zero; the class names the program.
        const std::string wmClass = x.Bytes(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        const size_t end = wmClass.find('\0');
        std::string owner = end == std::string::npos ? wmClass : wmClass.substr(end + 1);
        owner = owner.substr(0, owner.find('\0'));
        if (owner.empty() && end != std::string::npos) {
            owner = wmClass.substr(0, end);
        }
        AddApp(TWSharedApp(QString::fromLatin1(owner.c_str()) + " - " + title, QImage(), window));
    }
}
