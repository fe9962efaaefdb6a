// Reports the system going to sleep and waking up: logind's PrepareForSleep
// signal on the system bus (true before sleep, false after waking), passed
// to the receiver as 0 and 1 on the thread that started the monitor.
// Without a system bus it logs one line and reports nothing.
#ifndef SOURCE_LINUX_TWMACSYSMONITOR_H
#define SOURCE_LINUX_TWMACSYSMONITOR_H

#include <QObject>
#include <QString>

#include "source/Application/TWISystemEventReceiver.h"

// The system bus: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket; read
// at each call (libdbus would keep the first address it saw for good).
QString SystemBusAddress();

class TWMacSysMonitor : public QObject {
    Q_OBJECT
  public:
    explicit TWMacSysMonitor(QObject *parent = nullptr);
    ~TWMacSysMonitor() override;

    // Keeps the receiver and subscribes; false when there is no system bus.
    bool StartMonitoring(TWISystemEventReceiver *receiver);
    bool IsMonitoring() const { return monitoring_; }

  public slots:
    void OnPrepareForSleep(bool sleeping);

  private:
    void OnSleep();
    void OnWakeupFromSleep();

    TWISystemEventReceiver *m_EventReceiver = nullptr;
    QString connection_;
    bool monitoring_ = false;
};

#endif
