// The call window's sharing of several applications one after the other
// (declared in TWCallWindow.h): the chosen applications are kept as the
// controller's last active share list, the front-window monitor reports the
// window in front, and the share moves to it when it belongs to one of them.
#include <QTimer>

#include "source/Application/TWApplication.h"
#include "source/CallWindow/TWCallWindow.h"
#include "source/CallWindow/TWCallWindowChangeListener.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/linux/TWScreenAppShareManager.h"

// Returns before changing anything when there is no message, no checked row or no last share list.
// Otherwise it marks the checked applications, makes them the active list and starts the monitor
// and the timer.
void TWCallWindow::ScreenAppSharePlayAll(TWToolBarButtonMessage *message, bool start) {
    TW_LOG(TW_LOG_INFO, "Sharing multiple Apps");
    if (message == nullptr) {
        TW_LOG(TW_LOG_WARNING, "ScreenAppSharePlayAll called with no message");
        return;
    }
    if (message->checkedRows.isEmpty()) {
        TW_LOG(TW_LOG_WARNING, "ScreenAppSharePlayAll called with no shares");
        return;
    }
    const QSharedPointer<TWScreenAppShareManager> last =
        controller != nullptr ? controller->GetLastShareManager() : QSharedPointer<TWScreenAppShareManager>();
    if (last == nullptr) {
        TW_LOG(TW_LOG_WARNING, "ScreenAppSharePlayAll called with no LastShareManager");
        return;
    }
    // The selection is marked on a separate manager, which becomes the active list, and not on the
    // last share list that IsThisSpecialShare searches.
    QSharedPointer<TWScreenAppShareManager> chosen(new TWScreenAppShareManager(*last));
    for (int id : message->checkedRows) {
        if (id < 0) {
            TW_LOG(TW_LOG_WARNING, "negative value");
            continue;
        }
        // An identifier that is not in the last list is skipped; the other checked rows are still
        // chosen.
        const int index = chosen->FindIndex(id, false);
        if (index < 0) {
            TW_LOG(TW_LOG_WARNING, "negative index");
            continue;
        }
        TWSharedApp *app = chosen->GetApp(index);
        if (app == nullptr) {
            TW_LOG(TW_LOG_WARNING, "null sharedApp");
            continue;
        }
        app->selected = true;
    }
    // Without this, the window shared last would be taken for a repeat in OnWindowChanged and not
    // be shared under the new selection.
    lastTopWindow.reset();
    controller->SetLastActiveShareManager(chosen);
    // The listener and the timer are made together on first use and kept for later selections, so
    // one null test covers both. As children of the window they are deleted with it, which matters
    // because the listener's function captures this.
    if (windowChangeListener == nullptr) {
        windowChangeListener = new TWCallWindowChangeListener(
            [this](QSharedPointer<TWTopScreenWindow> &window) { OnWindowChanged(window); });
        windowChangeListener->setParent(this);
        topWindowTimer = new QTimer(this);
        topWindowTimer->setInterval(5000);
        connect(topWindowTimer, &QTimer::timeout, this, &TWCallWindow::OnMonitorTopWindow);
    }
    screenMonitor.StartMonitoring(windowChangeListener);
    topWindowTimer->start();
    // Kept in a member because the message is gone when the delayed start runs:
    // OnShareDropDownMessage passes the address of its own parameter.
    pendingMultiShare = message->checkedRows.first();
    if (start) {
        QTimer::singleShot(250, this, &TWCallWindow::StartMultiShareMode);
    }
}

void TWCallWindow::StartMultiShareMode() {
    TW_LOG(TW_LOG_INFO, "The first selected application on the list is now being shared. To share another "
                        "application you have previously selected, open it.");
    if (pendingMultiShare != 0) {
        AddScreenAppShare(static_cast<uint>(pendingMultiShare), false);
    }
}

