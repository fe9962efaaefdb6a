// The small desktop services the windows need beyond Qt's own: high-density
// detection, keeping the display awake during a conference, drawing the
// user's attention, the screen count, the time-zone name and the sleep
// monitor. Static functions, UI thread.
//
// Keeping awake: each report takes (or renews) a lease of 60 seconds on an
// inhibition of the desktop's screen saver (org.freedesktop.ScreenSaver
// Inhibit on the session bus; without it, a logind "idle" inhibitor on the
// system bus). The call window reports every 30 seconds, so the inhibition
// holds while the conference runs and ends a lease after the last report,
// even if the window goes away without saying so.
//
// This platform has no native full screen of its own (the windows use Qt's)
// and no dock badge.
#ifndef SOURCE_LINUX_TWMACCOCOASERVICES_H
#define SOURCE_LINUX_TWMACCOCOASERVICES_H

#include <QString>

class QWidget;
class TWISystemEventReceiver;
class TWMacSysMonitor;
class TWSharedScreen;

class TWMacCocoaServices {
  public:
    // The widget's window is on a screen with more than one device pixel per point.
    static bool isHiDPI(QWidget *widget);
    static bool isOSXFullScreenSupported();
    static void addFullscreenSupport(QWidget *widget);
    static void toggleFullScreen(QWidget *widget);
    static bool isFullScreen(QWidget *widget);
    static void DisableScreenSaver(QWidget *widget, bool disable);
    // Asks for attention for the application's windows (the urgency hint).
    static void AlertTheUser();
    static int GetNumScreens();
    // Fills the record for screen <index> of the screen list (0 the primary):
    // its scale, its size in device pixels, its usable area's size and corner
    // in desktop coordinates, and the number index + 1. An index outside the
    // list, or a null record, leaves everything as it was.
    static void PopulateScreenData(int index, TWSharedScreen *screen);
    static void ShowTheBadge(const QString &text);
    // The monitor belongs to the application object.
    static TWMacSysMonitor *MonitorSleeps(TWISystemEventReceiver *receiver);
    // The system time zone's name, in storage that stays valid.
    static const char *GetTimezoneName();

    // Tests: the lease of an inhibition in milliseconds, and whether one is
    // held now (and through which service: 1 screen saver, 2 logind).
    static void SetScreenSaverLeaseMs(int milliseconds);
    static int ScreenSaverInhibition();
};

#endif
