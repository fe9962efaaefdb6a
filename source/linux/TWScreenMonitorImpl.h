// The front-window monitor on X11: the active application is the program
// (WM_CLASS) of the window in the root's _NET_ACTIVE_WINDOW, the front window
// the first of the window manager's stacking list, from the top, that belongs
// to it. Monitoring watches the root for changes of that property on a
// connection of its own (PropertyNotify, read through a socket notifier on
// the UI thread) and reports each change of the active window.
#ifndef SOURCE_LINUX_TWSCREENMONITORIMPL_H
#define SOURCE_LINUX_TWSCREENMONITORIMPL_H

#include <stdint.h>

#include <QObject>
#include <QString>

#include <mutex>

#include "source/linux/TWX11WindowList.h"

class QSocketNotifier;
class TWWindowChangeListener;

class TWScreenMonitorImpl : public QObject {
    Q_OBJECT

  public:
    TWScreenMonitorImpl();
    ~TWScreenMonitorImpl() override;

    void Start(TWWindowChangeListener *listener);
    void Stop();
    // One detection, reported to the listener when there is one.
    void FindTopWIndow();

  private slots:
    void OnX11Readable();

  private:
    void Reset();
    // One search: the front window of the active application (with
    // topLevelAlso, its front full-screen window among all its windows).
    void GetActiveAppAndWindow(bool topLevelAlso);
    bool IsPresentation(const QString &application) const;
    // The root's active window now (0 when none).
    uint32_t ActiveWindow();
    // Takes every event the connection holds; true when the active window
    // changed among them.
    bool TakeEvents();

    TWX11WindowList x_;
    xcb_atom_t activeWindowAtom_ = XCB_NONE;
    QSocketNotifier *notifier_ = nullptr;
    uint32_t lastActiveWindow_ = 0;

    // The last detection.
    uint32_t currentWindow = 0;
    QString currentAppName;
    bool foundValue = false;
    bool topLevelAlso = false;
    TWWindowChangeListener *listener = nullptr;
    std::mutex mutexBlockOthers;
};

#endif
