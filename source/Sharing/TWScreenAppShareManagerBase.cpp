/*
 * Fills two lists, screens and apps, and answers lookups on them. BuildScreenAppInfo starts the
 * work: with a backend list set, its entries pass through the Parse methods to AddScreen and
 * AddApp, otherwise PopulateAppScreens is called. Entries are appended to what the lists already
 * hold. FindApp and FindAnyApp answer false unless multi-share is on and Controller() finds a
 * controller, and they count selected apps only.
 */
#include "source/Sharing/TWScreenAppShareManagerBase.h"

#include "source/Application/TWApplication.h"
#include "source/Controller/TWController.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"

namespace {
TWController *gControllerForTests = nullptr;
}

TWScreenAppShareManagerBase::TWScreenAppShareManagerBase() : QObject(nullptr) {}

// The QObject base is built anew, without parent or connections, and the backend list is not taken
// over from the other object.
TWScreenAppShareManagerBase::TWScreenAppShareManagerBase(const TWScreenAppShareManagerBase &other)
    : QObject(nullptr), screens(other.screens) {
    for (const TWSharedApp &app : other.apps) {
        apps.append(app);  // a copy starts unchosen
    }
}

TWScreenAppShareManagerBase::~TWScreenAppShareManagerBase() = default;

void TWScreenAppShareManagerBase::SetShareListFromBackend(TWRequestResponseScreenSharingAction *list) {
    backendList = list;
}

// The list stays set, so later calls of BuildScreenAppInfo use it as well.
void TWScreenAppShareManagerBase::BuildScreenAppInfoFromBackend(TWRequestResponseScreenSharingAction *list) {
    SetShareListFromBackend(list);
    BuildScreenAppInfo();
}

void TWScreenAppShareManagerBase::BuildScreenAppInfo() {
    if (!backendList.isNull()) {
        ParseWindowsAndScreensFromBackend(backendList.data());
    } else {
        PopulateAppScreens();
    }
}

void TWScreenAppShareManagerBase::ParseWindowsAndScreensFromBackend(TWRequestResponseScreenSharingAction *list) {
    if (list == nullptr) {
        return;
    }
    for (const TWSharedScreen &screen : list->screens) {
        ParseScreenFromBackend(screen);
    }
    if (list->origin != TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR) {
        return;  // the share toolbar and the first list offer screens only
    }
    for (const SharedWindow &window : list->applications) {
        ParseWindowFromBackend(window);
    }
}

void TWScreenAppShareManagerBase::ParseScreenFromBackend(const TWSharedScreen &screen) { AddScreen(screen); }

void TWScreenAppShareManagerBase::ParseWindowFromBackend(const SharedWindow &window) {
    TWSharedApp app(window.name, QImage(), window.windowId);
    // Comes before AddApp, which stores a copy: a change to this local object afterwards would not
    // reach the list.
    SetApplicationIcon(window, app);
    AddApp(app);
}

void TWScreenAppShareManagerBase::AddScreen(const TWSharedScreen &screen) { screens.append(screen); }

void TWScreenAppShareManagerBase::AddApp(const TWSharedApp &app) { apps.append(TWSharedApp(app)); }

// The pointer leads into the list itself, so don't keep it across a later AddScreen, which may
// move the elements. An index out of range gives null.
TWSharedScreen *TWScreenAppShareManagerBase::GetScreen(int index) {
    return index >= 0 && index < screens.size() ? &screens[index] : nullptr;
}

TWSharedApp *TWScreenAppShareManagerBase::GetApp(int index) {
    return index >= 0 && index < apps.size() ? &apps[index] : nullptr;
}

// Returns a position in apps, or -1 when nothing fits. With apps holding ids 7 and 9, id 9 gives
// 1; with onlySelected it gives 1 only if that app is selected.
int TWScreenAppShareManagerBase::FindIndex(int windowId, bool onlySelected) const {
    if (apps.isEmpty()) {
        return -1;
    }
    int found = -1;
    // The id -1 stands for the first entry and skips the selected test, so it gives 0 for any list
    // that is not empty.
    if (windowId == -1) {
        found = 0;
    } else {
        for (int i = 0; i < apps.size(); ++i) {
            if (apps[i].windowId == static_cast<uint32_t>(windowId)) {
                found = i;
                break;
            }
        }
    }
    if (found < 0 || !onlySelected || windowId == -1) {
        return found;
    }
    return apps[found].selected ? found : -1;
}

