// Remote entities in tunnel mode on a timer manager driven by hand on the
// test clock: batching, flushing, acks, the peer's name for us, duplicates
// and late answers. The tunnel records every packet it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/ProtocolStack/KelProtocolStack.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace {

constexpr KelTime kMs = 1000000;
constexpr KelTime kSec = 1000 * kMs;

struct RecordingTunnel {
    KelPsTunnel base;
    KelRemoteEntity *remote;
    std::vector<std::string> packets;
    std::vector<KelVector_KelTransactionPtr *> held;
    bool refuse = false;
    bool failAtOnce = false;    // reports a failed delivery before the sender's thread moves on
    bool releaseAtOnce = false;  // and then lets the test's reference go, as another holder may
    bool endAtOnce = false;      // the packet's transactions end first, as the peer's answers would
};

RecordingTunnel *lastTunnel = nullptr;

KelBool TunnelSend(KelPsTunnel *tunnel, const char *bytes, KelSizeT length, KelVector_KelTransactionPtr *ts) {
    auto *t = reinterpret_cast<RecordingTunnel *>(tunnel);
    if (t->refuse) {
        return false;
    }
    t->packets.emplace_back(bytes, length);
    if (t->failAtOnce) {
        // On a thread of its own, as a tunnel hears of its peer, and done
        // before the sending thread (which holds the remote's mutex) goes on.
        // A report that cannot finish has met a remote freed under the send.
        std::promise<void> reported;
        std::future<void> done = reported.get_future();
        std::thread report([t, ts, &reported] {
            if (t->endAtOnce) {
                for (KelSizeT i = 0; i < KelVectorSize(ts); ++i) {
                    KelTransactionSendFailed(*KelVectorAt(ts, i));
                }
            }
            KelRemoteEntityTunnelSendAck(t->remote, false, ts);
            if (t->releaseAtOnce) {
                KelRemoteEntityRemoveReference(t->remote);
            }
            reported.set_value();
        });
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            fprintf(stderr, "The tunnel's failure report never finished: its remote was freed under the send\n");
            abort();
        }
        report.join();
        return true;
    }
    t->held.push_back(ts);
    return true;
}
void TunnelDestroy(KelPsTunnel *tunnel) {
    auto *t = reinterpret_cast<RecordingTunnel *>(tunnel);
    if (lastTunnel == t) {
        lastTunnel = nullptr;
    }
    delete t;
}
const KelPsTunnelPlugIn tunnelPlugIn = {TunnelSend, TunnelDestroy};

KelPsTunnel *CreateTunnel(KelRemoteEntity *remote, void *, KelAllocator *) {
    auto *t = new RecordingTunnel{};
    KelPsTunnelConstructBase(&t->base, &tunnelPlugIn);
    t->remote = remote;
    lastTunnel = t;
    return &t->base;
}

size_t Occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

class KelRemoteEntityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelProtocolStackInitialize());
        log = std::make_unique<keltest::LogCapture>("debug@KelProtocolStack");
        KelTimeSetTestClock_(true, 1000 * kSec);
        ASSERT_NE(KelTimerManagerConstruct(&timers, 16, 1, KelMallocAllocatorGet()), nullptr);
        ASSERT_NE(KelProtocolStackConstruct(&stack, &timers, this, KelMallocAllocatorGet()), nullptr);
        stackBuilt = true;
    }
    void TearDown() override {
        if (remote != nullptr) {
            AckAll();
            KelRemoteEntityRemoveReference(remote);
        }
        if (stackBuilt) {
            KelProtocolStackDestruct(&stack);
        }
        KelTimerManagerDestruct(&timers);
        KelTimeSetTestClock_(false, 0);
        log.reset();
        KelProtocolStackUninitialize();
    }

    void Start(const KelTransactionConfig &config, bool answer = false) {
        KelProtocolStackSetTunnelInfo(&stack, "kel:me", &config, CreateTunnel);
        if (answer) {
            KelProtocolStackRegisterRequestCallback(&stack, OnRequest);
        }
        ASSERT_TRUE(KelProtocolStackStart(&stack));
        remote = KelProtocolStackGetRemoteTunnel(&stack, "kel:peer", nullptr);
        ASSERT_NE(remote, nullptr);
        tunnel = lastTunnel;
        ASSERT_NE(tunnel, nullptr);
    }

    // Reports delivery of every packet the tunnel holds.
    void AckAll(bool success = true) {
        if (tunnel == nullptr) {
            return;
        }
        std::vector<KelVector_KelTransactionPtr *> held;
        held.swap(tunnel->held);
        for (auto *v : held) {
            KelRemoteEntityTunnelSendAck(remote, success, v);
        }
    }

    void Advance(KelTime delta) {
        KelTime target = KelTimeGetCurrentMonotonicTime() + delta;
        for (;;) {
            KelTime next = KelTimerManagerExecute(&timers, 0);
            KelTime now = KelTimeGetCurrentMonotonicTime();
            if (next == KEL_TIME_INFINITE || next > target) {
                KelTimeAdvanceTestClock_(target - now);
                KelTimerManagerExecute(&timers, 0);
                return;
            }
            if (next > now) {
                KelTimeAdvanceTestClock_(next - now);
            }
        }
    }

    KelTransaction *Send(const std::string &body) {
        KelRequest request;
        KelRequestConstruct(&request, body.c_str(), 0, KelMallocAllocatorGet());
        KelTransaction *t = KelRemoteEntitySendRequest(remote, &request, OnResult, this);
        KelRequestDestruct(&request);
        return t;
    }

    void Receive(const std::string &packet) {
        KelProtocolStackProcessPacketFromTunnel(&stack, packet.data(), packet.size(), nullptr);
    }

    static KelBool OnResult(KelTransaction *, const KelResponse *response, void *self) {
        static_cast<KelRemoteEntityTest *>(self)->results.push_back(response != nullptr ? KelResponseGetUnparsed(response)
                                                                                       : "(none)");
        return true;
    }
    static void OnRequest(KelProtocolStack *, KelRemoteEntity *, KelTransaction *t, const KelRequest *, void *self) {
        static_cast<KelRemoteEntityTest *>(self)->held.push_back(t);
    }
    void Answer(KelTransaction *t, const char *body) {
        KelResponse response;
        KelResponseConstruct(&response, body, 0, KelMallocAllocatorGet());
        KelRemoteEntitySendResponse(remote, &response, t);
        KelResponseDestruct(&response);
    }
    KelTransactionStatistics Stats() {
        KelTransactionStatistics s;
        KelRemoteEntityGetStatistics(remote, &s);
        return s;
    }

    std::unique_ptr<keltest::LogCapture> log;
    KelTimerManager timers{};
    KelProtocolStack stack{};
    bool stackBuilt = false;
    KelRemoteEntity *remote = nullptr;
    RecordingTunnel *tunnel = nullptr;
    std::vector<std::string> results;
    std::vector<KelTransaction *> held;
};

KelTransactionConfig Reliable() {
    KelTransactionConfig c;
    KelTransactionConfigConstructReliable(&c);
    return c;
}
KelTransactionConfig Unreliable() {
    KelTransactionConfig c;
    KelTransactionConfigConstructUnreliable(&c);
    return c;
}

TEST_F(KelRemoteEntityTest, TransactionsWaitTwentyMillisecondsForCompanions) {
    Start(Reliable());
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(Send("<r" + std::to_string(i) + "></r" + std::to_string(i) + ">"), nullptr);
        Advance(5 * kMs);
    }
    EXPECT_TRUE(tunnel->packets.empty());
    Advance(5 * kMs - 1);
    EXPECT_TRUE(tunnel->packets.empty());
    Advance(1);
    ASSERT_EQ(tunnel->packets.size(), 1u);
    const std::string &p = tunnel->packets[0];
    EXPECT_EQ(p.rfind("<packet srcUri=\"kel:me\" dstUri=\"kel:peer\" version=\"2\">", 0), 0u) << p;
    EXPECT_EQ(Occurrences(p, "<request "), 3u) << p;
    EXPECT_NE(p.find("<request transactionId=\"1\"><r0></r0></request>"), std::string::npos) << p;
    EXPECT_EQ(p.substr(p.size() - 9), "</packet>");
    EXPECT_EQ(Stats().requestsSent, 3u);
}

