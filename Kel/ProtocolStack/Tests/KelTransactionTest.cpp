// Transaction configuration, statistics and the round-trip estimator, the
// transaction manager's tables and the transaction state machine, on the
// test clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kel/ProtocolStack/KelTransaction.h"
#include "Kel/ProtocolStack/KelTransactionManager.h"
#include "Kel/Testing/KelTestThreads.h"
#include "KelTransactionTestSupport.h"

namespace {

using keltest::kMs;
using keltest::kSec;
using keltest::TransactionFixture;

TEST(KelTransactionConfigTest, Presets) {
    KelTransactionConfig r = keltest::Reliable();
    KelTransactionConfig u = keltest::Unreliable();
    struct {
        const char *name;
        KelTime reliable, unreliable, got_r, got_u;
    } rows[] = {
        {"RetransWindow", 0, 20 * kSec, r.RetransWindow, u.RetransWindow},
        {"RequestTimeout", 30 * kSec, 30 * kSec, r.RequestTimeout, u.RequestTimeout},
        {"SlowResponseWarningTime", 5 * kSec, 5 * kSec, r.SlowResponseWarningTime, u.SlowResponseWarningTime},
        {"RetransTimeoutInit", 0, 2 * kSec, r.RetransTimeoutInit, u.RetransTimeoutInit},
        {"RetransTimeoutMin", 0, 20 * kMs, r.RetransTimeoutMin, u.RetransTimeoutMin},
        {"RetransTimeoutMax", 0, 5 * kSec, r.RetransTimeoutMax, u.RetransTimeoutMax},
        {"MaxRetransmissions", 0, 3, r.MaxRetransmissions, u.MaxRetransmissions},
        {"AppResponseTimeout", 29 * kSec, 29 * kSec, r.AppResponseTimeout, u.AppResponseTimeout},
        {"HistoryTime", 0, 30 * kSec, r.HistoryTime, u.HistoryTime},
        {"CompactEncoding", 1, 1, r.CompactEncoding, u.CompactEncoding},
        {"SendDelay", 20 * kMs, 20 * kMs, r.SendDelay, u.SendDelay},
        {"MaxPacketSize", 4294967295LL, 65536, r.MaxPacketSize, u.MaxPacketSize},
        {"MaxTransPerPacket", 16, 16, r.MaxTransPerPacket, u.MaxTransPerPacket},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(row.got_r, row.reliable) << row.name;
        EXPECT_EQ(row.got_u, row.unreliable) << row.name;
    }
    KelTransactionConfig copy;
    KelTransactionConfigConstructCopy(&copy, &u);
    KelTransactionConfigSetMaxPacketSize(&copy, 100);
    EXPECT_EQ(KelTransactionConfigGetMaxPacketSize(&copy), 100u);
    EXPECT_EQ(KelTransactionConfigGetHistoryTime(&copy), 30 * kSec);
}

TEST(KelTransactionStatisticsTest, RoundTripSmoothingRoundsTowardZeroAtEachStep) {
    keltest::LogCapture log("info@KelProtocolStackRtt", keltest::StartProtocolStackLogs,
                            keltest::StopProtocolStackLogs);
    KelTransactionStatistics s;
    KelTransactionStatisticsConstruct(&s);
    KelTransactionStatisticsResponseReceived(&s, true, 100 * kMs);
    EXPECT_EQ(s.avgResponseTime, 100 * kMs);
    EXPECT_EQ(s.responseTimeDeviation, 50 * kMs);
    KelTransactionStatisticsResponseReceived(&s, true, 200 * kMs);
    EXPECT_EQ(s.avgResponseTime, 112500000);
    EXPECT_EQ(s.responseTimeDeviation, 54687500);
    // A response to a retransmitted request is counted but not timed.
    KelTransactionStatisticsResponseReceived(&s, false, 5 * kSec);
    EXPECT_EQ(s.avgResponseTime, 112500000);
    EXPECT_EQ(s.responsesReceived, 3u);
    EXPECT_EQ(log.Messages("INFO"), (std::vector<std::string>{"Round-trip time 100 ms. avg=100, dev=50",
                                                              "Round-trip time 200 ms. avg=112, dev=54"}));
}

TEST(KelTransactionStatisticsTest, RetransmissionTimeouts) {
    keltest::LogCapture log("info@KelProtocolStackRtt", keltest::StartProtocolStackLogs,
                            keltest::StopProtocolStackLogs);
    KelTransactionConfig u = keltest::Unreliable();
    KelTransactionStatistics s;
    KelTransactionStatisticsConstruct(&s);
    // No estimate yet: 2 s, no deviation.
    EXPECT_EQ(KelTransactionStatisticsGetRetransTimeout(&s, &u, true), 2 * kSec);
    EXPECT_EQ(log.Messages("INFO"),
              (std::vector<std::string>{"RTT estimate initialized to 2000 ms", "Retrans timeout = 2000 ms"}));
    // A retransmission doubles the estimate and waits between 2 s and 4 s.
    KelTime t = KelTransactionStatisticsGetRetransTimeout(&s, &u, false);
    EXPECT_EQ(s.avgResponseTime, 4 * kSec);
    EXPECT_GE(t, 2 * kSec);
    EXPECT_LE(t, 4 * kSec);
    // The bumps stop at 60 s; the result is bounded by the maximum.
    s.avgResponseTime = 40 * kSec;
    EXPECT_EQ(KelTransactionStatisticsGetRetransTimeout(&s, &u, false), 5 * kSec);
    EXPECT_EQ(s.avgResponseTime, 60 * kSec);
    // A tiny estimate is raised to the minimum.
    s.avgResponseTime = 1;
    s.responseTimeDeviation = 0;
    EXPECT_EQ(KelTransactionStatisticsGetRetransTimeout(&s, &u, true), 20 * kMs);
}

TEST(KelTransactionStatisticsTest, SendNumbersCountFirstSendsAndRetransmissions) {
    KelTransactionStatistics s;
    KelTransactionStatisticsConstruct(&s);
    for (KelUint32 n = 1; n <= 4; ++n) {
        KelTransactionStatisticsRequestSent(&s, n);
        KelTransactionStatisticsResponseSent(&s, n);
    }
    EXPECT_EQ(s.requestsSent, 1u);
    EXPECT_EQ(s.requestsRetransmitted, 1u);
    EXPECT_EQ(s.requestRetransmissions, 3u);
    EXPECT_EQ(s.responsesSent, 1u);
    EXPECT_EQ(s.responsesRetransmitted, 1u);
    EXPECT_EQ(s.responseRetransmissions, 3u);
}

TEST(KelTransactionManagerTest, TablesHoldTheOwnerWhileTheyHaveEntries) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Reliable());
    TransactionFixture &f = *fixture;
    KelTransactionManager *m = f.Manager();
    KelTransaction *a = KelTransactionManagerGetTransaction(m, 1, true, true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(f.ownerRefs, 1);
    EXPECT_EQ(a->references, 2);  // the table's and ours
    EXPECT_EQ(KelTransactionGetState(a), KEL_TRANSACTIONSTATE_REQUESTNEW);
    // The same id gives the same transaction; finding does not create.
    KelTransaction *again = KelTransactionManagerGetTransaction(m, 1, true, true);
    EXPECT_EQ(again, a);
    KelTransactionRemoveReference(again);
    EXPECT_EQ(KelTransactionManagerGetTransaction(m, 2, true, false), nullptr);
    EXPECT_EQ(KelTransactionManagerGetTransaction(m, 1, false, false), nullptr);  // other table
    KelTransaction *b = KelTransactionManagerGetTransaction(m, 1, false, true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(KelTransactionGetState(b), KEL_TRANSACTIONSTATE_REQUESTRECEIVED);
    EXPECT_EQ(f.ownerRefs, 2);  // one per table
    KelTransactionManagerRemoveTransaction(m, a);
    EXPECT_EQ(f.ownerRefs, 1);
    KelTransactionRemoveReference(a);
    KelTransactionManagerRemoveTransaction(m, b);
    KelTransactionRemoveReference(b);
    EXPECT_EQ(f.ownerRefs, 0);
    EXPECT_EQ(f.Log().Count("Trans mgr added request 1. (count = 1)"), 1u);
    EXPECT_EQ(f.Log().Count("Trans mgr removed response 1. (count = 0)"), 1u);
}

TEST(KelTransactionManagerTest, AcknowledgedResponsesAreRememberedUntilTheirHistoryEnds) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Unreliable());
    TransactionFixture &f = *fixture;
    KelTransactionManager *m = f.Manager();
    KelTransaction *t = KelTransactionManagerGetTransaction(m, 7, false, true);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(KelTransactionOnRcvdRequest(t));
    KelTransactionQueued(t);
    KelTransactionSent(t);
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_RESPONSESENT);
    KelTransactionOnRcvdResponseAck(t);
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_RESPONSEACKED);
    KelTransactionRemoveReference(t);  // the application's reference; the storage is gone now
    EXPECT_EQ(f.Stats().responsesAcked, 1u);
    EXPECT_EQ(f.ownerRefs, 1);  // the remembered id still holds the owner
    // A duplicate of the acknowledged request: nothing is created.
    EXPECT_EQ(KelTransactionManagerGetTransaction(m, 7, false, true), nullptr);
    // Just before the history deadline (created + 30 s) it is still remembered.
    f.Advance(30 * kSec - 1);
    EXPECT_EQ(KelTransactionManagerGetTransaction(m, 7, false, true), nullptr);
    f.Advance(1);
    KelTransaction *fresh = KelTransactionManagerGetTransaction(m, 7, false, false);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(f.ownerRefs, 0);
    EXPECT_EQ(f.Log().Count("Trans mgr removed dead response 7. (count = 0, acked = 0)"), 1u);
    fresh = KelTransactionManagerGetTransaction(m, 7, false, true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(KelTransactionGetState(fresh), KEL_TRANSACTIONSTATE_REQUESTRECEIVED);
    KelTransactionRemoveReference(fresh);
}

