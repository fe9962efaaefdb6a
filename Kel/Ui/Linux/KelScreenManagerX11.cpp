// The screen list on X11: RandR 1.5 monitors on the shared connection. A
// monitor's id is its first output's XID (else its name atom), its rotation
// that of the output's CRTC, its density from its size in millimetres, its
// name from the output's EDID (else the monitor's RandR name), and its work
// area from the desktop's _GTK_WORKAREAS_Dn (else _NET_WORKAREA cut to the
// monitor, else the whole monitor). RandR notifications and changes of those
// root properties run a comparison pass on the "KelUi X11" event thread.
#include <stdlib.h>
#include <string.h>
#include <xcb/randr.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Ui/KelEdid.h"
#include "Kel/Ui/KelScreenManager.h"
#include "Platform/KelPlatformX11.h"

namespace {

// Per-manager state kept in the manager's implementation field. While started is true, the manager
// holds the platform connection and its listener is registered.
struct Watch {
    bool started;
    KelUint8 randrEventBase;
    xcb_atom_t workArea, gtkWorkAreas, currentDesktop;
};

constexpr KelUint32 kNoDensity = 96;  // a monitor that does not give its size

// Edges in root window coordinates, with x1 and y1 just past the last pixel, so the width is x1 -
// x0.
struct Rect {
    KelInt32 x0, y0, x1, y1;
};

Rect Intersect(const Rect &a, const Rect &b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
bool Empty(const Rect &r) { return r.x1 <= r.x0 || r.y1 <= r.y0; }
// The empty test comes first because two negative sides would multiply to a positive area. One
// side is widened to 64 bits before the product.
KelInt64 Area(const Rect &r) { return Empty(r) ? 0 : static_cast<KelInt64>(r.x1 - r.x0) * (r.y1 - r.y0); }

// A CARDINAL list property of the root window.
std::vector<KelUint32> CardinalList(xcb_connection_t *c, xcb_window_t root, xcb_atom_t atom) {
    std::vector<KelUint32> out;
    if (atom == XCB_ATOM_NONE) {
        return out;
    }
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_CARDINAL, 0, 4096), nullptr);
    if (reply == nullptr) {
        return out;
    }
    // A property that does not exist comes back with format 0 and leaves the list empty. xcb packs
    // format 32 values in 4 bytes each and gives the length in bytes, hence the division by 4.
    if (reply->format == 32) {
        const auto *v = static_cast<const KelUint32 *>(xcb_get_property_value(reply));
        out.assign(v, v + xcb_get_property_value_length(reply) / 4);
    }
    // xcb replies are allocated with malloc and belong to the caller.
    free(reply);
    return out;
}

// Reads the desktop properties afresh on each call, so a changed panel or desktop shows in the
// next pass. Each property read waits for the server.
Rect WorkArea(xcb_connection_t *c, xcb_window_t root, const Rect &monitor) {
    const std::vector<KelUint32> desktop = CardinalList(c, root, KelPlatformX11Atom("_NET_CURRENT_DESKTOP"));
    // Without a current desktop property, desktop 0 is assumed.
    const KelUint32 n = desktop.empty() ? 0 : desktop[0];
    const std::string gtkName = "_GTK_WORKAREAS_D" + std::to_string(n);
    const std::vector<KelUint32> gtk = CardinalList(c, root, KelPlatformX11Atom(gtkName.c_str()));
    // One rectangle a monitor: take the one that covers most of this one.
    Rect best = monitor;
    KelInt64 bestArea = 0;
    // The list holds x, y, width and height in turn; the bound ignores an incomplete group at its
    // end.
    for (size_t i = 0; i + 3 < gtk.size(); i += 4) {
        // Sums are taken unsigned and then made signed, so a negative origin still gives the right
        // edges. An entry with x 1920 and width 1920 ends at 3840.
        const Rect r = Intersect(monitor, {static_cast<KelInt32>(gtk[i]), static_cast<KelInt32>(gtk[i + 1]),
                                           static_cast<KelInt32>(gtk[i] + gtk[i + 2]),
                                           static_cast<KelInt32>(gtk[i + 1] + gtk[i + 3])});
        if (Area(r) > bestArea) {
            best = r;
            bestArea = Area(r);
        }
    }
    // The area stays 0 when no entry overlaps this monitor, and the older property is tried
    // instead.
    if (bestArea > 0) {
        return best;
    }
    const std::vector<KelUint32> net = CardinalList(c, root, KelPlatformX11Atom("_NET_WORKAREA"));
    if (net.size() >= 4 * (n + 1)) {
        const KelUint32 *w = &net[4 * n];
        const Rect r = Intersect(monitor, {static_cast<KelInt32>(w[0]), static_cast<KelInt32>(w[1]),
                                           static_cast<KelInt32>(w[0] + w[2]), static_cast<KelInt32>(w[1] + w[3])});
        // An empty cut says nothing useful about this monitor, so its whole area is used.
        if (!Empty(r)) {
            return r;
        }
    }
    return monitor;
}

