/*
 * Fills the share list in two passes, screens first and then windows, handing each item to the
 * base class through AddScreen or AddApp. The window pass works on an X window list that lives
 * only as long as the pass.
 */
#include "source/linux/TWScreenAppShareManager.h"

#include <QCoreApplication>

#include <vector>

#include "source/Sharing/TWSharedScreen.h"
#include "source/linux/TWMacCocoaServices.h"
#include "source/linux/TWX11WindowList.h"

void TWScreenAppShareManager::BringToTop(uint32_t) {}

void TWScreenAppShareManager::PopulateAppScreens() {
    PopulateScreens();
    PopulateWindows();
}

void TWScreenAppShareManager::SetApplicationIcon(const SharedWindow &, TWSharedApp &) {}

void TWScreenAppShareManager::PopulateScreens() {
    for (int p = 0; p < TWMacCocoaServices::GetNumScreens(); ++p) {
        TWSharedScreen screen;
        // The index counts from 0 and the label from 1, so screen 0 gets the number 1, the same
        // number PopulateScreenData puts in the record.
        screen.name = QCoreApplication::translate("QTTW", "APP_STRINGS_ZOV_CALL_MENU_DISPLAY").arg(p + 1);
        TWMacCocoaServices::PopulateScreenData(p, &screen);
        AddScreen(screen);
    }
}

void TWScreenAppShareManager::PopulateWindows() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return;
    }
    TWX11WindowList x;
    // A display may be named in the environment and still not be usable, hence this second test.
    if (!x.Usable()) {
        return;
    }
    // Bottom to top as the window manager keeps them: front first here.
    const std::vector<uint32_t> windows = x.ClientsBottomToTop();
    // Walking backwards turns a bottom-to-top list of 10, 20, 30 into entries for 30, 20, 10.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const xcb_window_t window = *it;
        // Ordinary windows only, on the screen now, with a title.
        if (!x.IsOrdinary(window) || !x.IsOnScreenNow(window)) {
            continue;
        }
        const QString title = x.Title(window);
        if (title.isEmpty()) {
            continue;
        }
        const QString owner = x.Owner(window);
        // The window's id travels with the entry, since neither title nor owner need be unique.
        AddApp(TWSharedApp(owner + " - " + title, QImage(), window));
    }
}