TEST(KelTransactionManagerTest, StopEndsEveryTransactionAndRefusesNewOnes) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Unreliable());
    TransactionFixture &f = *fixture;
    KelTransactionManager *m = f.Manager();
    KelTransaction *a = f.NewRequest(1);
    KelTransaction *b = f.NewRequest(2);
    KelTransactionSent(a);
    KelTransactionQueued(b);
    KelTransaction *s = KelTransactionManagerGetTransaction(m, 3, false, true);
    KelTransactionOnRcvdRequest(s);
    KelTransactionManagerStop(m);
    EXPECT_EQ(f.ownerRefs, 0);
    ASSERT_EQ(f.results.size(), 2u);
    EXPECT_FALSE(f.results[0].gotResponse);
    EXPECT_FALSE(f.results[1].gotResponse);
    EXPECT_EQ(KelTransactionGetState(s), KEL_TRANSACTIONSTATE_DONE);
    EXPECT_EQ(KelTransactionManagerGetTransaction(m, 4, true, true), nullptr);
    EXPECT_EQ(KelTransactionManagerGetTransaction(m, 4, false, true), nullptr);
    for (KelTransaction *t : {a, b, s}) {
        KelTransactionRemoveReference(t);
    }
}

TEST(KelTransactionTest, ReliableRequestIsSentOnceAndFailsAtItsDeadline) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Reliable());
    TransactionFixture &f = *fixture;
    KelTransaction *t = f.NewRequest(1);
    ASSERT_NE(t, nullptr);
    KelTime created = t->createdTime;
    KelTransactionQueued(t);
    f.Advance(20 * kMs);
    KelTransactionSent(t);
    EXPECT_EQ(f.Log().Count("Send 1 of request 1. Next timeout at 30000 ms"), 1u);
    f.Advance(30 * kSec - 20 * kMs - 1);
    EXPECT_TRUE(f.results.empty());
    f.Advance(1);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_FALSE(f.results[0].gotResponse);
    EXPECT_EQ(f.results[0].at, created + 30 * kSec);
    EXPECT_EQ(f.resends, 0);
    EXPECT_EQ(f.Log().Count("No response received for request 1"), 1u);
    KelTransactionStatistics s = f.Stats();
    EXPECT_EQ(s.requestsSent, 1u);
    EXPECT_EQ(s.requestsTimedOut, 1u);
    EXPECT_EQ(f.ownerRefs, 0);
    KelTransactionRemoveReference(t);
}

