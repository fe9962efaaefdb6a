// The screen-saver service the incoming-call window holds: on this platform
// it reports no screen saver and removes nothing (the call window keeps the
// screen awake through TWMacCocoaServices::DisableScreenSaver instead).
#ifndef SOURCE_LINUX_TWSCREENSAVERMANAGEMENT_H
#define SOURCE_LINUX_TWSCREENSAVERMANAGEMENT_H

#include <QSharedPointer>

class TWScreenSaverManagementPrivate;

class TWScreenSaverManagement {
  public:
    TWScreenSaverManagement();
    ~TWScreenSaverManagement();
    bool IsScreenSaverOn();
    void RemoveScreenSaver();

  private:
    QSharedPointer<TWScreenSaverManagementPrivate> d;
};

#endif
