/*
 * Turns logind's sleep signal into notifications for one receiver. StartMonitoring stores the
 * receiver and subscribes over a bus connection of the monitor's own; D-Bus then calls
 * OnPrepareForSleep, which picks the sleep or the wake handler. The receiver is a plain pointer
 * that is not owned, so it must stay valid for as long as signals can arrive.
 */
#include "source/linux/TWMacSysMonitor.h"

#include <QDBusConnection>

#include "source/Application/TWApplication.h"

QString SystemBusAddress() {
    return qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS",
                                QStringLiteral("unix:path=/var/run/dbus/system_bus_socket"));
}

// The object's address makes the connection name unique among live monitors, so destroying one
// closes its own connection and leaves the others subscribed.
TWMacSysMonitor::TWMacSysMonitor(QObject *parent)
    : QObject(parent), connection_(QStringLiteral("TWMacSysMonitor-%1").arg(reinterpret_cast<quintptr>(this))) {}

TWMacSysMonitor::~TWMacSysMonitor() { QDBusConnection::disconnectFromBus(connection_); }

bool TWMacSysMonitor::StartMonitoring(TWISystemEventReceiver *receiver) {
    m_EventReceiver = receiver;
    QDBusConnection bus = QDBusConnection::connectToBus(SystemBusAddress(), connection_);
    // The subscription is tried only on a connected bus. The slot's single bool has to match the
    // signal's argument, or nothing is delivered.
    monitoring_ = bus.isConnected() &&
                  bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                              this, SLOT(OnPrepareForSleep(bool)));
    if (!monitoring_) {
        TW_LOG(TW_LOG_WARNING, QStringLiteral("No system bus: sleep and wake are not reported"));
    }
    return monitoring_;
}

void TWMacSysMonitor::OnPrepareForSleep(bool sleeping) {
    if (sleeping) {
        OnSleep();
    } else {
        OnWakeupFromSleep();
    }
}

void TWMacSysMonitor::OnSleep() {
    TW_LOG(TW_LOG_INFO, QStringLiteral("OnSleep: PrepareForSleep"));
    if (m_EventReceiver != nullptr) {
        m_EventReceiver->TWIEventNotification(TWISystemEventReceiverDefs::SystemWillSleep);
    }
}

void TWMacSysMonitor::OnWakeupFromSleep() {
    TW_LOG(TW_LOG_INFO, QStringLiteral("OnWakeupFromSleep: PrepareForSleep"));
    if (m_EventReceiver != nullptr) {
        m_EventReceiver->TWIEventNotification(TWISystemEventReceiverDefs::SystemDidWake);
    }
}