TEST(KelTransactionTest, UnreliableRequestIsSentFourTimesThenTimesOut) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Unreliable());
    TransactionFixture &f = *fixture;
    KelTransaction *t = f.NewRequest(1);
    KelTransactionSent(t);
    f.Advance(31 * kSec);
    EXPECT_EQ(f.resends, 3);
    KelTransactionStatistics s = f.Stats();
    EXPECT_EQ(s.requestsSent, 1u);
    EXPECT_EQ(s.requestsRetransmitted, 1u);
    EXPECT_EQ(s.requestRetransmissions, 3u);
    EXPECT_EQ(s.requestsTimedOut, 1u);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_FALSE(f.results[0].gotResponse);
    EXPECT_EQ(f.results[0].at, t->createdTime + 30 * kSec);
    KelTransactionRemoveReference(t);
}

TEST(KelTransactionTest, ResponseAfterARetransmissionIsCountedButNotTimed) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Unreliable());
    TransactionFixture &f = *fixture;
    KelTransaction *t = f.NewRequest(1);
    KelTransactionSent(t);
    f.Advance(2 * kSec);  // first retransmission
    ASSERT_EQ(f.resends, 1);
    f.Advance(100 * kMs);
    KelResponse response;
    ASSERT_NE(KelResponseConstruct(&response, "<ok/>", 1, KelMallocAllocatorGet()), nullptr);
    EXPECT_TRUE(KelTransactionOnRcvdResponse(t, &response));  // acks are configured
    KelResponseDestruct(&response);
    ASSERT_EQ(f.results.size(), 1u);
    EXPECT_TRUE(f.results[0].gotResponse);
    KelTransactionStatistics s = f.Stats();
    EXPECT_EQ(s.responsesReceived, 1u);
    EXPECT_FALSE(s.hasResponseTime);
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_DONE);
    // The stale retransmission timer was ended with the transaction.
    f.Advance(40 * kSec);
    EXPECT_EQ(f.resends, 1);
    KelTransactionRemoveReference(t);
}

