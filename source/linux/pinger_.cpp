#include "source/linux/pinger_.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

namespace {

int OpenIcmpSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        return -1;
    }
    // Bound at once, so the kernel's identifier can be read before the first send.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

constexpr int kReceiveBufferSize = 65535;

}  // namespace

pinger_ *pinger_::pinger_WithHostName(const QString &hostName) { return new pinger_(hostName, QByteArray()); }

pinger_::pinger_(const QString &hostName, const QByteArray &hostAddress)
    : hostName_(hostName), hostAddress_(hostAddress), opener_(OpenIcmpSocket) {}

pinger_::~pinger_() { stop(); }

void pinger_::start() {
    if (!hostAddress_.isEmpty()) {
        openSocket();
        return;
    }
    lookupId_ = QHostInfo::lookupHost(hostName_, this, SLOT(onLookedUp(QHostInfo)));
}

void pinger_::onLookedUp(const QHostInfo &info) {
    if (info.lookupId() != lookupId_) {
        return;  // an answer to a lookup stop() abandoned
    }
    lookupId_ = -1;
    if (info.error() != QHostInfo::NoError && info.error() != QHostInfo::HostNotFound) {
        fail({pinger_Error::Network, 2});
        return;
    }
    for (const QHostAddress &address : info.addresses()) {
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4);
        if (isV4 && address.protocol() == QAbstractSocket::IPv4Protocol) {
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_addr.s_addr = htonl(v4);
            hostAddress_ = QByteArray(reinterpret_cast<const char *>(&target), sizeof target);
            openSocket();
            return;
        }
    }
    fail({pinger_Error::Network, 1});
}

void pinger_::openSocket() {
    if (hostAddress_.size() < static_cast<int>(sizeof(sockaddr_in)) ||
        reinterpret_cast<const sockaddr *>(hostAddress_.constData())->sa_family != AF_INET) {
        fail({pinger_Error::Posix, EPROTONOSUPPORT});
        return;
    }
    const int fd = opener_();
    if (fd < 0) {
        fail({pinger_Error::Posix, errno});
        return;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        const int error = errno;
        ::close(fd);
        fail({pinger_Error::Posix, error});
        return;
    }
    fd_ = fd;
    identifier_ = ntohs(local.sin_port);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &pinger_::onReadable);
    if (delegate_ != nullptr) {
        delegate_->didStartWithAddress(this, hostAddress_);
    }
}

void pinger_::stop() {
    if (lookupId_ != -1) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    if (notifier_ != nullptr) {
        notifier_->setEnabled(false);
        delete notifier_;
        notifier_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!hostName_.isEmpty()) {
        hostAddress_.clear();
    }
}

void pinger_::fail(const pinger_Error &error) {
    stop();
    if (delegate_ != nullptr) {
        delegate_->didFailWithError(this, error);
    }
}

QByteArray pinger_::defaultPayload() {
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    const int magnitude = offset < 0 ? -offset : offset;
    return (now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
            QStringLiteral("%1%2").arg(magnitude / 60, 2, 10, QLatin1Char('0')).arg(magnitude % 60, 2, 10, QLatin1Char('0')))
        .toLatin1();
}

uint16_t pinger_::in_cksum(const void *buffer, size_t length) {
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        uint16_t word;
        std::memcpy(&word, bytes + i, 2);
        sum += word;
    }
    if (i < length) {
        uint16_t last = 0;
        std::memcpy(&last, bytes + i, 1);  // the odd byte in the word's first place
        sum += last;
    }
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

void pinger_::sendPingWithData(const QByteArray *payload) {
    const QByteArray body = payload != nullptr ? *payload : defaultPayload();
    QByteArray packet(static_cast<int>(sizeof(ICMPHeader)), '\0');
    packet.append(body);
    packet.append(2, '\0');
    ICMPHeader header{};
    header.type = kICMPTypeEchoRequest;
    header.code = 0;
    header.checksum = 0;
    header.identifier = htons(identifier_);
    header.sequenceNumber = htons(nextSequenceNumber_);
    std::memcpy(packet.data(), &header, sizeof header);
    header.checksum = in_cksum(packet.constData(), static_cast<size_t>(packet.size()));
    std::memcpy(packet.data(), &header, sizeof header);

    pinger_Error error{pinger_Error::Posix, 0};
    if (fd_ < 0) {
        error.code = EBADF;
    } else {
        const ssize_t sent = ::sendto(fd_, packet.constData(), static_cast<size_t>(packet.size()), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr *>(hostAddress_.constData()),
                                      static_cast<socklen_t>(hostAddress_.size()));
        if (sent == packet.size()) {
            ++nextSequenceNumber_;
            if (delegate_ != nullptr) {
                delegate_->didSendPacket(this, packet);
            }
            return;
        }
        error.code = sent < 0 && errno != 0 ? errno : ENOBUFS;
    }
    ++nextSequenceNumber_;
    if (delegate_ != nullptr) {
        delegate_->didFailToSendPacket(this, packet, error);
    }
}

int pinger_::icmpInPacket(const QByteArray &packet, bool ipHeaderIncluded) {
    if (!ipHeaderIncluded) {
        return packet.size() >= static_cast<int>(sizeof(ICMPHeader)) ? 0 : -1;
    }
    if (packet.size() < 28) {
        return -1;
    }
    const auto first = static_cast<uint8_t>(packet[0]);
    if ((first >> 4) != 4) {
        return -1;  // not IPv4
    }
    const int headerLength = (first & 0x0F) * 4;
    return packet.size() >= headerLength + static_cast<int>(sizeof(ICMPHeader)) ? headerLength : -1;
}

bool pinger_::isValidResponse(const QByteArray &packet) const {
    const int offset = icmpInPacket(packet);
    if (offset < 0) {
        return false;
    }
    QByteArray icmp = packet.mid(offset);
    ICMPHeader header;
    std::memcpy(&header, icmp.constData(), sizeof header);
    const uint16_t received = header.checksum;
    std::memset(icmp.data() + offsetof(ICMPHeader, checksum), 0, 2);
    if (in_cksum(icmp.constData(), static_cast<size_t>(icmp.size())) != received) {
        return false;
    }
    if (header.type != kICMPTypeEchoReply || header.code != 0 || ntohs(header.identifier) != identifier_) {
        return false;
    }
    // Sent already: the sequence number lies in the half of the number
    // circle before the next one, so the replies just before a wrap from
    // 65,535 to 0 still count.
    const uint16_t behind = static_cast<uint16_t>(nextSequenceNumber_ - ntohs(header.sequenceNumber) - 1);
    return behind < 0x8000;
}

void pinger_::onReadable() {
    QByteArray packet(kReceiveBufferSize, Qt::Uninitialized);
    const ssize_t received = ::recv(fd_, packet.data(), kReceiveBufferSize, 0);
    if (received <= 0) {
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        fail({pinger_Error::Posix, received < 0 && errno != 0 ? errno : EPIPE});
        return;
    }
    packet.truncate(static_cast<int>(received));
    if (delegate_ == nullptr) {
        return;
    }
    if (isValidResponse(packet)) {
        delegate_->didReceivePingResponsePacket(this, packet);
    } else {
        delegate_->didReceiveUnexpectedPacket(this, packet);
    }
}
