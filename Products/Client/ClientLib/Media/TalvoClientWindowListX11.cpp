// The window lists on X11: the EWMH client list read over the process's
// xcb connection, the desktops from the RandR screen list.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Ui/KelScreenManager.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Platform/KelPlatformX11.h"
#include "Products/Client/ClientLib/Media/TalvoClientWindowList.h"

namespace {

// Quartz's levels for the window kinds that are not normal application
// windows: floating panels and the dock.
constexpr KelInt32 kFloatingLayer = 3;
constexpr KelInt32 kDockLayer = 20;

// Owns copies of the texts, because the X replies they come from are freed as soon as they are
// read. The has flags keep an absent text apart from an empty one.
struct WindowFacts {
    KelInt32 id = 0;
    KelInt32 sharingState = 0;
    KelInt32 layer = 0;
    bool hasTitle = false;
    std::string title;
    bool hasOwner = false;
    std::string owner;
    bool hasBounds = false;
    KelInt32 x = 0, y = 0, width = 0, height = 0;
};

// Wayland lists no windows without asking the user: nothing to offer.
bool OnWayland(const char *list) {
    const char *session = getenv("XDG_SESSION_TYPE");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    // Either variable is enough, and an empty WAYLAND_DISPLAY counts as unset. This is asked
    // before the X display is tried, so an X server reachable inside a Wayland session is not
    // listed either.
    if ((session != nullptr && strcmp(session, "wayland") == 0) || (wayland != nullptr && wayland[0] != '\0')) {
        KEL_LOG_INFO(AppLogicCategory(), "Wayland session: the %s list is empty (no listing without the user)",
                     list);
        return true;
    }
    return false;
}

// Decodes each sequence and checks its value, not just its byte pattern. Empty text is valid.
bool ValidUtf8(const std::string &s) {
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = static_cast<unsigned char>(s[i]);
        size_t more;
        unsigned least;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, least = 0x10000;
        } else {
            return false;
        }
        // The mask keeps the lead byte's payload: 0x1F for one following byte, 0x0F for two, 0x07
        // for three.
        unsigned code = c & (0x3Fu >> more);
        for (size_t k = 1; k <= more; ++k) {
            // The length test comes first, so a sequence cut off by the end of the text is refused
            // without reading past it.
            if (i + k >= n || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
            code = code << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // Refuses overlong forms, surrogates and values beyond Unicode: C0 80 decodes to 0, below
        // the 0x80 a two-byte form must reach, and ED A0 80 decodes to 0xD800.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// Latin-1 bytes equal their code points, so two output bytes are enough: 0xE9 becomes C3 A9. The
// result is valid UTF-8 for any input.
std::string Latin1ToUtf8(const std::string &s) {
    std::string out;
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

struct Atoms {
    xcb_atom_t clientList, stacking, netName, utf8, state, hidden, type, normal, dialog, dock, desktop;
};

Atoms ReadAtoms() {
    // Aggregate initialization goes by position, so this order must match the fields of Atoms.
    return {KelPlatformX11Atom("_NET_CLIENT_LIST"),          KelPlatformX11Atom("_NET_CLIENT_LIST_STACKING"),
            KelPlatformX11Atom("_NET_WM_NAME"),              KelPlatformX11Atom("UTF8_STRING"),
            KelPlatformX11Atom("_NET_WM_STATE"),             KelPlatformX11Atom("_NET_WM_STATE_HIDDEN"),
            KelPlatformX11Atom("_NET_WM_WINDOW_TYPE"),       KelPlatformX11Atom("_NET_WM_WINDOW_TYPE_NORMAL"),
            KelPlatformX11Atom("_NET_WM_WINDOW_TYPE_DIALOG"), KelPlatformX11Atom("_NET_WM_WINDOW_TYPE_DOCK"),
            KelPlatformX11Atom("_NET_WM_WINDOW_TYPE_DESKTOP")};
}

// Only sends the request; the caller must collect the reply through the cookie. The length is in
// 32-bit units, so up to 256 KiB of a value is returned and anything longer is cut.
xcb_get_property_cookie_t AskProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    return xcb_get_property(c, 0, w, property, type, 0, 1 << 16);
}

// The reply's value, or false when the property is absent.
bool PropertyText(xcb_connection_t *c, xcb_get_property_cookie_t cookie, std::string *out, xcb_atom_t *type) {
    xcb_get_property_reply_t *r = xcb_get_property_reply(c, cookie, nullptr);
    // When a property exists with another type than the one asked for, the server answers with its
    // real type and no value. That still counts as present here, which is why the type is handed
    // back for the caller to check.
    const bool present = r != nullptr && r->type != XCB_ATOM_NONE && r->format == 8;
    if (present) {
        // The length is passed explicitly because the value is not null-terminated and may contain
        // null bytes, as WM_CLASS does.
        out->assign(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        *type = r->type;
    }
    free(r);
    return present;
}

// Gives an empty list for a failed request, an absent property or one that is not made of 32-bit
// items; callers cannot tell these apart.
std::vector<xcb_atom_t> PropertyAtoms(xcb_connection_t *c, xcb_get_property_cookie_t cookie) {
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t *r = xcb_get_property_reply(c, cookie, nullptr);
    if (r != nullptr && r->format == 32) {
        const auto *v = static_cast<const KelUint32 *>(xcb_get_property_value(r));
        // The reply's length is in bytes, four to each item.
        atoms.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return atoms;
}

bool Contains(const std::vector<xcb_atom_t> &atoms, xcb_atom_t atom) {
    for (const xcb_atom_t a : atoms) {
        if (a == atom) {
            return true;
        }
    }
    return false;
}

// The managed windows, front to back: the stacking list reversed when the
// manager keeps one, else the client list.
std::vector<xcb_window_t> ClientList(xcb_connection_t *c, xcb_window_t root, const Atoms &a, bool *listed) {
    // EWMH keeps the stacking list bottom to top, hence the reversal. An empty result falls
    // through to the client list.
    std::vector<xcb_window_t> stacking = PropertyAtoms(c, AskProperty(c, root, a.stacking, XCB_ATOM_WINDOW));
    if (!stacking.empty()) {
        *listed = true;
        return {stacking.rbegin(), stacking.rend()};
    }
    // Read directly rather than through PropertyAtoms, to tell a failed request from an absent
    // property: only a null reply leaves listed false, while an absent property still gives a
    // reply and so an empty list that counts as read.
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, AskProperty(c, root, a.clientList, XCB_ATOM_WINDOW), nullptr);
    *listed = r != nullptr;
    std::vector<xcb_window_t> list;
    if (r != nullptr && r->format == 32) {
        const auto *v = static_cast<const KelUint32 *>(xcb_get_property_value(r));
        list.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return list;
}

// What the lists say of one window; false for a window gone meanwhile and
// for desktop elements.
bool ReadWindow(xcb_connection_t *c, xcb_window_t root, const Atoms &a, xcb_window_t w, WindowFacts *f) {
    // All eight requests go out before the first reply is awaited, so a window costs about one
    // round trip instead of eight.
    const auto attributesCookie = xcb_get_window_attributes(c, w);
    const auto geometryCookie = xcb_get_geometry(c, w);
    const auto placeCookie = xcb_translate_coordinates(c, w, root, 0, 0);
    const auto netNameCookie = AskProperty(c, w, a.netName, a.utf8);
    const auto nameCookie = AskProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
    const auto classCookie = AskProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    const auto stateCookie = AskProperty(c, w, a.state, XCB_ATOM_ATOM);
    const auto typeCookie = AskProperty(c, w, a.type, XCB_ATOM_ATOM);

    // Every reply is collected before the first return below; one left behind would stay queued on
    // the connection.
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(c, attributesCookie, nullptr);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, geometryCookie, nullptr);
    xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(c, placeCookie, nullptr);
    std::string netName, name, wmClass;
    xcb_atom_t netNameType = XCB_ATOM_NONE, nameType = XCB_ATOM_NONE, classType = XCB_ATOM_NONE;
    const bool hasNetName = PropertyText(c, netNameCookie, &netName, &netNameType);
    const bool hasName = PropertyText(c, nameCookie, &name, &nameType);
    const bool hasClass = PropertyText(c, classCookie, &wmClass, &classType);
    const std::vector<xcb_atom_t> states = PropertyAtoms(c, stateCookie);
    const std::vector<xcb_atom_t> types = PropertyAtoms(c, typeCookie);

    const bool alive = attributes != nullptr;
    f->id = static_cast<KelInt32>(w);
    // A minimized window usually fails this test and gets 0. The application list then drops it,
    // while the batched list still reports it with that state.
    f->sharingState = alive && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !Contains(states, a.hidden) ? 1 : 0;
    // The geometry reply's own position is relative to the parent, often a frame added by the
    // window manager, so the place comes from translating the window's corner (0, 0) to the root.
    // Both replies are needed for bounds.
    if (geometry != nullptr && place != nullptr) {
        f->hasBounds = true;
        f->x = place->dst_x;
        f->y = place->dst_y;
        f->width = geometry->width;
        f->height = geometry->height;
    }
    free(attributes);
    free(geometry);
    free(place);
    if (!alive || Contains(types, a.desktop)) {
        return false;
    }
    // The type property lists the preferred kind first, so only that entry decides the layer.
    const xcb_atom_t type = types.empty() ? a.normal : types[0];
    f->layer = type == a.normal || type == a.dialog ? 0 : type == a.dock ? kDockLayer : kFloatingLayer;
    // The type check matters: a _NET_WM_NAME of another type arrives as present but empty, and
    // would otherwise hide a usable WM_NAME.
    if (hasNetName && netNameType == a.utf8) {
        f->hasTitle = ValidUtf8(netName);
        f->title = netName;
    } else if (hasName) {
        // A STRING property is Latin-1 by definition. Other encodings are passed through unchanged
        // and count as a title only if they happen to be valid UTF-8.
        f->title = nameType == XCB_ATOM_STRING ? Latin1ToUtf8(name) : name;
        f->hasTitle = ValidUtf8(f->title);
    }
    if (f->hasTitle) {
        // Cuts the title at its first null byte, so its length agrees with what C string readers
        // see.
        f->title.resize(strnlen(f->title.c_str(), f->title.size()));
    }
    if (hasClass) {
        // "instance\0class\0": the class names the application.
        const std::string instance(wmClass.c_str());
        // For "xterm\0XTerm\0" the instance has 5 characters and 6 < 12, so the class is read from
        // offset 6. With no second part the class is empty and the instance name is used.
        const std::string className =
            instance.size() + 1 < wmClass.size() ? std::string(wmClass.c_str() + instance.size() + 1) : "";
        f->owner = Latin1ToUtf8(!className.empty() ? className : instance);
        f->hasOwner = true;
    }
    return true;
}

// The description borrows its texts from the facts, so these must outlive it and must not be moved
// or changed while it is in use.
TalvoClientWindowDescription_ Describe(const WindowFacts &f) {
    TalvoClientWindowDescription_ d{};
    d.sharingState = f.sharingState;
    d.layer = f.layer;
    d.id = f.id;
    d.title = f.hasTitle ? f.title.c_str() : nullptr;
    d.owner = f.hasOwner ? f.owner.c_str() : nullptr;
    d.hasBounds = f.hasBounds;
    d.x = f.x;
    d.y = f.y;
    d.width = f.width;
    d.height = f.height;
    return d;
}

// Every managed window; false when there is no list at all.
bool ReadWindows(const char *list, std::vector<WindowFacts> *out) {
    if (OnWayland(list)) {
        return true;
    }
    // From here each path must reach the release below; the returns above and inside this branch
    // hold nothing. Having no display is reported as success with an empty list.
    if (!KelPlatformX11Acquire()) {
        KEL_LOG_INFO(AppLogicCategory(), "No X display: the %s list is empty", list);
        return true;
    }
    xcb_connection_t *c = KelPlatformX11Connection();
    const xcb_window_t root = KelPlatformX11Screen()->root;
    const Atoms atoms = ReadAtoms();
    bool listed = false;
    const std::vector<xcb_window_t> windows = ClientList(c, root, atoms, &listed);
    for (const xcb_window_t w : windows) {
        WindowFacts f;
        if (ReadWindow(c, root, atoms, w, &f)) {
            out->push_back(std::move(f));
        }
    }
    // The connection is checked before it is released. If it broke midway the result is false,
    // though out may already hold some windows.
    const bool ok = listed && xcb_connection_has_error(c) == 0;
    KelPlatformX11Release();
    return ok;
}

}  // namespace

KelBool TalvoClientWindowListGetApplicationWindows_(TalvoClientRequestGetWindowsAndDesktops_ *record) {
    // Cleared before anything can fail, so a false result leaves a count of 0 rather than an old
    // one.
    record->numWindows = 0;
    std::vector<WindowFacts> windows;
    if (!ReadWindows("window", &windows)) {
        return false;
    }
    for (const WindowFacts &f : windows) {
        const TalvoClientWindowDescription_ d = Describe(f);
        WindowListApplyFunction(&d, record);
    }
    return true;
}

void TalvoClientWindowListGetApplicationWindowsExt_(const void *data, KelUint32 length, AppLogic_ *logic) {
    std::vector<WindowFacts> windows;
    // Neither a failed read nor an empty list raises an event.
    if (!ReadWindows("window", &windows) || windows.empty()) {
        return;
    }
    std::vector<TalvoClientWindowDescription_> descriptions;
    descriptions.reserve(windows.size());
    // The descriptions point into the windows vector, which therefore stays unchanged until the
    // batches are sent.
    for (const WindowFacts &f : windows) {
        descriptions.push_back(Describe(f));
    }
    KelUint32 echo = 0;
    // The caller's first four bytes come back in each batch to match it to the request; missing or
    // shorter data gives 0. They are copied with memcpy because data may not be aligned.
    if (data != nullptr && length >= sizeof echo) {
        memcpy(&echo, data, sizeof echo);
    }
    // One heap record serves all batches in turn. If it cannot be allocated, nothing is sent.
    auto *batch = static_cast<TalvoClientPrivateOutEventWindowsExt_ *>(calloc(1, sizeof(TalvoClientPrivateOutEventWindowsExt_)));
    if (batch == nullptr) {
        return;
    }
    WindowListSendExtBatches(descriptions.data(), static_cast<KelUint32>(descriptions.size()), echo, logic, batch);
    free(batch);
}

KelBool TalvoClientWindowListGetSystemDesktops_(TalvoClientRequestGetWindowsAndDesktops_ *record) {
    record->numDesktops = 0;
    if (OnWayland("desktop")) {
        return true;
    }
    if (!KelPlatformX11Acquire()) {
        KEL_LOG_INFO(AppLogicCategory(), "No X display: the %s list is empty", "desktop");
        return true;
    }
    KelAllocator *allocator = KelMallocAllocatorGet();
    KelScreenManager manager;
    // Each step runs only if the one before it succeeded, so the block below, which also destructs
    // the manager, is entered only with a constructed one.
    bool ok = allocator != nullptr && KelScreenManagerInitialize() &&
              KelScreenManagerConstruct(&manager, nullptr, allocator) != nullptr;
    if (ok) {
        KelVector_KelScreen screens;
        KelVectorConstructDefault(&screens, allocator);
        ok = KelScreenManagerStart(&manager) && KelScreenManagerGetScreens(&manager, &screens);
        // A failed start or query gives a count of 0, which skips the loop but still reaches the
        // cleanup.
        const KelSizeT count = ok ? KelVectorSize(&screens) : 0;
        // Screens beyond the sixteenth are dropped without a warning, and the result is still
        // true.
        for (KelSizeT i = 0; i < count && record->numDesktops < kTalvoClientWindowListMaxDesktops; ++i) {
            const KelRectangle *r = KelScreenGetBounds(&screens.begin[i]);
            const KelUint32 d = record->numDesktops;
            TalvoClientBounds_ &b = record->desktopBounds[d];
            b = {KelRectangleGetLeft(r), KelRectangleGetTop(r), KelRectangleGetWidth(r), KelRectangleGetHeight(r)};
            // Numbers start at 1, as in "Display 1 (1920x1080)".
            snprintf(record->desktopNames[d], sizeof record->desktopNames[d], "Display %li (%ix%i)",
                     static_cast<long>(d) + 1, static_cast<int>(b.width), static_cast<int>(b.height));
            // The name doubles as the identifier, so a desktop's identifier changes with its
            // resolution or its place in the list.
            KelStrLCpy(record->desktopIds[d], record->desktopNames[d], sizeof record->desktopIds[d]);
            record->numDesktops = d + 1;
        }
        KelScreenManagerStop(&manager);
        KelVectorDestruct(&screens);
        KelScreenManagerDestruct(&manager);
    }
    KelPlatformX11Release();
    return ok;
}
