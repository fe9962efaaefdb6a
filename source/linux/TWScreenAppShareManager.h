// The share list of this desktop: the screens Qt knows, named "Display n"
// (n from 1, the identifier a screen share carries), and the windows the
// window manager lists (EWMH, on the X server of $DISPLAY), front first, as
// "<application> - <title>": ordinary windows only (no panels, docks, menus
// or dialogs of another type), none minimised or on another workspace, none
// without a title. Windows get no icon. Without an X server only the
// screens are listed.
#ifndef SOURCE_LINUX_TWSCREENAPPSHAREMANAGER_H
#define SOURCE_LINUX_TWSCREENAPPSHAREMANAGER_H

#include <stdint.h>

#include "source/Sharing/TWScreenAppShareManagerBase.h"

class TWScreenAppShareManager : public TWScreenAppShareManagerBase {
    Q_OBJECT

  public:
    TWScreenAppShareManager() = default;
    TWScreenAppShareManager(const TWScreenAppShareManager &other) : TWScreenAppShareManagerBase(other) {}
    ~TWScreenAppShareManager() override = default;

    // Brings that window to the front before it is shared: nothing to do
    // here (the client library raises what it shares).
    static void BringToTop(uint32_t windowId);

  protected:
    void PopulateAppScreens() override;
    void SetApplicationIcon(const SharedWindow &window, TWSharedApp &app) override;

  private:
    void PopulateScreens();
    void PopulateWindows();
};

#endif