TEST_F(KelRemoteEntityTest, TheSixteenthTransactionSendsThePacketAtOnce) {
    Start(Reliable());
    for (int i = 0; i < 17; ++i) {
        ASSERT_NE(Send("<x></x>"), nullptr);
    }
    ASSERT_EQ(tunnel->packets.size(), 1u);
    EXPECT_EQ(Occurrences(tunnel->packets[0], "<request "), 16u);
    EXPECT_EQ(Stats().requestsSent, 16u);
    // The seventeenth starts a new packet with its own delay.
    Advance(20 * kMs);
    ASSERT_EQ(tunnel->packets.size(), 2u);
    EXPECT_EQ(Occurrences(tunnel->packets[1], "<request "), 1u);
    EXPECT_NE(tunnel->packets[1].find("transactionId=\"17\""), std::string::npos);
}

TEST_F(KelRemoteEntityTest, AnItemThatDoesNotFitFlushesThePacketFirst) {
    KelTransactionConfig c = Reliable();
    c.MaxPacketSize = 200;
    Start(c);
    ASSERT_NE(Send(std::string("<a>") + std::string(40, 'a') + "</a>"), nullptr);
    ASSERT_NE(Send(std::string("<b>") + std::string(40, 'b') + "</b>"), nullptr);
    // The first is reported sent before the second is queued.
    ASSERT_EQ(tunnel->packets.size(), 1u);
    EXPECT_NE(tunnel->packets[0].find("aaaa"), std::string::npos);
    EXPECT_EQ(tunnel->packets[0].find("bbbb"), std::string::npos);
    EXPECT_EQ(Stats().requestsSent, 1u);
    Advance(20 * kMs);
    ASSERT_EQ(tunnel->packets.size(), 2u);
    EXPECT_NE(tunnel->packets[1].find("bbbb"), std::string::npos);
    // An item too large even for an empty packet fails at once.
    EXPECT_EQ(Send(std::string(300, 'z')), nullptr);
    EXPECT_EQ(log->Count("Message exceeds maximum packet size"), 1u);
    EXPECT_EQ(Stats().requestSendFailures, 1u);
}

TEST_F(KelRemoteEntityTest, AcksRideTheNextPacket) {
    Start(Unreliable());
    ASSERT_NE(Send("<q></q>"), nullptr);
    Advance(20 * kMs);
    ASSERT_EQ(tunnel->packets.size(), 1u);
    AckAll();
    Advance(100 * kMs);
    Receive("<packet srcUri=\"kel:peer\" dstUri=\"kel:me\" version=\"2\"><response transactionId=\"1\"><ok></ok>"
            "</response></packet>");
    ASSERT_EQ(results, (std::vector<std::string>{"<ok></ok>"}));
    // Round-trip estimate from the first try.
    EXPECT_EQ(Stats().avgResponseTime, 100 * kMs);
    Advance(kSec);
    EXPECT_EQ(tunnel->packets.size(), 1u);  // an ack alone starts no packet
    ASSERT_NE(Send("<q2></q2>"), nullptr);
    Advance(20 * kMs);
    ASSERT_EQ(tunnel->packets.size(), 2u);
    EXPECT_NE(tunnel->packets[1].find("<ack>1</ack><request transactionId=\"2\">"), std::string::npos)
        << tunnel->packets[1];
}

TEST_F(KelRemoteEntityTest, ThePeersNameForUsIsUsedInLaterPacketsEscaped) {
    Start(Reliable());
    Receive("<packet srcUri=\"kel:peer\" dstUri=\"kel:me&quot; evil=&quot;1\" version=\"2\"></packet>");
    EXPECT_EQ(log->Count("kel:peer thinks my uri is kel:me\" evil=\"1"), 1u);
    ASSERT_NE(Send("<z></z>"), nullptr);
    Advance(20 * kMs);
    ASSERT_EQ(tunnel->packets.size(), 1u);
    EXPECT_EQ(tunnel->packets[0].rfind(
                  "<packet srcUri=\"kel:me&quot; evil=&quot;1\" dstUri=\"kel:peer\" version=\"2\"><request", 0),
              0u)
        << tunnel->packets[0];
    // The sent packet still parses with the peer's name as srcUri.
    KelPacket *p = KelPacketCreateFromXmlWithLength(tunnel->packets[0].data(), tunnel->packets[0].size(),
                                                    KelMallocAllocatorGet());
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(KelPacketGetSrcUriAttribute(p), "kel:me\" evil=\"1");
    EXPECT_EQ(KelPacketGetUnparsedAttrAttribute(p), nullptr);
    KelPacketDestroy(p);
}

