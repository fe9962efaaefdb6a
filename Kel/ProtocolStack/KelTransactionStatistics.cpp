/*
 * Counts sends and receipts and keeps a smoothed round-trip estimate from which request timeouts
 * are computed. Samples come in through ResponseReceived; GetRetransTimeout reads the same average
 * and deviation but also writes the average, since each retransmission raises it. The functions
 * take no lock and check no pointer for null, and a record has to be constructed before its first
 * use.
 */
#include "Kel/ProtocolStack/KelTransactionStatistics.h"

#include <cstring>

#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelRandom.h"
#include "Kel/ProtocolStack/KelProtocolStackLog.h"

namespace {

constexpr KelTime kMs = 1000000;
constexpr KelTime kMaxEstimate = 60000 * kMs;

int Ms(KelTime t) { return static_cast<int>(t / kMs); }

}  // namespace

KelTransactionStatistics *KelTransactionStatisticsConstruct(KelTransactionStatistics *s) {
    std::memset(s, 0, sizeof(*s));
    s->hasResponseTime = false;
    return s;
}

KelTransactionStatistics *KelTransactionStatisticsAssign(KelTransactionStatistics *s,
                                                         const KelTransactionStatistics *other) {
    *s = *other;
    return s;
}

void KelTransactionStatisticsRequestSent(KelTransactionStatistics *s, KelUint32 sendNumber) {
    if (sendNumber == 1) {
        ++s->requestsSent;
        return;
    }
    // A request sent three times adds 1 to requestsSent, 2 to requestRetransmissions and 1 to
    // requestsRetransmitted.
    ++s->requestRetransmissions;
    if (sendNumber == 2) {
        ++s->requestsRetransmitted;
    }
}

void KelTransactionStatisticsResponseSent(KelTransactionStatistics *s, KelUint32 sendNumber) {
    if (sendNumber == 1) {
        ++s->responsesSent;
        return;
    }
    ++s->responseRetransmissions;
    if (sendNumber == 2) {
        ++s->responsesRetransmitted;
    }
}

void KelTransactionStatisticsResponseReceived(KelTransactionStatistics *s, KelBool firstTry, KelTime roundTrip) {
    ++s->responsesReceived;
    if (!firstTry) {
        // A response to a retransmitted request cannot tell which send it answers.
        return;
    }
    if (s->hasResponseTime) {
        // With an average of 100 ms, a deviation of 20 ms and a sample of 180 ms, the average
        // becomes 110 ms. The difference is then taken from that new average, 70 ms, and the
        // deviation becomes 26.25 ms.
        s->avgResponseTime = (7 * s->avgResponseTime + roundTrip) / 8;
        KelTime diff = s->avgResponseTime - roundTrip;
        if (diff < 0) {
            diff = -diff;
        }
        s->responseTimeDeviation = (7 * s->responseTimeDeviation + diff) / 8;
    } else {
        s->avgResponseTime = roundTrip;
        s->responseTimeDeviation = roundTrip / 2;
        s->hasResponseTime = true;
    }
    KEL_LOG_INFO(kelProtocolStackRttLogCategory, "Round-trip time %d ms. avg=%d, dev=%d", Ms(roundTrip),
                 Ms(s->avgResponseTime), Ms(s->responseTimeDeviation));
}

KelTime KelTransactionStatisticsGetRetransTimeout(KelTransactionStatistics *s, const KelTransactionConfig *config,
                                                  KelBool firstSend) {
    // Until there is a sample, the configured start value stands in. hasResponseTime stays false,
    // so the first real sample replaces it instead of being averaged with it.
    if (s->avgResponseTime == 0) {
        s->avgResponseTime = config->RetransTimeoutInit;
        KEL_LOG_INFO(kelProtocolStackRttLogCategory, "RTT estimate initialized to %d ms", Ms(s->avgResponseTime));
    }
    KelTime base;
    if (firstSend) {
        base = s->avgResponseTime;
    } else {
        KelTime old = s->avgResponseTime;
        KelTime doubled = 2 * old > kMaxEstimate ? kMaxEstimate : 2 * old;
        s->avgResponseTime = doubled;
        KEL_LOG_INFO(kelProtocolStackRttLogCategory, "Retrans timeout expired. Bumping RTT estimate to %d ms",
                     Ms(doubled));
        KelUint8 r = 0;
        KelRandomGetBytes(&r, 1);
        // A byte of 0 gives the old estimate and 255 the doubled one; between 400 and 800 ms, 51
        // gives 480 ms.
        base = old + ((doubled - old) * r) / 255;
    }
    KelTime timeout = base + 4 * s->responseTimeDeviation;
    if (timeout > config->RetransTimeoutMax) {
        timeout = config->RetransTimeoutMax;
    } else if (timeout < config->RetransTimeoutMin) {
        timeout = config->RetransTimeoutMin;
    }
    KEL_LOG_INFO(kelProtocolStackRttLogCategory, "Retrans timeout = %d ms", Ms(timeout));
    return timeout;
}