// A null message ends the following but leaves the current share alone, which is what
// AddScreenAppShare and EndSharing need.
void TWCallWindow::ScreenAppSharePlayAllStop(TWToolBarButtonMessage *message) {
    screenMonitor.StopMonitoring();
    if (topWindowTimer != nullptr) {
        topWindowTimer->stop();
    }
    bool hadSelection = false;
    if (controller != nullptr) {
        const QSharedPointer<TWScreenAppShareManager> active = controller->GetLastActiveShareManager();
        // The old selection has to be read here, before the active list is dropped below.
        for (int i = 0; active != nullptr && i < active->GetAppCount(); ++i) {
            hadSelection = hadSelection || active->GetApp(i)->selected;
        }
        controller->SetLastActiveShareManager(QSharedPointer<TWScreenAppShareManager>());
    }
    if (message == nullptr || sharedWindowId.isEmpty()) {
        return;
    }
    const bool kept = message->checkedRows.contains(sharedWindowId.toInt());
    // Suppose window 42 is shared. After an earlier selection, rows 42 and 57 keep the share,
    // while row 57 alone or no row at all ends it. Without an earlier selection, no rows means
    // that 42 was shared by itself and goes on; row 57 alone still ends it.
    if (hadSelection ? !kept : (!message->checkedRows.isEmpty() && !kept)) {
        RemoveScreenAppShare(0);
    }
}

bool TWCallWindow::IsFollowingTheFrontWindow() const { return topWindowTimer != nullptr && topWindowTimer->isActive(); }

void TWCallWindow::OnMonitorTopWindow() { screenMonitor.FindTopWindow(); }

// A window that is not chosen leaves lastTopWindow as it was. Going from shared window 42 to an
// unchosen one and back to 42 therefore sends no new request.
void TWCallWindow::OnWindowChanged(QSharedPointer<TWTopScreenWindow> &window) {
    if (window == nullptr || (lastTopWindow != nullptr && lastTopWindow->GetWindow() == window->GetWindow())) {
        return;
    }
    const QSharedPointer<TWTopScreenWindow> preset = TWCustomizationManager::GetPreConfiguredTopScreen();
    // A configured application overrides the user's selection: whatever window is reported, the
    // preset one is shared, and lastTopWindow keeps it from being shared again on later reports.
    if (preset != nullptr && !preset->GetApplication().isEmpty()) {
        TW_LOG(TW_LOG_INFO, QString("****APP SHARE**** hardCodedTopWindow=(%1) and (%2)")
                                .arg(preset->GetApplication())
                                .arg(preset->GetWindow()));
        if (lastTopWindow == nullptr || lastTopWindow->GetWindow() != preset->GetWindow()) {
            TW_LOG(TW_LOG_INFO, "****APP SHARE**** Switching share to a preselected share");
            lastTopWindow = preset;
            InvokeScreenAppShare(preset->GetWindow(), false, nullptr);
        }
        return;
    }
    const QSharedPointer<TWScreenAppShareManager> active =
        controller != nullptr ? controller->GetLastActiveShareManager() : QSharedPointer<TWScreenAppShareManager>();
    if (active == nullptr) {
        return;
    }
    bool chosen = active->FindIndex(static_cast<int>(window->GetWindow()), true) >= 0;
    if (!chosen) {
        TW_LOG(TW_LOG_INFO, "Not a preselected window");
        // Matching by application name can also take in a window that was not in the list when the
        // user chose, such as a second document of a chosen program.
        chosen = active->FindApp(window->GetApplication());
        if (chosen) {
            TW_LOG(TW_LOG_INFO, QString("****APP SHARE****  preselected application = (%1), and window = (%2)")
                                    .arg(window->GetApplication())
                                    .arg(window->GetWindow()));
        }
    }
    if (!chosen) {
        return;
    }
    TW_LOG(TW_LOG_INFO, "Switching share to a preselected share");
    lastTopWindow = window;
    InvokeScreenAppShare(window->GetWindow(), false, nullptr);
}

// An identifier missing from the last list gives false, so the row is then shared in the ordinary
// way.
bool TWCallWindow::IsThisSpecialShare(uint id) {
    const QSharedPointer<TWScreenAppShareManager> last =
        controller != nullptr ? controller->GetLastShareManager() : QSharedPointer<TWScreenAppShareManager>();
    if (last == nullptr) {
        TW_LOG(TW_LOG_WARNING, "ScreenAppSharePlayAll called with no LastShareManager");
        return false;
    }
    const int index = last->FindIndex(static_cast<int>(id), false);
    const TWSharedApp *app = index >= 0 ? last->GetApp(index) : nullptr;
    return app != nullptr && (app->name.contains("Microsoft PowerPoint") || app->name.contains("Keynote"));
}