std::string AtomName(xcb_connection_t *c, xcb_atom_t atom) {
    xcb_get_atom_name_reply_t *reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
    if (reply == nullptr) {
        return "";
    }
    // The name in the reply has no terminating null, so its length must be passed.
    std::string name(xcb_get_atom_name_name(reply), static_cast<size_t>(xcb_get_atom_name_name_length(reply)));
    free(reply);
    return name;
}

// Defaults stand for whatever the server does not tell: no rotation, no name, not built in, and
// vendor and model at 0xFFFFFFFF.
struct OutputFacts {
    KelUint32 rotation = 0;
    std::string productName;
    bool builtIn = false;
    KelUint32 vendor = 0xFFFFFFFF;
    KelUint32 model = 0xFFFFFFFF;
};

// Gathers the facts in independent steps, so a failed request only leaves its own defaults: an
// output without readable EDID still gets its rotation and built-in flag.
OutputFacts ReadOutput(xcb_connection_t *c, xcb_randr_output_t output) {
    OutputFacts facts;
    xcb_randr_get_output_info_reply_t *info =
        xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr);
    if (info != nullptr) {
        const std::string connector(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info)),
                                    static_cast<size_t>(xcb_randr_get_output_info_name_length(info)));
        // Tests the start of the connector name, so "eDP-1" counts as built in while "DP-1" does
        // not.
        facts.builtIn = connector.rfind("eDP", 0) == 0 || connector.rfind("LVDS", 0) == 0 ||
                        connector.rfind("DSI", 0) == 0;
        // An output that is switched off has no CRTC and keeps rotation 0.
        if (info->crtc != XCB_NONE) {
            xcb_randr_get_crtc_info_reply_t *crtc =
                xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME), nullptr);
            if (crtc != nullptr) {
                // The bits above the low four hold reflection and are masked off: 0x12, a quarter
                // turn with a mirrored x axis, still gives 90.
                switch (crtc->rotation & 0x0F) {
                    case XCB_RANDR_ROTATION_ROTATE_90: facts.rotation = 90; break;
                    case XCB_RANDR_ROTATION_ROTATE_180: facts.rotation = 180; break;
                    case XCB_RANDR_ROTATION_ROTATE_270: facts.rotation = 270; break;
                    default: facts.rotation = 0; break;
                }
                free(crtc);
            }
        }
        free(info);
    }
    const xcb_atom_t edidAtom = KelPlatformX11Atom("EDID");
    // The length counts 32-bit units, so up to 1024 bytes are read: the 128-byte base block and up
    // to seven extension blocks.
    xcb_randr_get_output_property_reply_t *prop = xcb_randr_get_output_property_reply(
        c, xcb_randr_get_output_property(c, output, edidAtom, XCB_ATOM_ANY, 0, 256, 0, 0), nullptr);
    if (prop != nullptr) {
        KelEdidInfo edid;
        // EDID is a byte list, so another format, including the 0 of a missing property, is not
        // parsed.
        if (prop->format == 8 &&
            KelEdidParse(xcb_randr_get_output_property_data(prop),
                         static_cast<KelSizeT>(xcb_randr_get_output_property_data_length(prop)), &edid)) {
            facts.productName = edid.name;
            facts.vendor = edid.vendor;
            facts.model = edid.product;
        }
        free(prop);
    }
    return facts;
}

