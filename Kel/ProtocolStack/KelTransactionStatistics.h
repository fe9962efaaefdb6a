// Outcome counters of one peer's transactions and the round-trip estimator
// from which request retransmission timeouts are derived. Plain record: the
// transaction manager locks around every call.
#ifndef KEL_PROTOCOLSTACK_KELTRANSACTIONSTATISTICS_H
#define KEL_PROTOCOLSTACK_KELTRANSACTIONSTATISTICS_H

#include "Kel/Os/KelTime.h"
#include "Kel/ProtocolStack/KelTransactionConfig.h"
#include "Kel/Utils/KelTypes.h"

struct KelTransactionStatistics {
    KelUint32 connections;
    KelUint32 connectFailures;
    KelUint32 requestsSent;             // first sends
    KelUint32 requestsRetransmitted;    // requests sent a second time (once per request)
    KelUint32 requestRetransmissions;   // every send after the first
    KelUint32 requestSendFailures;
    KelUint32 responsesReceived;
    KelUint32 requestsTimedOut;
    KelTime avgResponseTime;            // smoothed round-trip time
    KelTime responseTimeDeviation;
    KelBool hasResponseTime;
    KelUint32 requestsReceived;
    KelUint32 responsesSent;
    KelUint32 responsesRetransmitted;
    KelUint32 responseRetransmissions;
    KelUint32 responseSendFailures;
    KelUint32 responsesAcked;
    KelUint32 responsesTimedOut;
    KelUint32 requestsIgnored;
    KelUint32 requestsNoAppResponse;
};

KelTransactionStatistics *KelTransactionStatisticsConstruct(KelTransactionStatistics *s);
inline void KelTransactionStatisticsDestruct(KelTransactionStatistics *) {}
KelTransactionStatistics *KelTransactionStatisticsAssign(KelTransactionStatistics *s,
                                                         const KelTransactionStatistics *other);

inline void KelTransactionStatisticsConnected(KelTransactionStatistics *s) { ++s->connections; }
inline void KelTransactionStatisticsConnectFailed(KelTransactionStatistics *s) { ++s->connectFailures; }
inline void KelTransactionStatisticsRequestSendFailed(KelTransactionStatistics *s) { ++s->requestSendFailures; }
inline void KelTransactionStatisticsRequestTimedOut(KelTransactionStatistics *s) { ++s->requestsTimedOut; }
inline void KelTransactionStatisticsRequestReceived(KelTransactionStatistics *s) { ++s->requestsReceived; }
inline void KelTransactionStatisticsResponseSendFailed(KelTransactionStatistics *s) { ++s->responseSendFailures; }
inline void KelTransactionStatisticsResponseAcked(KelTransactionStatistics *s) { ++s->responsesAcked; }
inline void KelTransactionStatisticsResponseTimedOut(KelTransactionStatistics *s) { ++s->responsesTimedOut; }
inline void KelTransactionStatisticsRequestIgnored(KelTransactionStatistics *s) { ++s->requestsIgnored; }
inline void KelTransactionStatisticsRequestNoAppResponse(KelTransactionStatistics *s) { ++s->requestsNoAppResponse; }

// Send number 1 is a first send; 2 is also the first retransmission.
void KelTransactionStatisticsRequestSent(KelTransactionStatistics *s, KelUint32 sendNumber);
void KelTransactionStatisticsResponseSent(KelTransactionStatistics *s, KelUint32 sendNumber);

// Counts a response; a response to the first send of its request also
// feeds the smoothed round-trip time and deviation (RFC 6298 style, 1/8).
void KelTransactionStatisticsResponseReceived(KelTransactionStatistics *s, KelBool firstTry, KelTime roundTrip);
// The timeout after a send of a request. A retransmission doubles the
// estimate (at most 60 s) and waits a random point between the old and the
// doubled estimate; the result is bounded by the configuration.
KelTime KelTransactionStatisticsGetRetransTimeout(KelTransactionStatistics *s, const KelTransactionConfig *config,
                                                  KelBool firstSend);

#define KEL_TRANSACTION_STATISTICS_GETTER_(Type, Name, field) \
    inline Type KelTransactionStatisticsGet##Name(const KelTransactionStatistics *s) { return s->field; }
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, Connections, connections)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, ConnectFailures, connectFailures)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, RequestsSent, requestsSent)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, RequestsRetransmitted, requestsRetransmitted)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, RequestRetransmissions, requestRetransmissions)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, RequestSendFailures, requestSendFailures)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, ResponsesReceived, responsesReceived)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, RequestsTimedOut, requestsTimedOut)
KEL_TRANSACTION_STATISTICS_GETTER_(KelTime, AvgResponseTime, avgResponseTime)
KEL_TRANSACTION_STATISTICS_GETTER_(KelTime, ResponseTimeDeviation, responseTimeDeviation)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, RequestsReceived, requestsReceived)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, ResponsesSent, responsesSent)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, ResponsesRetransmitted, responsesRetransmitted)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, ResponseRetransmissions, responseRetransmissions)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, ResponseSendFailures, responseSendFailures)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, ResponsesAcked, responsesAcked)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, ResponsesTimedOut, responsesTimedOut)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, RequestsIgnored, requestsIgnored)
KEL_TRANSACTION_STATISTICS_GETTER_(KelUint32, RequestsNoAppResponse, requestsNoAppResponse)
#undef KEL_TRANSACTION_STATISTICS_GETTER_

#endif
