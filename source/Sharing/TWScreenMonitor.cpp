/*
 * Forwards the monitor's calls to one implementation object and decides by geometry alone whether
 * a window fills the desktop. The one-argument test gathers the screens' rectangles from Qt and
 * leaves the decision to the other.
 */
#include "source/Sharing/TWScreenMonitor.h"

#include <QGuiApplication>
#include <QScreen>

#include "source/linux/TWScreenMonitorImpl.h"

TWScreenMonitor::TWScreenMonitor() : d_(new TWScreenMonitorImpl()) {}

void TWScreenMonitor::StartMonitoring(TWWindowChangeListener *listener) { d_->Start(listener); }

void TWScreenMonitor::StopMonitoring() { d_->Stop(); }

void TWScreenMonitor::FindTopWindow() { d_->FindTopWIndow(); }

bool IsWindowFullScreen(const QRect &rect, const QVector<QRect> &screens) {
    int widths = 0;
    int heights = 0;
    // Start value for the minimum; with no screens it stays, so an empty rectangle fails.
    int smallestWidth = 30000;
    int smallestHeight = 30000;
    for (const QRect &screen : screens) {
        if (screen == rect) {
            return true;
        }
        widths += screen.width();
        heights += screen.height();
        smallestWidth = qMin(smallestWidth, screen.width());
        smallestHeight = qMin(smallestHeight, screen.height());
    }
    if (rect.x() != 0 || rect.y() != 0) {
        return false;
    }
    // Two 1920x1080 screens sum to 3840 and 2160, so 3840x1080 passes by width and 1920x2160 by
    // height.
    return (rect.width() == widths && rect.height() >= smallestHeight) ||
           (rect.height() == heights && rect.width() >= smallestWidth);
}

bool IsWindowFullScreen(const QRect &rect) {
    QVector<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens()) {
        screens.append(screen->geometry());
    }
    return IsWindowFullScreen(rect, screens);
}
