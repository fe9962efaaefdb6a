// The receiver of sleep and wake reports (the controller implements it).
#ifndef SOURCE_TWISYSTEMEVENTRECEIVER_H
#define SOURCE_TWISYSTEMEVENTRECEIVER_H

namespace TWISystemEventReceiverDefs {
enum Notification_ { SystemWillSleep = 0, SystemDidWake = 1 };
}

class TWISystemEventReceiver {
  public:
    virtual ~TWISystemEventReceiver() = default;
    virtual void TWIEventNotification(TWISystemEventReceiverDefs::Notification_ notification) = 0;
};

#endif