TEST(KelTransactionTest, FirstTryResponseFeedsTheEstimateAndSlowOnesWarn) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Reliable());
    TransactionFixture &f = *fixture;
    KelTransaction *t = f.NewRequest(1);
    KelTransactionSent(t);
    f.Advance(6 * kSec);
    EXPECT_FALSE(KelTransactionOnRcvdResponse(t, nullptr));  // reliable: no ack
    KelTransactionStatistics s = f.Stats();
    EXPECT_TRUE(s.hasResponseTime);
    EXPECT_EQ(s.avgResponseTime, 6 * kSec);
    EXPECT_EQ(f.Log().Count("Request 1: Response took 6000 ms. Requests sent/ok/failed = 1/1/0. Avg response time = "
                            "6000 ms. Deviation = 3000 ms."),
              1u);
    KelTransactionRemoveReference(t);
}

TEST(KelTransactionTest, ServerTransactionAnswersDuplicatesUntilAcknowledged) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Unreliable());
    TransactionFixture &f = *fixture;
    KelTransactionManager *m = f.Manager();
    KelTransaction *t = KelTransactionManagerGetTransaction(m, 5, false, true);
    ASSERT_TRUE(KelTransactionOnRcvdRequest(t));
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_APPRESPONSEWAIT);
    // A duplicate while the application thinks: dropped with a warning.
    KelTransaction *dup = KelTransactionManagerGetTransaction(m, 5, false, true);
    EXPECT_EQ(dup, t);
    EXPECT_FALSE(KelTransactionOnRcvdRequest(dup));
    KelTransactionRemoveReference(dup);
    EXPECT_EQ(f.Log().Find("Unexpected state 6 in KelTransactionOnRcvdRequest. ID=5.").size(), 1u);
    KelTransactionQueued(t);
    KelTransactionSent(t);
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_RESPONSESENT);
    // After the response: a duplicate makes it go out again.
    f.onResend = [](KelTransaction *x) {
        KelTransactionQueued(x);
        KelTransactionSent(x);
    };
    dup = KelTransactionManagerGetTransaction(m, 5, false, true);
    EXPECT_FALSE(KelTransactionOnRcvdRequest(dup));
    KelTransactionRemoveReference(dup);
    EXPECT_EQ(f.resends, 1);
    KelTransactionStatistics s = f.Stats();
    EXPECT_EQ(s.responsesSent, 1u);
    EXPECT_EQ(s.responseRetransmissions, 1u);
    KelTransactionOnRcvdResponseAck(t);
    EXPECT_EQ(KelTransactionManagerGetTransaction(m, 5, false, true), nullptr);
    KelTransactionRemoveReference(t);
}