// Dots per inch, rounded to nearest by adding half the divisor; the factor 10 keeps 25.4 mm per
// inch in integers. For 1920 pixels over 527 mm: (487680 + 2635) / 5270 = 93.
KelUint32 Density(KelUint32 pixels, KelUint32 millimetres) {
    return millimetres == 0 ? kNoDensity : static_cast<KelUint32>((pixels * 254ULL + millimetres * 5ULL) /
                                                                   (millimetres * 10ULL));
}

void OnEvent(const xcb_generic_event_t *event, void *userData) {
    auto *m = static_cast<KelScreenManager *>(userData);
    auto *w = static_cast<Watch *>(m->implementation);
    // The top bit only marks events sent by another client, so it is removed before the type is
    // compared.
    const KelUint8 type = event->response_type & 0x7F;
    bool relevant = type == w->randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                    type == w->randrEventBase + XCB_RANDR_NOTIFY;
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto *p = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        // The GTK property name ends in the desktop number, so no single atom can be compared. The
        // name lookup costs a round trip and comes last, after the two cheap atom tests have
        // failed.
        relevant = p->atom == w->workArea || p->atom == w->currentDesktop ||
                   AtomName(KelPlatformX11Connection(), p->atom).rfind("_GTK_WORKAREAS_D", 0) == 0;
    }
    if (relevant) {
        KEL_LOG_INFO(KelScreenManagerGetLogCategory_(), "Received notification from OS that screen settings have changed");
        KelScreenManagerProcessChanges(m);
    }
}

}  // namespace

// Nothing is shared by the process here; each manager acquires the connection in its own start.
KelBool KelScreenManagerInitialize_(void) { return true; }
void KelScreenManagerUninitialize_(void) {}

// Only allocates the state. The display is not touched before the start, so construction works
// without one.
KelBool KelScreenManagerConstruct_(KelScreenManager *m) {
    auto *w = static_cast<Watch *>(KelAllocatorAllocate(m->allocator, sizeof(Watch)));
    if (w == nullptr) {
        return false;
    }
    *w = {false, 0, XCB_ATOM_NONE, XCB_ATOM_NONE, XCB_ATOM_NONE};
    m->implementation = w;
    return true;
}

void KelScreenManagerDestruct_(KelScreenManager *m) {
    // The stop must come before the memory is freed, because the listener reads this state.
    // Clearing the pointer makes a second call do nothing.
    if (m->implementation != nullptr) {
        KelScreenManagerStop_(m);
        KelAllocatorDeallocate(m->allocator, m->implementation, sizeof(Watch));
        m->implementation = nullptr;
    }
}

// Acquires the connection, fills the state, registers for events and then runs a first pass.
// Subscribing before that pass means a change made in between brings a notification.
KelBool KelScreenManagerStart_(KelScreenManager *m) {
    auto *w = static_cast<Watch *>(m->implementation);
    // A repeated start succeeds without acquiring again, so one stop still balances it.
    if (w == nullptr || w->started) {
        return w != nullptr;
    }
    if (!KelPlatformX11Acquire()) {
        KEL_LOG_WARNING(KelScreenManagerGetLogCategory_(), "No X display: the screen list stays empty");
        return false;
    }
    xcb_connection_t *c = KelPlatformX11Connection();
    const xcb_window_t root = KelPlatformX11Screen()->root;
    const xcb_query_extension_reply_t *randr = xcb_get_extension_data(c, &xcb_randr_id);
    w->randrEventBase = randr != nullptr && randr->present ? randr->first_event : 0;
    w->workArea = KelPlatformX11Atom("_NET_WORKAREA");
    w->currentDesktop = KelPlatformX11Atom("_NET_CURRENT_DESKTOP");
    // The event base and atoms are set before this point because the handler can run on the event
    // thread as soon as it is registered.
    KelPlatformX11AddListener(OnEvent, m);
    if (randr != nullptr && randr->present) {
        xcb_randr_select_input(c, root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_PROPERTY);
    }
    const KelUint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // This sets the connection's whole event mask on the root window, so other root events wanted
    // on the same connection must be included in it.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    // Neither request waits for a reply, so they could otherwise stay in the output buffer.
    xcb_flush(c);
    // Must be set before the pass below, since GetScreens_ adds nothing while it is false.
    w->started = true;
    KelScreenManagerProcessChanges(m);
    return true;
}

