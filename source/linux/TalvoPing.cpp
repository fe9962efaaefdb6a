#include "source/linux/TalvoPing.h"

#include <arpa/inet.h>

#include <QTimer>
#include <QtDebug>

#include <chrono>
#include <cstring>

namespace {

// Requests remembered for timing their replies; a reply to an older one
// still counts as a reply but gives no figure.
constexpr size_t kRememberedRequests = 64;
// This many unanswered requests in a row withdraw the figure.
constexpr size_t kUnansweredLimit = 4;
constexpr int kSendIntervalMs = 1000;

int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool HeaderOf(const QByteArray &packet, ICMPHeader *header) {
    const int offset = pinger_::icmpInPacket(packet);
    if (offset < 0) {
        return false;
    }
    std::memcpy(header, packet.constData() + offset, sizeof *header);
    return true;
}

}  // namespace

TalvoPing::TalvoPing() : clock_(SteadyNow) {}

TalvoPing::~TalvoPing() { Pause(); }

bool TalvoPing::setHost(const QString &hostName) {
    if (m_pinger != nullptr) {
        m_pinger->setDelegate(nullptr);
        delete m_pinger;
        m_pinger = nullptr;
    }
    // A new pinger starts its own schedule once its socket opens.
    if (sendTimer_ != nullptr) {
        sendTimer_->stop();
    }
    m_pinger = pinger_::pinger_WithHostName(hostName);
    if (m_pinger == nullptr) {
        return false;
    }
    if (opener_) {
        m_pinger->setSocketOpener(opener_);
    }
    m_pinger->setDelegate(this);
    m_pinger->start();
    return true;
}

double TalvoPing::PingRoundTripTime() const {
    if (m_pinger == nullptr) {
        return -1.0;
    }
    if (sent_.size() >= kUnansweredLimit) {
        bool allUnanswered = true;
        for (size_t i = sent_.size() - kUnansweredLimit; i < sent_.size(); ++i) {
            allUnanswered = allUnanswered && !sent_[i].answered;
        }
        if (allUnanswered) {
            return -1.0;
        }
    }
    return lastRoundTripTime_;
}

void TalvoPing::Pause() {
    if (m_pinger != nullptr) {
        m_pinger->setDelegate(nullptr);
        m_pinger->stop();
        delete m_pinger;
        m_pinger = nullptr;
    }
    if (sendTimer_ != nullptr) {
        sendTimer_->stop();
        delete sendTimer_;
        sendTimer_ = nullptr;
    }
}

void TalvoPing::sendPing() {
    if (m_pinger != nullptr) {
        m_pinger->sendPingWithData(nullptr);
    }
}

void TalvoPing::didStartWithAddress(pinger_ *, const QByteArray &) {
    sendPing();
    if (sendTimer_ == nullptr) {
        sendTimer_ = new QTimer(this);
        sendTimer_->setInterval(kSendIntervalMs);
        connect(sendTimer_, &QTimer::timeout, this, &TalvoPing::sendPing);
    }
    sendTimer_->start();
}

void TalvoPing::didSendPacket(pinger_ *, const QByteArray &packet) {
    ICMPHeader header;
    if (!HeaderOf(packet, &header)) {
        return;
    }
    sent_.push_back({ntohs(header.sequenceNumber), clock_(), false});
    if (sent_.size() > kRememberedRequests) {
        sent_.pop_front();
    }
}

void TalvoPing::didReceivePingResponsePacket(pinger_ *, const QByteArray &packet) {
    ICMPHeader header;
    if (!HeaderOf(packet, &header)) {
        return;
    }
    const uint16_t sequenceNumber = ntohs(header.sequenceNumber);
    // The newest request of that number: after a wrap an old one may share it.
    for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
        if (it->sequenceNumber == sequenceNumber) {
            if (!it->answered) {
                it->answered = true;
                lastRoundTripTime_ = static_cast<double>(clock_() - it->at) / 1e9;
            }
            return;
        }
    }
}

void TalvoPing::didReceiveUnexpectedPacket(pinger_ *, const QByteArray &packet) {
    ICMPHeader header;
    if (HeaderOf(packet, &header)) {
        qInfo("#%u unexpected ICMP type=%u, code=%u, identifier=%u", unsigned(ntohs(header.sequenceNumber)),
              unsigned(header.type), unsigned(header.code), unsigned(ntohs(header.identifier)));
    } else {
        qInfo("unexpected packet size=%zu", static_cast<size_t>(packet.size()));
    }
}