TEST(KelTransactionTest, UnacknowledgedResponseEndsAtItsHistoryDeadline) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Unreliable());
    TransactionFixture &f = *fixture;
    KelTransaction *t = KelTransactionManagerGetTransaction(f.Manager(), 5, false, true);
    KelTransactionOnRcvdRequest(t);
    KelTransactionQueued(t);
    KelTransactionSent(t);
    f.Advance(30 * kSec);
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_DONE);
    EXPECT_EQ(f.Stats().responsesTimedOut, 1u);
    EXPECT_EQ(f.ownerRefs, 0);
    KelTransactionRemoveReference(t);
}

TEST(KelTransactionTest, ApplicationThatAnswersAfter29SecondsMeetsAnEndedTransaction) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Reliable());
    TransactionFixture &f = *fixture;
    KelTransactionManager *m = f.Manager();
    KelTransaction *t = KelTransactionManagerGetTransaction(m, 9, false, true);
    ASSERT_TRUE(KelTransactionOnRcvdRequest(t));
    f.Advance(29 * kSec - 1);
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_APPRESPONSEWAIT);
    f.Advance(1);
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_DONE);
    EXPECT_EQ(f.Log().Messages("ERROR"), (std::vector<std::string>{"Application did not respond to request 9"}));
    EXPECT_EQ(f.Stats().requestsNoAppResponse, 1u);
    // The late answer still goes out; its events only log state 12.
    KelTransactionQueued(t);
    KelTransactionSent(t);
    EXPECT_EQ(f.Log().Find("Unexpected state 12 in KelTransactionQueued. ID=9.").size(), 1u);
    EXPECT_EQ(f.Log().Find("Unexpected state 12 in KelTransactionSent. ID=9.").size(), 1u);
    // A duplicate of that request now starts a new transaction.
    KelTransaction *fresh = KelTransactionManagerGetTransaction(m, 9, false, true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, t);
    KelTransactionRemoveReference(fresh);
    KelTransactionRemoveReference(t);
}

TEST(KelTransactionTest, ReliableResponseEndsItsTransactionWhenSent) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Reliable());
    TransactionFixture &f = *fixture;
    KelTransaction *t = KelTransactionManagerGetTransaction(f.Manager(), 3, false, true);
    KelTransactionOnRcvdRequest(t);
    KelTransactionQueued(t);  // no history: no timer
    EXPECT_EQ(t->timer, nullptr);
    KelTransactionSent(t);
    EXPECT_EQ(KelTransactionGetState(t), KEL_TRANSACTIONSTATE_DONE);
    EXPECT_EQ(f.ownerRefs, 0);
    KelTransactionRemoveReference(t);
}

