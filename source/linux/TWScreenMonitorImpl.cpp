/*
 * Watches the X root window for a change of the active window and tells the listener which
 * application and window are in front. Start subscribes and puts a socket notifier on the X
 * connection; incoming data runs through OnX11Readable to TakeEvents, which boils the queued
 * events down to one yes or no, and a yes leads to FindTopWIndow. Each search leaves its result in
 * shared members and wipes the previous one, so a result must be saved before the next search.
 */
#include "source/linux/TWScreenMonitorImpl.h"

#include <stdlib.h>

#include <QMetaObject>
#include <QSharedPointer>
#include <QSocketNotifier>

#include <vector>

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Sharing/TWScreenMonitor.h"
#include "source/Sharing/TWTopScreenWindow.h"
#include "source/Sharing/TWWindowChangeListener.h"
#include "source/linux/TWScreenAppShareManager.h"

TWScreenMonitorImpl::TWScreenMonitorImpl() {
    if (x_.Usable()) {
        activeWindowAtom_ = x_.Atom("_NET_ACTIVE_WINDOW");
    }
}

TWScreenMonitorImpl::~TWScreenMonitorImpl() { Stop(); }

// A second call replaces the listener but keeps the existing subscription and notifier.
void TWScreenMonitorImpl::Start(TWWindowChangeListener *newListener) {
    listener = newListener;
    if (!x_.Usable() || notifier_ != nullptr) {
        return;
    }
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x_.Connection(), x_.Root(), XCB_CW_EVENT_MASK, &mask);
    // This is also the baseline for TakeEvents: the window active at the start is not reported as
    // a change.
    lastActiveWindow_ = ActiveWindow();  // a round trip: the mask is in place from here on
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(x_.Connection()), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TWScreenMonitorImpl::OnX11Readable);
}

void TWScreenMonitorImpl::Stop() {
    listener = nullptr;
    if (notifier_ == nullptr) {
        return;
    }
    // The notifier goes first, so the events drained below cannot start another detection.
    delete notifier_;
    notifier_ = nullptr;
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(x_.Connection(), x_.Root(), XCB_CW_EVENT_MASK, &none);
    // No reply is awaited for the mask change, so it is flushed to make sure it leaves the output
    // buffer.
    xcb_flush(x_.Connection());
    // Frees the events that were queued while the mask was set; the answer does not matter here.
    TakeEvents();
}

void TWScreenMonitorImpl::OnX11Readable() {
    // Replies read during a detection leave the events that came with them
    // queued where the notifier does not see them: take them again after it.
    while (notifier_ != nullptr && TakeEvents()) {
        FindTopWIndow();
    }
}

// Empties the whole queue before deciding, so a burst counts once: a move from window 1 to 2 to 3
// gives one detection, for 3, and a move from 1 to 2 and back gives none if both changes are in
// the same batch.
bool TWScreenMonitorImpl::TakeEvents() {
    bool propertyChanged = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(x_.Connection())) {
        // The top bit marks an event sent by another client and is masked off: 156 and 28 both
        // read as 28, a property change.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t *>(event)->atom == activeWindowAtom_) {
            propertyChanged = true;
        }
        // xcb hands each event over to the caller, who has to free it.
        free(event);
    }
    if (!propertyChanged) {
        return false;
    }
    // The manager may write the same window again (a focus within it).
    const uint32_t active = ActiveWindow();
    if (active == lastActiveWindow_) {
        return false;
    }
    lastActiveWindow_ = active;
    return true;
}

// Answers 0 when there is no usable X server or the property holds no window.
uint32_t TWScreenMonitorImpl::ActiveWindow() {
    if (!x_.Usable()) {
        return 0;
    }
    const std::vector<uint32_t> active = x_.Values(x_.Root(), activeWindowAtom_, XCB_ATOM_WINDOW);
    return active.empty() ? 0 : active[0];
}

void TWScreenMonitorImpl::Reset() {
    currentWindow = 0;
    currentAppName.clear();
    foundValue = false;
    topLevelAlso = false;
}

bool TWScreenMonitorImpl::IsPresentation(const QString &application) const {
    TWController *controller = TWScreenAppShareManagerBase::Controller();
    return controller != nullptr && controller->IsThisApplicationShareString(application, true);
}

