// One recent sign-in attempt of the account, as the portal wrote it: the
// result, the source IP address and the attempt time.
#ifndef SOURCE_TWLOGINHISTORYEVENT_H
#define SOURCE_TWLOGINHISTORYEVENT_H

#include <QString>

class TWLoginHistoryEvent {
  public:
    TWLoginHistoryEvent(const QString &resultText, const QString &address, const QString &time)
        : result(resultText), sourceIp(address), attemptTime(time) {}

    QString result;
    QString sourceIp;
    QString attemptTime;
};

#endif
