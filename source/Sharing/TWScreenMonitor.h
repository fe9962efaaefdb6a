// The front-window monitor: while the user shares several applications one
// after the other, the call window follows the window in front. A detection
// takes the active application (the program of the window manager's active
// window) and reports its front shareable window; while a presentation
// program is among the shared applications, that program's full-screen
// window (its running slide show) is reported instead of its editing window.
// StartMonitoring reports every change of the active window; FindTopWindow
// detects at once. UI thread only.
#ifndef SOURCE_TWSCREENMONITOR_H
#define SOURCE_TWSCREENMONITOR_H

#include <QRect>
#include <QSharedPointer>
#include <QVector>

class TWScreenMonitorImpl;
class TWWindowChangeListener;

class TWScreenMonitor {
  public:
    TWScreenMonitor();

    // Reports go to the listener (not owned) until StopMonitoring.
    void StartMonitoring(TWWindowChangeListener *listener);
    void StopMonitoring();
    // One detection now, reported when a listener is set.
    void FindTopWindow();

  private:
    QSharedPointer<TWScreenMonitorImpl> d_;
};

// Whether a window's rectangle covers the desktop as a slide show does: it
// equals one screen, or it starts at 0, 0 and spans all screens side by side
// (at least the lowest screen's height) or stacked (at least the narrowest
// screen's width).
bool IsWindowFullScreen(const QRect &rect, const QVector<QRect> &screens);
// The same on the application's screens.
bool IsWindowFullScreen(const QRect &rect);

#endif
