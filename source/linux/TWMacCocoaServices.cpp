/*
 * Supplies desktop services through Qt and D-Bus: screen data, user alerts, the time zone, sleep
 * monitoring and holding off the screen saver. That last one works as a lease: each
 * DisableScreenSaver() call with true takes the inhibition if none is held and restarts a timer,
 * whose expiry releases it. The full-screen and badge methods do nothing or answer false. The
 * lease is a single object shared by the whole process and tied to the application object.
 */
#include "source/linux/TWMacCocoaServices.h"

#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QScreen>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "source/Application/TWApplication.h"
#include "source/Sharing/TWSharedScreen.h"
#include "source/linux/TWMacSysMonitor.h"

namespace {

const char kReason[] = "A conference is running";

// The one inhibition of the process and its lease.
class ScreenSaverLease : public QObject {
  public:
    int leaseMs = 60000;
    int via = 0;  // 0 none, 1 the screen saver service, 2 logind
    uint cookie = 0;
    int fd = -1;
    QTimer timer;

    ScreenSaverLease() {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this] { Release(); });
    }
    ~ScreenSaverLease() override { Release(); }

    // Each call starts the lease afresh: with 60000 ms, calls at 0 and 40 seconds hold it until
    // 100. After a failed Take() via stays 0, so the next call tries again.
    void Report() {
        if (via == 0) {
            Take();
        }
        timer.start(leaseMs);
    }
    // Tries the screen saver service first and logind only if that fails. Call it with via at 0,
    // or the cookie or descriptor already held would be overwritten.
    void Take() {
        {
            QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                                 QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                                 Session());
            if (saver.isValid()) {
                QDBusReply<uint> reply =
                    saver.call(QStringLiteral("Inhibit"), QStringLiteral("Quor"), QLatin1String(kReason));
                if (reply.isValid()) {
                    cookie = reply.value();
                    via = 1;
                    // Leaves the session connection open on purpose, as the cookie depends on it.
                    return;
                }
            }
        }
        // The inner block has ended by now, so the interface no longer holds the connection open.
        QDBusConnection::disconnectFromBus(SessionConnection());
        QDBusConnection system = QDBusConnection::connectToBus(SystemBusAddress(), SystemConnection());
        QDBusInterface logind(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), system);
        if (logind.isValid()) {
            QDBusReply<QDBusUnixFileDescriptor> reply =
                logind.call(QStringLiteral("Inhibit"), QStringLiteral("idle"), QStringLiteral("Quor"),
                            QLatin1String(kReason), QStringLiteral("block"));
            if (reply.isValid() && reply.value().isValid()) {
                // The reply closes its own descriptor when it goes out of scope; the duplicate
                // keeps the inhibitor alive after that and after the system connection is gone.
                fd = ::dup(reply.value().fileDescriptor());
                via = fd >= 0 ? 2 : 0;
            }
        }
        QDBusConnection::disconnectFromBus(SystemConnection());
        if (via == 0) {
            TW_LOG(TW_LOG_WARNING, QStringLiteral("Neither the screen saver nor logind can be inhibited"));
        }
    }
    // Also serves the timer and the destructor. With nothing held it just stops the timer, so
    // calling it twice does no harm.
    void Release() {
        timer.stop();
        if (via == 1) {
            {
                QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                                     QStringLiteral("/org/freedesktop/ScreenSaver"),
                                     QStringLiteral("org.freedesktop.ScreenSaver"), Session());
                // Session() finds the open connection by its name, so the cookie is returned over
                // the connection that received it.
                saver.call(QStringLiteral("UnInhibit"), cookie);
            }
            QDBusConnection::disconnectFromBus(SessionConnection());
        } else if (via == 2) {
            ::close(fd);  // logind drops the inhibitor with its last descriptor
            fd = -1;
        }
        via = 0;
    }
    // Connections of their own, held from taking the inhibition to its
    // release: the screen saver ties a cookie to the connection that asked.
    static QString SystemConnection() { return QStringLiteral("TWMacCocoaServices-system"); }
    static QString SessionConnection() { return QStringLiteral("TWMacCocoaServices-session"); }
    // A bus address in the environment is used as given; otherwise Qt chooses the session bus.
    static QDBusConnection Session() {
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, SessionConnection())
                                 : QDBusConnection::connectToBus(address, SessionConnection());
    }
};

