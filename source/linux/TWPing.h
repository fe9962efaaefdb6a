// The call statistics window's round-trip figure to the conference server:
// SetHost takes the server's address text, keeps its host name and starts
// pinging it once a second; PingRoundTripTime answers the last round trip in
// seconds, or -1.0 when there is none to show.
#ifndef SOURCE_LINUX_TWPING_H
#define SOURCE_LINUX_TWPING_H

#include <QSharedPointer>
#include <QString>

class TalvoPing;

// The host name of a server text: ";" reads as ":", and a first part of one
// to four characters before a ":" is a protocol word and dropped. "tls:host:443",
// "host;443" and "host" all give "host"; ":443" gives "".
QString GetDomainName(const QString &text);

class TWPing {
  public:
    TWPing();
    ~TWPing();

    bool SetHost(const QString &address);
    double PingRoundTripTime() const;
    void Pause();

    // For tests: the scheduler behind it.
    TalvoPing *Scheduler() const;

  private:
    class TWPingPrivate;
    QSharedPointer<TWPingPrivate> d;
};

#endif