// Cuts at the first hyphen: "Word-Report-2" gives "Word", and a name without a hyphen comes back
// whole.
QString TWScreenAppShareManagerBase::ApplicationOf(const QString &name) {
    const int dash = name.indexOf('-');
    return dash < 0 ? name : name.left(dash);
}

bool TWScreenAppShareManagerBase::FindApp(const QString &text) const {
    TWController *controller = Controller();
    if (!TWCustomizationManager::IsMultiShareOn() || controller == nullptr) {
        return false;
    }
    // Empty parts are kept, so even an empty text yields one piece and first() has something to
    // return.
    const QStringList pieces = text.split('-', Qt::KeepEmptyParts, Qt::CaseSensitive);
    const QString application = pieces.first();
    // Stands in when the text has no second piece or an empty one, so the second test below still
    // has a string to ask about.
    QString window = "KKKLLLL";
    if (pieces.size() >= 2 && !pieces[1].isEmpty()) {
        window = pieces[1].trimmed();
    }
    QString key;
    // The part before the hyphen is tried first. For "Excel-Word", if the controller refuses
    // "Excel" but accepts "Word", the key is "Word", and a selected app named "Word-Report" makes
    // the result true.
    if (controller->IsThisApplicationShareString(application, true)) {
        key = application;
    } else if (controller->IsThisApplicationShareString(window, true)) {
        key = window;
    } else {
        return false;
    }
    for (const TWSharedApp &app : apps) {
        if (ApplicationOf(app.name) == key && app.selected) {
            return true;
        }
    }
    return false;
}

// Unlike FindApp, compares the given name directly, without asking the controller about it. The
// name must hold no hyphen to match, since ApplicationOf cuts there.
bool TWScreenAppShareManagerBase::FindAnyApp(const QString &application) const {
    if (!TWCustomizationManager::IsMultiShareOn() || Controller() == nullptr) {
        return false;
    }
    for (const TWSharedApp &app : apps) {
        if (ApplicationOf(app.name) == application && app.selected) {
            return true;
        }
    }
    return false;
}

void TWScreenAppShareManagerBase::Debug() const {
    TW_LOG(TW_LOG_INFO, ".....List of shares.......");
    TW_LOG(TW_LOG_INFO, QString("Number of screens %1 ").arg(screens.size()));
    for (int i = 0; i < screens.size(); ++i) {
        const TWSharedScreen &s = screens[i];
        // One arg() with every value, so that a name holding "%n" stays as it is.
        TW_LOG(TW_LOG_INFO, QString("...Screen %1 = (name=%2, resolution=%3,%4, logical=%5,%6, topleft=%7,%8, id=%9")
                                .arg(QString::number(i), s.name, QString::number(s.resolutionWidth),
                                     QString::number(s.resolutionHeight), QString::number(s.logicalWidth),
                                     QString::number(s.logicalHeight), QString::number(s.topLeft.x()),
                                     QString::number(s.topLeft.y()), QString::number(s.id)));
    }
    TW_LOG(TW_LOG_INFO, QString("Number of app %1 ").arg(apps.size()));
    for (int i = 0; i < apps.size(); ++i) {
        TW_LOG(TW_LOG_INFO,
               QString("...index=%1, name %2, windowId=%3)")
                                .arg(QString::number(i), apps[i].name, QString::number(apps[i].windowId)));
    }
    TW_LOG(TW_LOG_INFO, "..........................");
}

// The pointer is shared by all managers and wins over the application's controller until null is
// set again.
void TWScreenAppShareManagerBase::SetControllerForTests(TWController *controller) {
    gControllerForTests = controller;
}

// May return null when there is no application object, so callers check the result.
TWController *TWScreenAppShareManagerBase::Controller() {
    if (gControllerForTests != nullptr) {
        return gControllerForTests;
    }
    return TWApplication::appInstance != nullptr ? TWApplication::appInstance->GetController() : nullptr;
}
