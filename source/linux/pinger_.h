// The ICMP echo engine behind the call statistics' round-trip figure: resolves
// a host name to its first IPv4 address, opens an ICMP datagram socket
// (SOCK_DGRAM, IPPROTO_ICMP: no privileges needed where net.ipv4.
// ping_group_range admits the user's group), sends echo requests and sorts
// what comes back into replies to its own requests and everything else.
//
// The kernel owns the echo identifier of such a socket (it is the socket's
// local "port", read back with getsockname) and strips the IP header from
// what it delivers, so received datagrams start with the ICMP header.
//
// Everything runs on the event loop of the thread that created the pinger:
// the lookup's answer, the socket's read notifications and the delegate's
// callbacks. A failure stops the pinger before the delegate hears of it.
#ifndef SOURCE_LINUX_PINGER__H
#define SOURCE_LINUX_PINGER__H

#include <QByteArray>
#include <QHostInfo>
#include <QObject>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

class QSocketNotifier;
class pinger_;

// The 8-byte echo header; multi-byte fields in network byte order.
struct ICMPHeader {
    uint8_t type;
    uint8_t code;
    uint16_t checksum;
    uint16_t identifier;
    uint16_t sequenceNumber;
};
static_assert(sizeof(ICMPHeader) == 8);
static_assert(offsetof(ICMPHeader, checksum) == 2 && offsetof(ICMPHeader, identifier) == 4 &&
              offsetof(ICMPHeader, sequenceNumber) == 6);

inline constexpr uint8_t kICMPTypeEchoRequest = 8;
inline constexpr uint8_t kICMPTypeEchoReply = 0;

// Where a failure comes from: a system call (code is errno) or the name
// lookup (code 1 host not found, 2 lookup failed).
struct pinger_Error {
    enum Domain { Posix, Network };
    Domain domain = Posix;
    int code = 0;
};

// The pinger's callbacks; each does nothing unless the receiver overrides it.
class pinger_Delegate {
  public:
    virtual ~pinger_Delegate() = default;
    virtual void didStartWithAddress(pinger_ *, const QByteArray & /*sockaddr_in*/) {}
    virtual void didFailWithError(pinger_ *, const pinger_Error &) {}
    virtual void didSendPacket(pinger_ *, const QByteArray &) {}
    virtual void didFailToSendPacket(pinger_ *, const QByteArray &, const pinger_Error &) {}
    // The whole datagram as received.
    virtual void didReceivePingResponsePacket(pinger_ *, const QByteArray &) {}
    virtual void didReceiveUnexpectedPacket(pinger_ *, const QByteArray &) {}
};

class pinger_ : public QObject {
    Q_OBJECT
  public:
    // Opens the socket the pinger sends from: a descriptor, or -1 with errno
    // set. Tests hand in a loopback UDP socket instead of the ICMP one.
    using SocketOpener = std::function<int()>;

    static pinger_ *pinger_WithHostName(const QString &hostName);
    pinger_(const QString &hostName, const QByteArray &hostAddress);
    ~pinger_() override;

    void setSocketOpener(SocketOpener opener) { opener_ = std::move(opener); }

    // With an address already set the socket opens at once; otherwise the
    // host name is looked up first.
    void start();
    // Ends a running lookup and closes the socket; with a host name the
    // address is forgotten, so a later start resolves again.
    void stop();
    // One echo request; a null payload sends the current time as text.
    void sendPingWithData(const QByteArray *payload = nullptr);

    const QString &hostName() const { return hostName_; }
    const QByteArray &hostAddress() const { return hostAddress_; }
    void setHostAddress(const QByteArray &address) { hostAddress_ = address; }
    pinger_Delegate *delegate() const { return delegate_; }
    void setDelegate(pinger_Delegate *delegate) { delegate_ = delegate; }
    // The kernel's echo identifier of the open socket (0 before).
    uint16_t identifier() const { return identifier_; }
    uint16_t nextSequenceNumber() const { return nextSequenceNumber_; }
    void setNextSequenceNumber(uint16_t value) { nextSequenceNumber_ = value; }
    bool isOpen() const { return fd_ >= 0; }

    // The offset of the ICMP header in a datagram, or -1 when it has none.
    // ipHeaderIncluded: the datagram starts with an IPv4 header (raw sockets);
    // an ICMP datagram socket delivers the ICMP message alone.
    static int icmpInPacket(const QByteArray &packet, bool ipHeaderIncluded = false);
    // The RFC 1071 Internet checksum, to be stored as it is in the packet.
    static uint16_t in_cksum(const void *buffer, size_t length);
    // The default payload: "YYYY-MM-DD HH:MM:SS +HHMM" in local time.
    static QByteArray defaultPayload();

  private slots:
    void onLookedUp(const QHostInfo &info);
    void onReadable();

  private:
    void openSocket();
    void fail(const pinger_Error &error);
    bool isValidResponse(const QByteArray &packet) const;

    QString hostName_;
    QByteArray hostAddress_;
    int lookupId_ = -1;
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    pinger_Delegate *delegate_ = nullptr;
    uint16_t identifier_ = 0;
    uint16_t nextSequenceNumber_ = 0;
    SocketOpener opener_;
};

#endif