// The QPointer turns null when the application object deletes its child, so a later call creates a
// new lease rather than using a dangling pointer. The new one starts with the default lease time.
ScreenSaverLease &Lease() {
    // Lives until the application object goes (it holds D-Bus objects).
    static QPointer<QObject> owner;
    static ScreenSaverLease *lease = nullptr;
    if (owner.isNull()) {
        lease = new ScreenSaverLease;
        if (QCoreApplication::instance() != nullptr) {
            lease->setParent(QCoreApplication::instance());
        }
        owner = lease;
    }
    return *lease;
}

}  // namespace

// Fractional scaling counts too: 1.25 gives true, and a null widget gives false.
bool TWMacCocoaServices::isHiDPI(QWidget *widget) { return widget != nullptr && widget->devicePixelRatioF() > 1.0; }

bool TWMacCocoaServices::isOSXFullScreenSupported() { return false; }

void TWMacCocoaServices::addFullscreenSupport(QWidget *) {}

void TWMacCocoaServices::toggleFullScreen(QWidget *) {}

bool TWMacCocoaServices::isFullScreen(QWidget *) { return false; }

// Passing false has no effect: the inhibition ends when the lease runs out. To keep it, call again
// with true before then.
void TWMacCocoaServices::DisableScreenSaver(QWidget *, bool disable) {
    if (disable) {
        Lease().Report();
    }
}

void TWMacCocoaServices::AlertTheUser() {
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            // A duration of 0 keeps the alert going until the window becomes active.
            QApplication::alert(window, 0);
        }
    }
}

int TWMacCocoaServices::GetNumScreens() { return QGuiApplication::screens().size(); }

// Leaves the target untouched for a null pointer or an index out of range.
void TWMacCocoaServices::PopulateScreenData(int index, TWSharedScreen *screen) {
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screen == nullptr || index < 0 || index >= screens.size()) {
        return;
    }
    const QScreen *s = screens[index];
    const qreal scale = s->devicePixelRatio();
    // Qt's desktop coordinates already start at the top left of the primary
    // screen, so the usable area's corner is taken as it is.
    const QRect usable = s->availableGeometry();
    screen->scaleFactor = static_cast<float>(scale);
    // Qt reports logical pixels, so the scale gives device pixels: 1280 * 1.5 = 1920. The
    // resolution covers the whole screen, while the logical size leaves out panels and docks.
    screen->resolutionWidth = static_cast<int>(s->geometry().width() * scale);
    screen->resolutionHeight = static_cast<int>(s->geometry().height() * scale);
    screen->logicalWidth = static_cast<unsigned>(usable.width());
    screen->logicalHeight = static_cast<unsigned>(usable.height());
    screen->topLeft = usable.topLeft();
    // Counts from 1, so index 0 becomes id 1.
    screen->id = static_cast<unsigned>(index) + 1;
}

void TWMacCocoaServices::ShowTheBadge(const QString &) {}

TWMacSysMonitor *TWMacCocoaServices::MonitorSleeps(TWISystemEventReceiver *receiver) {
    auto *monitor = new TWMacSysMonitor(QCoreApplication::instance());
    monitor->StartMonitoring(receiver);
    return monitor;
}

// The static array keeps the returned pointer valid, so callers must not free it. The zone is read
// once, and a later change of the system's zone does not show.
const char *TWMacCocoaServices::GetTimezoneName() {
    static const QByteArray name = QTimeZone::systemTimeZoneId();
    return name.constData();
}

// Applies from the next report on; a timer already running keeps its old length.
void TWMacCocoaServices::SetScreenSaverLeaseMs(int milliseconds) { Lease().leaseMs = milliseconds; }

int TWMacCocoaServices::ScreenSaverInhibition() { return Lease().via; }
