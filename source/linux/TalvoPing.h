// The echo scheduler behind TWPing: owns one pinger, sends one echo request
// at once when the pinger's socket opens and one per second after that, and
// keeps the last round-trip time.
//
// Each request's send time is taken on a monotonic clock under its sequence
// number, and a reply is timed against that: the figure is the round trip
// itself, not rounded through the whole-second time text in the payload. The
// figure is withdrawn (-1.0) while the last four requests sent are all
// unanswered and comes back with the next reply.
//
// Runs on the event loop of the thread that sets the host.
#ifndef SOURCE_LINUX_TALVOPING_H
#define SOURCE_LINUX_TALVOPING_H

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

#include "source/linux/pinger_.h"

class QTimer;

class TalvoPing : public QObject, public pinger_Delegate {
    Q_OBJECT
  public:
    // Nanoseconds on a monotonic clock.
    using Clock = std::function<int64_t()>;

    TalvoPing();
    ~TalvoPing() override;

    // Replaces any pinger with one for the host name and starts it; true
    // when a pinger was created.
    bool setHost(const QString &hostName);
    // Seconds; -1.0 without a pinger, before the first reply, and while the
    // last four requests are unanswered.
    double PingRoundTripTime() const;
    // Stops and drops the pinger and the send timer.
    void Pause();

    // Test seams: the clock, and the socket a new pinger opens.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setSocketOpener(pinger_::SocketOpener opener) { opener_ = std::move(opener); }
    pinger_ *pinger() const { return m_pinger; }

    void didStartWithAddress(pinger_ *pinger, const QByteArray &address) override;
    void didSendPacket(pinger_ *pinger, const QByteArray &packet) override;
    void didReceivePingResponsePacket(pinger_ *pinger, const QByteArray &packet) override;
    void didReceiveUnexpectedPacket(pinger_ *pinger, const QByteArray &packet) override;

  public slots:
    void sendPing();

  private:
    struct Sent {
        uint16_t sequenceNumber;
        int64_t at;
        bool answered;
    };

    pinger_ *m_pinger = nullptr;
    QTimer *sendTimer_ = nullptr;
    std::deque<Sent> sent_;  // the most recent requests, newest last
    double lastRoundTripTime_ = -1.0;
    Clock clock_;
    pinger_::SocketOpener opener_;
};

#endif