void KelScreenManagerStop_(KelScreenManager *m) {
    auto *w = static_cast<Watch *>(m->implementation);
    if (w == nullptr || !w->started) {
        return;
    }
    // The listener goes before the connection is released, as its handler uses that connection.
    KelPlatformX11RemoveListener(OnEvent, m);
    KelPlatformX11Release();
    w->started = false;
}

// Appends one screen per monitor. It returns true even when not started or when the request fails,
// so callers see those cases as an unchanged list and not as an error.
KelBool KelScreenManagerGetScreens_(KelScreenManager *m, KelVector_KelScreen *out) {
    auto *w = static_cast<Watch *>(m->implementation);
    if (w == nullptr || !w->started) {
        return true;
    }
    xcb_connection_t *c = KelPlatformX11Connection();
    const xcb_window_t root = KelPlatformX11Screen()->root;
    // The argument 1 asks for active monitors only.
    xcb_randr_get_monitors_reply_t *reply =
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr);
    if (reply == nullptr) {
        return true;
    }
    for (xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t *mon = it.data;
        const xcb_randr_output_t *outputs = xcb_randr_monitor_info_outputs(mon);
        const bool hasOutput = xcb_randr_monitor_info_outputs_length(mon) > 0;
        OutputFacts facts;
        if (hasOutput) {
            // Mirrored outputs can share one monitor; the first speaks for all of them.
            facts = ReadOutput(c, outputs[0]);
        }
        KelString id, name;
        KelStringConstructFormatted(&id, m->allocator, "%u", hasOutput ? outputs[0] : mon->name);
        KelStringConstructDefault(&name, m->allocator);
        // Without a product name in the EDID (virtual and many older
        // displays), the monitor's name as RandR gives it ("HDMI-1").
        if (facts.productName.empty()) {
            facts.productName = AtomName(c, mon->name);
        }
        KelScreenNameFromMonitor(&name, facts.productName.c_str(), facts.builtIn, facts.vendor, facts.model);
        const Rect monitor = {mon->x, mon->y, mon->x + mon->width, mon->y + mon->height};
        const Rect work = WorkArea(c, root, monitor);
        const KelRectangle bounds = {monitor.x0, monitor.y0, monitor.x1, monitor.y1};
        const KelRectangle workArea = {work.x0, work.y0, work.x1, work.y1};
        KelScreen screen;
        // Density is worked out per axis. A screen that cannot be constructed is left out and the
        // loop goes on with the next monitor.
        if (KelScreenConstruct(&screen, &id, &name, &name, &bounds, &workArea, Density(mon->width, mon->width_in_millimeters),
                               Density(mon->height, mon->height_in_millimeters), mon->primary != 0, facts.rotation,
                               m->allocator) != nullptr) {
            KelVectorPushBack(out, &screen);
            // The local screen is released after the push whether or not the push succeeded.
            KelScreenDestruct(&screen);
        }
        KelStringDestruct(&name);
        KelStringDestruct(&id);
    }
    // Freed only after the loop, because the monitor and output pointers point into the reply.
    free(reply);
    return true;
}