TEST(KelTransactionTest, ConnectionEventsAndIgnoredRequests) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Unreliable());
    TransactionFixture &f = *fixture;
    KelTransactionManager *m = f.Manager();
    // Waiting for a connection that never comes: fails at the request deadline.
    KelTransaction *a = f.NewRequest(1);
    KelTransactionWaitConnected(a);
    f.Advance(30 * kSec);
    EXPECT_EQ(f.Log().Count("Connect failed for request 1"), 1u);
    ASSERT_EQ(f.results.size(), 1u);
    // A failed connection fails a waiting request at once.
    KelTransaction *b = f.NewRequest(2);
    KelTransactionWaitConnected(b);
    KelTransactionOnConnectComplete(b, false);
    ASSERT_EQ(f.results.size(), 2u);
    EXPECT_FALSE(f.results[1].gotResponse);
    // A successful one resends.
    KelTransaction *c = f.NewRequest(3);
    KelTransactionWaitConnected(c);
    KelTransactionOnConnectComplete(c, true);
    EXPECT_EQ(KelTransactionGetState(c), KEL_TRANSACTIONSTATE_REQUESTSENT);
    // A response in state 10 that must wait keeps its history timer.
    KelTransaction *s = KelTransactionManagerGetTransaction(m, 4, false, true);
    KelTransactionOnRcvdRequest(s);
    KelTransactionQueued(s);
    KelTransactionSent(s);
    KelTimer *history = s->timer;
    f.onResend = [](KelTransaction *) {};
    KelTransaction *dup = KelTransactionManagerGetTransaction(m, 4, false, true);
    KelTransactionOnRcvdRequest(dup);
    KelTransactionRemoveReference(dup);
    EXPECT_EQ(KelTransactionGetState(s), KEL_TRANSACTIONSTATE_RESPONSERESEND);
    KelTransactionWaitConnected(s);
    EXPECT_EQ(KelTransactionGetState(s), KEL_TRANSACTIONSTATE_RESPONSEWAITCONNECT);
    EXPECT_EQ(s->timer, history);
    // Ignoring a request ends it and counts it.
    KelTransaction *i = KelTransactionManagerGetTransaction(m, 5, false, true);
    KelTransactionOnRcvdRequest(i);
    KelTransactionIgnore(i);
    EXPECT_EQ(KelTransactionGetState(i), KEL_TRANSACTIONSTATE_DONE);
    EXPECT_EQ(f.Stats().requestsIgnored, 1u);
    for (KelTransaction *t : {a, b, c, s, i}) {
        KelTransactionRemoveReference(t);
    }
}

// Requests created, sent and answered on several threads while the timer
// slot runs on its own thread, then a stop from yet another thread.
TEST(KelTransactionConcurrencyTest, SendAnswerAndStopFromManyThreads) {
    auto fixture = std::make_unique<TransactionFixture>(keltest::Unreliable(), false);
    TransactionFixture &f = *fixture;
    KelTransactionManager *m = f.Manager();
    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    keltest::Threads threads([&] { stop = true; });
    threads.Start([&] {
        while (!stop) {
            f.RunDue();
            std::this_thread::yield();
        }
    });
    constexpr int kWorkers = 4;
    constexpr int kPerWorker = 200;
    for (int w = 0; w < kWorkers; ++w) {
        threads.Start([&, w] {
            for (int i = 0; i < kPerWorker; ++i) {
                KelTransactionId id = static_cast<KelTransactionId>(w * kPerWorker + i + 1);
                KelTransaction *t = KelTransactionManagerGetTransaction(m, id, true, true);
                if (t == nullptr) {
                    continue;
                }
                KelTransactionSent(t);
                KelTransactionOnRcvdResponse(t, nullptr);
                KelTransactionRemoveReference(t);
                KelTransaction *s = KelTransactionManagerGetTransaction(m, id, false, true);
                if (s != nullptr) {
                    KelTransactionOnRcvdRequest(s);
                    KelTransactionQueued(s);
                    KelTransactionSent(s);
                    KelTransactionOnRcvdResponseAck(s);
                    KelTransactionRemoveReference(s);
                }
            }
            ++done;
        });
    }
    ASSERT_TRUE(keltest::WaitFor([&] { return done.load() == kWorkers; }, [&] { return done.load(); }));
    KelTransaction *pending = KelTransactionManagerGetTransaction(m, 100000, true, true);
    KelTransactionSent(pending);
    KelTransactionManagerStop(m);
    EXPECT_EQ(KelTransactionGetState(pending), KEL_TRANSACTIONSTATE_DONE);
    KelTransactionRemoveReference(pending);
    stop = true;
    threads.Join();
    KelTransactionStatistics s = f.Stats();
    EXPECT_EQ(s.responsesReceived, static_cast<KelUint32>(kWorkers * kPerWorker));
    EXPECT_EQ(s.responsesAcked, static_cast<KelUint32>(kWorkers * kPerWorker));
}

}  // namespace