TEST_F(KelRemoteEntityTest, BadPacketsAndOtherVersionsAreDropped) {
    Start(Reliable(), true);
    Receive("<packet srcUri=\"kel:peer\" dstUri=\"kel:me\" version=\"2\"><request transactionId=\"4\">");
    EXPECT_EQ(log->Count("Syntax Error"), 1u);
    Receive("<packet srcUri=\"kel:peer\" dstUri=\"kel:me\" version=\"3\"><request transactionId=\"4\"><a></a>"
            "</request></packet>");
    EXPECT_EQ(log->Count("Received packet with incompatible version 3 from kel:peer"), 1u);
    EXPECT_TRUE(held.empty());
    Receive("<packet srcUri=\"kel:peer\" dstUri=\"kel:me\" version=\"2\"><request transactionId=\"4\"><a></a>"
            "</request></packet>");
    ASSERT_EQ(held.size(), 1u);
    KelRemoteEntitySendResponse(remote, nullptr, held[0]);
    EXPECT_EQ(Stats().requestsIgnored, 1u);
}

TEST_F(KelRemoteEntityTest, DuplicateRequestResendsTheResponseUntilAcked) {
    Start(Unreliable(), true);
    const std::string request = "<packet srcUri=\"kel:peer\" dstUri=\"kel:me\" version=\"2\"><request "
                                "transactionId=\"9\"><a></a></request></packet>";
    Receive(request);
    ASSERT_EQ(held.size(), 1u);
    Answer(held[0], "<answer></answer>");
    Advance(20 * kMs);
    ASSERT_EQ(tunnel->packets.size(), 1u);
    // The tunnel's delivery report counts as the ack of a response, so keep
    // the vectors until the duplicate has been handled.
    Receive(request);
    Advance(20 * kMs);
    ASSERT_EQ(tunnel->packets.size(), 2u);
    EXPECT_NE(tunnel->packets[1].find("<response transactionId=\"9\"><answer></answer></response>"), std::string::npos);
    EXPECT_EQ(held.size(), 1u);  // the application saw it once
    Receive("<packet srcUri=\"kel:peer\" dstUri=\"kel:me\" version=\"2\"><ack>9</ack></packet>");
    EXPECT_EQ(Stats().responsesAcked, 1u);
    Receive(request);
    EXPECT_EQ(log->Count("Ignoring duplicate request 9 from kel:peer. Response already acked."), 1u);
    Advance(20 * kMs);
    EXPECT_EQ(tunnel->packets.size(), 2u);
}

TEST_F(KelRemoteEntityTest, LateAnswerAfterTwentyNineSecondsIsStillSent) {
    Start(Reliable(), true);
    Receive("<packet srcUri=\"kel:peer\" dstUri=\"kel:me\" version=\"2\"><request transactionId=\"3\"><a></a>"
            "</request></packet>");
    ASSERT_EQ(held.size(), 1u);
    Advance(29 * kSec);
    EXPECT_EQ(log->Count("Application did not respond to request 3"), 1u);
    Answer(held[0], "<late></late>");
    Advance(20 * kMs);
    ASSERT_EQ(tunnel->packets.size(), 1u);
    EXPECT_NE(tunnel->packets[0].find("<late></late>"), std::string::npos);
    EXPECT_EQ(log->Find("Unexpected state 12 in KelTransactionQueued. ID=3.").size(), 1u);
}