// Finds the frontmost suitable window of the application that owns the active window, which need
// not be the active window itself. If none fits, currentWindow stays 0 while currentAppName still
// names the application.
void TWScreenMonitorImpl::GetActiveAppAndWindow(bool searchAll) {
    Reset();
    // Has to follow Reset, which clears this flag too.
    topLevelAlso = searchAll;
    if (!x_.Usable()) {
        return;
    }
    const uint32_t active = ActiveWindow();
    currentAppName = active == 0 ? QString() : x_.Owner(active);
    // A presentation's slide show may be untitled and of another type: in
    // the full-screen search its windows are taken whatever they say.
    const bool anyWindow = topLevelAlso && IsPresentation(currentAppName.split('-').first());
    const std::vector<uint32_t> windows = x_.ClientsBottomToTop();
    for (auto it = windows.rbegin(); it != windows.rend() && !foundValue; ++it) {
        const xcb_window_t window = *it;
        if (!anyWindow) {
            if (!x_.IsOrdinary(window) || x_.Title(window).trimmed().isEmpty()) {
                continue;
            }
            // Only the ordinary search insists on a window that is on the screen now; the
            // full-screen search goes by size instead.
            if (!topLevelAlso && !x_.IsOnScreenNow(window)) {
                continue;
            }
        }
        const QString owner = x_.Owner(window);
        // With no active window the application name is empty; without the first test, windows
        // that have no owner name would match it.
        if (owner.isEmpty() || owner != currentAppName) {
            continue;
        }
        if (topLevelAlso) {
            const QRect bounds = x_.Geometry(window);
            if (!bounds.isNull()) {
                const QString text =
                    QString(": _windowID=%1, size=(%2, %3), org=(%4,%5)")
                        .arg(window)
                        .arg(bounds.width())
                        .arg(bounds.height())
                        .arg(bounds.x())
                        .arg(bounds.y());
                // The presentation's editing window usually does not fill the screen, so the
                // search passes over it and goes on to the windows behind.
                if (!IsWindowFullScreen(bounds)) {
                    TW_LOG(TW_LOG_DEBUG, "****APP SHARE**** SKIPPING a ppt window " + text);
                    continue;
                }
                TW_LOG(TW_LOG_DEBUG, "****APP SHARE**** Found a ppt window " + text);
            }
        }
        currentWindow = window;
        foundValue = true;
    }
}

// Searches once for the front window and, while a presentation is shared, again for its
// full-screen slide show. If the first search finds 100 and the second 200, the listener gets 200;
// if the second finds nothing, 100 is put back. The listener is called with the mutex held, so it
// must not call this method directly: the mutex is not recursive.
void TWScreenMonitorImpl::FindTopWIndow() {
    std::lock_guard<std::mutex> hold(mutexBlockOthers);
    bool presentationShared = false;
    TWController *controller = TWScreenAppShareManagerBase::Controller();
    if (controller != nullptr) {
        const QSharedPointer<TWScreenAppShareManager> manager = controller->GetLastActiveShareManager();
        presentationShared = manager && (manager->FindAnyApp("Keynote") || manager->FindAnyApp("Microsoft PowerPoint"));
    }
    GetActiveAppAndWindow(false);
    const uint32_t editWindow = currentWindow;
    if (presentationShared) {
        GetActiveAppAndWindow(true);
        if (currentWindow != editWindow && currentWindow != 0) {
            TW_LOG(TW_LOG_DEBUG, QString("****APP SHARE**** Replacing edit window with a ppt window : old=%1, new=(%2)")
                                     .arg(editWindow)
                                     .arg(currentWindow));
        } else {
            currentWindow = editWindow;
        }
    }
    if (listener != nullptr) {
        QSharedPointer<TWTopScreenWindow> window(new TWTopScreenWindow(currentAppName, currentWindow, false));
        listener->OnWindowChanged(window);
    }
    if (notifier_ != nullptr) {
        // The replies read above may have brought in events that will not make the socket readable
        // again. The queued call picks them up once the mutex is free, also when the detection was
        // not started by the notifier. It does not go round forever, because OnX11Readable detects
        // again only if the active window has changed.
        QMetaObject::invokeMethod(this, &TWScreenMonitorImpl::OnX11Readable, Qt::QueuedConnection);
    }
}