// A tunnel may report a failed delivery (its peer gone) on its own thread
// while the sending thread is still inside the send, and the remote's other
// holders may let go meanwhile: the send keeps the remote for itself until it
// is done with it (before, the count reached zero inside the send and the
// stack freed the remote under it).
TEST_F(KelRemoteEntityTest, ASendKeepsItsRemoteWhileTheTunnelReportsAFailure) {
    Start(Reliable());
    tunnel->failAtOnce = true;
    for (int i = 0; i < 15; ++i) {
        ASSERT_NE(Send("<q></q>"), nullptr);
    }
    tunnel->releaseAtOnce = true;
    KelRemoteEntity *r = remote;
    remote = nullptr;  // the tunnel gives the test's reference back
    KelRequest request;
    KelRequestConstruct(&request, "<q></q>", 0, KelMallocAllocatorGet());
    EXPECT_NE(KelRemoteEntitySendRequest(r, &request, OnResult, this), nullptr);  // the sixteenth sends at once
    KelRequestDestruct(&request);
    std::vector<std::string> counts;
    for (const auto &line : log->Find("Remote <kel:peer>: refs = ")) {
        counts.push_back(line.message);
    }
    // Its failed transactions still hold it: it never reached zero.
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), "Remote <kel:peer>: refs = 1. (-)");
    EXPECT_EQ(std::count_if(counts.begin(), counts.end(),
                            [](const std::string &c) { return c.find("refs = 0.") != std::string::npos; }),
              0);
}

// The same report when the packet's transactions have ended and the last
// other holder lets go (a member ended by its peer's answer on the
// signalling thread while the focus's thread still sends its Accept): the
// report came before the sender took the packet's hold, and releasing that
// hold took the sender's own reference, so the count reached zero under the
// send and the stack freed the remote the sender went on to use. The report
// now cancels the hold still to be taken; the remote goes once the send is
// done with it.
TEST_F(KelRemoteEntityTest, AReportBeforeTheSendersHoldLeavesTheRemoteToTheSend) {
    Start(Reliable());
    for (int i = 0; i < 15; ++i) {
        ASSERT_NE(Send("<q></q>"), nullptr);
    }
    tunnel->failAtOnce = tunnel->endAtOnce = tunnel->releaseAtOnce = true;
    KelRemoteEntity *r = remote;
    remote = nullptr;  // the tunnel gives the test's reference back
    KelRequest request;
    KelRequestConstruct(&request, "<q></q>", 0, KelMallocAllocatorGet());
    EXPECT_NE(KelRemoteEntitySendRequest(r, &request, OnResult, this), nullptr);  // the sixteenth sends at once
    KelRequestDestruct(&request);
    // The fifteen queued ones heard of their end; the sixteenth's sender
    // learnt it from the send.
    EXPECT_EQ(results, std::vector<std::string>(15, "(none)"));
    std::vector<std::string> counts;
    for (const auto &line : log->Find("Remote <kel:peer>: refs = ")) {
        counts.push_back(line.message);
    }
    // Zero once, by the send's own release, last.
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.back(), "Remote <kel:peer>: refs = 0. (-)");
    EXPECT_EQ(std::count_if(counts.begin(), counts.end(),
                            [](const std::string &c) { return c.find("refs = 0.") != std::string::npos; }),
              1);
}

TEST_F(KelRemoteEntityTest, RefusedPacketFailsItsTransactions) {
    Start(Reliable());
    tunnel->refuse = true;
    ASSERT_NE(Send("<f></f>"), nullptr);
    Advance(20 * kMs);
    EXPECT_EQ(log->Count("Send to kel:peer failed"), 1u);
    EXPECT_EQ(results, (std::vector<std::string>{"(none)"}));
    EXPECT_EQ(Stats().requestSendFailures, 1u);
}

TEST_F(KelRemoteEntityTest, StoppingSendsThePendingPacketFirst) {
    Start(Reliable());
    ASSERT_NE(Send("<s></s>"), nullptr);
    KelRemoteEntity *r = remote;
    remote = nullptr;
    KelRemoteEntityStop_(r);
    ASSERT_EQ(tunnel->packets.size(), 1u);
    EXPECT_EQ(results, (std::vector<std::string>{"(none)"}));  // ended by the stop
    std::vector<KelVector_KelTransactionPtr *> heldVectors;
    heldVectors.swap(tunnel->held);
    for (auto *v : heldVectors) {
        KelRemoteEntityTunnelSendAck(r, true, v);
    }
    KelRemoteEntityRemoveReference(r);
}

}  // namespace
