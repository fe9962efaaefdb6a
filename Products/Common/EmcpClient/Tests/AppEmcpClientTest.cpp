// The application's EMCP client on its "EMCP" thread against the fake
// conference manager on loopback (direct path): registration, the manager's
// commands as request events, the endpoint's state reports with their retry,
// application messages both ways, stop with Exit, and attempts that cannot
// start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Testing/Peers/KelTestFakeManager.h"
#include "Kel/Testing/Peers/KelTestSquid.h"
#include "Kel/Testing/Peers/KelTestStunnel.h"
#include "Kel/Testing/Peers/KelTestTalvoProxyServer.h"
#include "Kel/Testing/Peers/KelTestTinyproxy.h"
#include "Products/Common/EmcpClient/AppEmcpClient.h"
#include "Products/Common/KcapClient/AppKcapTransaction.h"
#include "Products/Common/KcapClient/KCAPChallengeResponse.h"
#include "Products/Common/WpadClient/AppWpad.h"

namespace {

using keltest::FakeManager;
using keltest::WaitFor;

// Owns a data buffer with a copy of the text. One byte more than the text is requested, so an
// empty text still asks for a buffer of one byte; the length is then set to the text's own size,
// without the spare byte.
struct Buf {
    explicit Buf(const std::string &t) {
        KelDataBufferConstruct(&b, t.size() + 1, KelMallocAllocatorGet());
        std::memcpy(KelDataBufferGetData(&b), t.data(), t.size());
        KelDataBufferSetLength(&b, t.size());
    }
    ~Buf() { KelDataBufferDestruct(&b); }
    KelDataBuffer b;
};

// Collects what the client reports. The callbacks may run on other threads than the test, so the
// lists are changed and read under the mutex while a client can still call.
struct Owner {
    std::mutex mutex;
    std::vector<KelUint32> events;
    // Read by the index found in the events list, so these two lists have to be cleared together.
    std::vector<void *> records;  // the request record of each event (null for others)
    std::vector<KelUint32> reasons;  // the reason of an error event (0 for others)
    std::vector<std::string> messages;
    bool acceptMessages = true;
    std::function<void(const std::string &)> forward;  // set before registering; called outside the lock
    // The three lists are extended under one lock, so a reader never sees an event whose record or
    // reason has not been stored yet.
    static void Event(KelUint32 event, const void *data, KelSizeT length, void *u) {
        auto *o = static_cast<Owner *>(u);
        void *record = nullptr;
        // For events from 10 up, the data holds the pointer to the request record, not the record
        // itself, so the pointer's bytes are copied out. Data of another length leaves the record
        // null.
        if (event >= 10 && length == sizeof(void *)) {
            std::memcpy(&record, data, sizeof record);
        }
        KelUint32 reason = 0;
        if (event == 1 && length == sizeof reason) {
            std::memcpy(&reason, data, sizeof reason);
        }
        std::lock_guard<std::mutex> lock(o->mutex);
        o->events.push_back(event);
        o->records.push_back(record);
        o->reasons.push_back(reason);
    }
    static KelBool Message(const KelUint8 *data, KelSizeT length, void *u) {
        auto *o = static_cast<Owner *>(u);
        const std::string text(reinterpret_cast<const char *>(data), length);
        // Called before the lock is taken and before the message is stored. The mutex is not
        // recursive, so a forward that led back into this object while the lock was held would
        // block for good.
        if (o->forward) {
            o->forward(text);
        }
        std::lock_guard<std::mutex> lock(o->mutex);
        o->messages.push_back(text);
        return o->acceptMessages;
    }
    size_t Count(KelUint32 event) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
    void *Record(KelUint32 event) {
        std::lock_guard<std::mutex> lock(mutex);
        // Searches from the newest event back, so after several events of one kind the latest
        // record is returned. The test before the decrement makes an empty list end at once and
        // lets index 0 still be visited: with three events, i takes 2, 1, 0.
        for (size_t i = events.size(); i-- > 0;) {
            if (events[i] == event) {
                return records[i];
            }
        }
        return nullptr;
    }
};

class AppEmcpClientTest : public ::testing::Test {
  protected:
    // A failed ASSERT leaves this method early, and gtest still calls TearDown. The two flags and
    // the null pointers record how far the set-up got, so TearDown undoes just that much.
    void SetUp() override {
        ASSERT_TRUE(AppEmcpClientInitialize());
        initialized = true;
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "AppEmcp test loop", KelThreadGetPriorityMax(),
                                              KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt = true;
        // The fake manager works with the loop's timer manager, so the loop must be built before
        // it and destructed after it.
        fake = std::make_unique<FakeManager>(KelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_TRUE(fake->Ok());
        ASSERT_TRUE(fake->Listen());
        AppEmcpClientTimes times = kAppEmcpClientTimes;
        times.endpointRetry = 20000000LL;  // 20 ms
        // The times are in nanoseconds, so this is 1 ms. The fields not set here keep the defaults
        // copied above.
        times.failedStart = 1000000LL;
        client = AppEmcpClientCreate("ep-1", Owner::Event, Owner::Message, &owner, &loop, KelMallocAllocatorGet(),
                                     &times);
        ASSERT_NE(client, nullptr);
    }
    // Takes things down in the reverse order of SetUp: the client uses the loop and talks to the
    // fake manager, and the fake manager uses the loop's timers.
    void TearDown() override {
        if (client != nullptr) {
            AppEmcpClientDestroy(client);
        }
        fake.reset();
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        if (initialized) {
            // The compatibility mode is set without naming a client, so it is put back to the
            // current one and a test cannot pass its mode on to the next.
            KelCsEmcpSetCompatibilityMode(kelCsEmcpModeCurrent);
            AppEmcpClientUninitialize();
        }
    }
    AppEmcpClientStartData_ Data() {
        // The start data holds a bare pointer into this member string. Another call to Data
        // assigns the string again, so a record from an earlier call should not be used after
        // that.
        address = fake->Address();
        AppEmcpClientStartData_ d{};
        d.managerAddress = address.c_str();
        d.managerId = "km";
        d.portalVersion = "3.0.1";
        d.connectionState = 1;
        return d;
    }
    // Started (on the direct path by default) and updating.
    void Register(const AppEmcpClientStartData_ *given = nullptr, KelUint32 path = 1) {
        const AppEmcpClientStartData_ d = given != nullptr ? *given : Data();
        ASSERT_TRUE(AppEmcpClientStart(client, &d));
        ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 1, 1)) << "Join";
        ASSERT_TRUE(WaitFor([&] { return AppEmcpClientGetConnectionPath(client) == path; }));
        // The participant id appears some time after the Join, so it is polled for before the
        // manager sends its first command. The string is constructed just on success, so the
        // failing branch has nothing to destruct.
        ASSERT_TRUE(WaitFor([&] {
            KelString s;
            if (AppEmcpClientGetParticipantId(client, &s) == nullptr) {
                return false;
            }
            KelStringDestruct(&s);
            return true;
        }));
        // The registered event is waited for after this command: the Join alone is not taken as a
        // finished registration.
        Command([](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpStartUpdatesCommandConstruct(o, n, id);
        });
        ASSERT_TRUE(WaitFor([&] { return owner.Count(kAppEmcpEventRegistered) == 1; }));
        EXPECT_TRUE(AppEmcpClientIsRegistered(client));
    }
    // Sends one command to "ep-1", the id the client was created with. The builder receives the
    // output string, the message number and the participant id; the number comes back to the
    // caller, who can match it with the client's response.
    KelUint Command(const std::function<KelString *(KelString *, KelUint, const KelString *)> &build) {
        return fake->SendTo("ep-1", build);
    }
    // Registered: the manager binds the user (BindUser with a challenge
    // inside an AppMsg command) and checks the answer that comes back inside
    // an AppEvent, on whatever path the client took.
    void BindsTheUser();

    KelSocketTimerLoop loop;
    bool loopBuilt = false;
    bool initialized = false;
    std::unique_ptr<FakeManager> fake;
    Owner owner;
    // A plain pointer owned by the fixture. Some tests destroy the client and create another one,
    // and TearDown destroys the one that is here last.
    AppEmcpClient_ *client = nullptr;
    std::string address;
};

// Holds a KelString for one scope, so that a test can pass the address of its string and still
// have it destructed when an ASSERT returns early.
struct Str {
    explicit Str(const char *t) { KelStringConstructCStr(&s, t, KelMallocAllocatorGet()); }
    ~Str() { KelStringDestruct(&s); }
    KelString s;
};

TEST_F(AppEmcpClientTest, CommandsBecomeRequestEvents) {
    ASSERT_NO_FATAL_FAILURE(Register());
    AppEmcpEndpoint_ *e = AppEmcpClientGetEndpoint(client);
    Str alice("alice"), conf("conf-1"), router("r-1"), raddr("10.0.0.1:9000"), name("Room");
    // True once the manager has a response with the number of the command. Commands of earlier
    // steps have responses too, so counting responses would not tell which one was answered.
    const auto answered = [&](KelUint number) {
        return WaitFor([&] {
            for (const auto &r : fake->Of(kelCsEmcpTypeResponse)) {
                if (r.messageId == number) {
                    return true;
                }
            }
            return false;
        });
    };
    // StartRing: an invite with its source and wait, answered at once.
    KelUint n = Command([&](KelString *o, KelUint id, const KelString *s) {
        return KelCsEmcpStartRingCommandConstruct(o, id, s, &alice.s, 30, nullptr);
    });
    ASSERT_TRUE(answered(n));
    // Read without a further wait: the test relies on the event having been delivered by the time
    // the manager holds the response.
    auto *invite = static_cast<AppEmcpEndpointInviteRequest_ *>(owner.Record(kAppEmcpEventInvite));
    ASSERT_NE(invite, nullptr);
    EXPECT_STREQ(KelStringGetCStr(AppEmcpEndpointGetInviteFrom(invite)), "alice");
    EXPECT_EQ(AppEmcpEndpointGetInviteAnswerWait(invite), 30u);
    // The getters are used before this, because closing ends the use of the request. Each kind of
    // request has its own close call, made on the endpoint it came from.
    EXPECT_TRUE(AppEmcpEndpointInviteClose(e, invite));
    // StopAlert reasons.
    const std::pair<KelCsEmcpParserStopAlertReasonType, KelUint32> reasons[] = {{3, 4}, {2, 1}, {0, 2}, {1, 3}};
    for (const auto &[wireReason, reason] : reasons) {
        const KelCsEmcpParserStopAlertReasonType wire = wireReason;  // a lambda may not capture a binding before clang 16
        // Rejects add up in the event list over the rounds, so each round waits for one more than
        // it found at its start.
        const size_t before = owner.Count(kAppEmcpEventReject);
        Command([&](KelString *o, KelUint id, const KelString *s) {
            return KelCsEmcpStopAlertCommandConstruct(o, id, s, wire);
        });
        ASSERT_TRUE(WaitFor([&] { return owner.Count(kAppEmcpEventReject) == before + 1; }));
        auto *reject = static_cast<AppEmcpEndpointRejectRequest_ *>(owner.Record(kAppEmcpEventReject));
        EXPECT_EQ(AppEmcpEndpointGetRejectReason(reject), reason) << wire;
        EXPECT_TRUE(AppEmcpEndpointRejectClose(e, reject));
    }
    // JoinConf, StartAlert, StopRing, LeaveConf.
    n = Command([&](KelString *o, KelUint id, const KelString *s) {
        return KelCsEmcpJoinConfCommandConstruct(o, id, s, &conf.s, &name.s, false, &router.s, &raddr.s, nullptr,
                                                 nullptr);
    });
    ASSERT_TRUE(answered(n));
    auto *join = static_cast<AppEmcpEndpointJoinRequest_ *>(owner.Record(kAppEmcpEventJoin));
    ASSERT_NE(join, nullptr);
    EXPECT_STREQ(KelStringGetCStr(AppEmcpEndpointGetJoinConferenceId(join)), "conf-1");
    EXPECT_STREQ(KelStringGetCStr(AppEmcpEndpointGetJoinRouterAddress(join)), "10.0.0.1:9000");
    EXPECT_STREQ(KelStringGetCStr(AppEmcpEndpointGetJoinRouterId(join)), "r-1");
    EXPECT_TRUE(AppEmcpEndpointJoinClose(e, join));
    n = Command([&](KelString *o, KelUint id, const KelString *s) {
        return KelCsEmcpStartAlertCommandConstruct(o, id, s, &alice.s, nullptr);
    });
    ASSERT_TRUE(answered(n));
    auto *calling = static_cast<AppEmcpEndpointCallingRequest_ *>(owner.Record(kAppEmcpEventCalling));
    ASSERT_NE(calling, nullptr);
    EXPECT_STREQ(KelStringGetCStr(AppEmcpEndpointGetCallingToUser(calling)), "alice");
    EXPECT_TRUE(AppEmcpEndpointCallingClose(e, calling));
    // The two commands go out one after the other without a wait between them. StopRing is
    // expected as a cancel event and LeaveConf as a leave event.
    Command([](KelString *o, KelUint id, const KelString *s) { return KelCsEmcpStopRingCommandConstruct(o, id, s); });
    Command([](KelString *o, KelUint id, const KelString *s) { return KelCsEmcpLeaveConfCommandConstruct(o, id, s); });
    ASSERT_TRUE(WaitFor([&] { return owner.Count(kAppEmcpEventCancel) == 1 && owner.Count(kAppEmcpEventLeave) == 1; }));
    EXPECT_TRUE(AppEmcpEndpointCancelClose(e, static_cast<AppEmcpEndpointCancelRequest_ *>(
                                                  owner.Record(kAppEmcpEventCancel))));
    EXPECT_TRUE(AppEmcpEndpointLeaveClose(e, static_cast<AppEmcpEndpointLeaveRequest_ *>(
                                                 owner.Record(kAppEmcpEventLeave))));
    // Closing a null request is refused with false.
    EXPECT_FALSE(AppEmcpEndpointLeaveClose(e, nullptr));
}

// A reported answer goes out as EndpointChanged; one the manager refuses is
// sent again after the retry time; an AppMsg reaches the message callback
// and an outgoing message leaves as AppEvent.
TEST_F(AppEmcpClientTest, StateReportsAndApplicationMessages) {
    ASSERT_NO_FATAL_FAILURE(Register());
    AppEmcpEndpoint_ *e = AppEmcpClientGetEndpoint(client);
    // Set before the report, since an accepted first report would leave nothing to send again.
    // Number 4 is the EndpointChanged notification.
    fake->SetAnswer(4, FakeManager::Answer::Error);
    ASSERT_TRUE(AppEmcpEndpointReportAnswer(e, kAppEmcpRingAccepted));
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 2, 4)) << "sent, refused, sent again";
    // Until this takes effect the manager refuses further retries, so more than two reports may
    // have arrived by now. The checks below therefore do not rely on an exact count.
    fake->SetAnswer(4, FakeManager::Answer::Ack);
    const auto changed = fake->Of(kelCsEmcpTypeNotification, 4);
    EXPECT_NE(changed[0].text.find("Accepted"), std::string::npos) << changed[0].text;
    // The next step counts from the number of reports seen so far. Waiting until no update is
    // running or pending keeps a late retry from being taken for the new report.
    ASSERT_TRUE(WaitFor([&] { return e->updateInProgress.load() == 0 && e->updatePending.load() == 0; }));
    const size_t sent = fake->Of(kelCsEmcpTypeNotification, 4).size();
    // A join recorded now goes out with the next report.
    Str conf("conf-2"), router("r-2");
    // Nothing is waited for after this call. The report that follows it is the one the test looks
    // for, with "Canceled" in its text.
    ASSERT_TRUE(AppEmcpEndpointReportJoin(e, &conf.s, &router.s));
    ASSERT_TRUE(AppEmcpEndpointReportCancelCall(e));
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, sent + 1, 4));
    EXPECT_NE(fake->Of(kelCsEmcpTypeNotification, 4).back().text.find("Canceled"), std::string::npos);
    // Application messages both ways.
    Buf msg("kcap-request");
    const KelUint n = Command([&](KelString *o, KelUint id, const KelString *s) {
        return KelCsEmcpAppMsgCommandConstruct(o, id, s, &msg.b);
    });
    ASSERT_TRUE(WaitFor([&] { return fake->Of(kelCsEmcpTypeResponse, 10).size() == 1; }));
    EXPECT_EQ(fake->Of(kelCsEmcpTypeResponse, 10)[0].messageId, n);
    {
        // The lock is limited to this block, so that later callbacks can store their events and
        // messages while the test waits again.
        std::lock_guard<std::mutex> lock(owner.mutex);
        ASSERT_EQ(owner.messages.size(), 1u);
        EXPECT_EQ(owner.messages[0], "kcap-request");
    }
    const std::string out = "kcap-indication";
    ASSERT_TRUE(AppEmcpEndpointSendMessage(e, reinterpret_cast<const KelUint8 *>(out.data()), out.size()));
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 1, 5));
    KelCsEmcpMessage m;
    const std::string text = fake->Of(kelCsEmcpTypeNotification, 5)[0].text;
    // The payload is obtained from the parsed message, so it is compared before that message is
    // destructed.
    ASSERT_NE(KelCsEmcpMessageConstruct(&m, text.data(), text.size()), nullptr);
    const KelDataBuffer *got = nullptr;
    ASSERT_TRUE(KelCsEmcpMessageGetNotificationAppEvent(&m, &got));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(KelDataBufferGetDataConst(got)), KelDataBufferGetLength(got)),
              out);
    KelCsEmcpMessageDestruct(&m);
}

// Registration through the proxy server (path 2): the proxy relays the
// manager connection, the commands come back through it.
TEST_F(AppEmcpClientTest, RegistersThroughTheProxyServer) {
    keltest::TestTalvoProxyServer proxy;
    // Kept in a named string because the start data holds a pointer to its characters.
    const std::string port = std::to_string(proxy.Port());
    AppEmcpClientStartData_ d = Data();
    // Step 2 with proxy type 1 and no web proxy gives path 2, the number passed to Register below.
    d.connectionState = 2;
    d.proxyType = 1;
    d.proxyAddress = "127.0.0.1";
    d.proxyPort = port.c_str();
    ASSERT_NO_FATAL_FAILURE(Register(&d, 2));
    BindsTheUser();
    ASSERT_TRUE(AppEmcpClientStop(client));
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 1, 2)) << "Exit through the proxy";
    // The proxy server is a local of this test and is gone before TearDown destroys the client, so
    // the test waits here until the connection has ended.
    ASSERT_TRUE(WaitFor([&] { return AppEmcpClientGetConnectionPath(client) == 0; }));
}

// Registration through a web proxy with Basic authentication (squid, then
// tinyproxy), the configured proxy that discovery hands back for the
// manager (path 3).
TEST_F(AppEmcpClientTest, RegistersThroughAWebProxy) {
    for (const char *proxyName : {"squid", "tinyproxy"}) {
        SCOPED_TRACE(proxyName);
        keltest::TestSquid squid;
        keltest::TestTinyproxy tinyproxy;
        std::string why;
        const bool isSquid = std::string(proxyName) == "squid";
        const bool started = isSquid ? squid.Start({.basic = true}, &why) : tinyproxy.Start("ann", "s3cret", &why);
        if (!started) {
            std::printf("skipped %s: %s\n", proxyName, why.c_str());
            // A proxy that cannot be started skips its own round, while the other one still runs.
            // GTEST_SKIP would end the whole test.
            continue;
        }
        AppWpadInit();
        AppWpadData_ forServer{};
        // With the configured method, discovery answers with the web proxy set in the start data.
        // No proxy kind is set, so step 1 gives path 3, the web proxy alone.
        forServer.methodBits = kAppWpadMethodConfigured;
        std::snprintf(forServer.destinationUrl, sizeof forServer.destinationUrl, "%s", "https://km.test/");
        const std::string port = std::to_string(isSquid ? squid.Port() : tinyproxy.Port());
        AppEmcpClientStartData_ d = Data();
        d.webProxyAddress = "127.0.0.1";
        d.webProxyPort = port.c_str();
        d.webProxyUser = "ann";
        d.webProxyPassword = "s3cret";
        d.wpadForServer = &forServer;
        // Both rounds use the same client and fake manager, so Joins and registered events add up.
        // The waits below count from these values, which is why Register, with its fixed counts of
        // one, is not used here.
        const size_t joins = fake->Of(kelCsEmcpTypeNotification, 1).size();
        const size_t registered = owner.Count(kAppEmcpEventRegistered);
        ASSERT_TRUE(AppEmcpClientStart(client, &d));
        ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, joins + 1, 1)) << "Join";
        ASSERT_TRUE(WaitFor([&] { return AppEmcpClientGetConnectionPath(client) == 3; }));
        ASSERT_TRUE(WaitFor([&] {
            KelString pid;
            if (AppEmcpClientGetParticipantId(client, &pid) == nullptr) {
                return false;
            }
            KelStringDestruct(&pid);
            return true;
        }));
        Command([](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpStartUpdatesCommandConstruct(o, n, id);
        });
        ASSERT_TRUE(WaitFor([&] { return owner.Count(kAppEmcpEventRegistered) == registered + 1; }));
        BindsTheUser();
        ASSERT_TRUE(AppEmcpClientStop(client));
        ASSERT_TRUE(WaitFor([&] { return AppEmcpClientGetConnectionPath(client) == 0; }));
        // The proxies and the discovery module end with this round. The client must have finished
        // with the path and be idle before they go and before the next start.
        ASSERT_TRUE(WaitFor([&] { return AppEmcpClientIsIdle(client); }));
        AppWpadUninit();
    }
}

// TLS to the manager with the run's CA: the right host registers (its
// certificate checked, no warning); a wrong host or an unknown CA fails the
// attempt (event 5) and no Join reaches the manager; with verifyCert off
// both register, with the WARNING.
TEST_F(AppEmcpClientTest, RegistersOverTlsOnlyWithTheRightCertificate) {
    keltest::TestCertificates certs;
    std::string why;
    if (!certs.Make(&why)) {
        GTEST_SKIP() << why;
    }
    // Captures from the warning level up for this module, which is where the skipped certificate
    // check is expected to be logged.
    keltest::LogCapture log("warning@KelCsEmcp");
    struct Case {
        const char *name;
        const char *certificate;
        bool verify;
        bool registers;
    } const cases[] = {
        {"right host", "localhost", true, true},
        {"wrong host", "wrong", true, false},
        {"unknown CA", "selfsigned", true, false},
        {"wrong host, check off", "wrong", false, true},
        {"unknown CA, check off", "selfsigned", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The client goes first because the fake manager it talks to is replaced next. With no
        // client left there are no callbacks, so the lists are cleared without the lock.
        AppEmcpClientDestroy(client);
        owner.events.clear();
        owner.records.clear();
        fake = std::make_unique<FakeManager>(KelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_TRUE(fake->Ok());
        // This manager listens with a certificate and key, unlike the plain one from SetUp, so
        // each case needs a manager of its own.
        ASSERT_TRUE(fake->Listen(certs.Cert(c.certificate), certs.Key()));
        AppEmcpClientTimes times = kAppEmcpClientTimes;
        times.failedStart = 1000000LL;
        client = AppEmcpClientCreate("ep-1", Owner::Event, Owner::Message, &owner, &loop, KelMallocAllocatorGet(),
                                     &times);
        ASSERT_NE(client, nullptr);
        // Lets the count of warnings below belong to this case alone.
        log.Clear();
        AppEmcpClientStartData_ d = Data();
        const std::string ca = certs.Ca();
        d.caCertFile = ca.c_str();
        d.verifyCert = c.verify ? 1 : 0;
        if (c.registers) {
            ASSERT_NO_FATAL_FAILURE(Register(&d));
            // The warning is expected once when the check is off and not at all when it is on.
            EXPECT_EQ(log.Find("EmcpClient ep-1: VerifyKm skipped").size(), c.verify ? 0u : 1u);
            BindsTheUser();
        } else {
            ASSERT_TRUE(AppEmcpClientStart(client, &d));
            // Waits for at least one failure, since the event may have come again by the time it
            // is counted. The two checks after it then say that nothing got through before the
            // failure.
            ASSERT_TRUE(WaitFor([&] { return owner.Count(kAppEmcpEventConnectionFailed) >= 1; }));
            EXPECT_EQ(owner.Count(kAppEmcpEventRegistered), 0u);
            EXPECT_TRUE(fake->Of(kelCsEmcpTypeNotification, 1).empty()) << "no Join reached the manager";
        }
        ASSERT_TRUE(AppEmcpClientStop(client));
    }
}

// Registration through a reverse proxy (path 2): stunnel terminates TLS in
// front of a tinyproxy that opens the tunnel to the manager, so the
// manager's own TLS runs inside the proxy's. The reverse proxy's address
// carries a scheme (any case) that is stripped, and its certificate is
// checked against the run's CA and that host like the manager's: a wrong
// host or unknown CA fails the attempt (event 5) before any Join; with
// verifyCert off it registers.
TEST_F(AppEmcpClientTest, RegistersThroughAReverseProxy) {
    keltest::TestCertificates certs;
    keltest::TestTinyproxy tunnel;
    std::string why;
    // The tunnel is not tried when the certificates cannot be made, so the reason printed by the
    // skip comes from the step that failed.
    if (!certs.Make(&why) || !tunnel.Start("", "", &why)) {
        GTEST_SKIP() << why;
    }
    struct Case {
        const char *name;
        const char *frontCertificate;
        bool verify;
        bool registers;
    } const cases[] = {
        {"right host", "localhost", true, true},
        {"wrong host", "wrong", true, false},
        {"unknown CA", "selfsigned", true, false},
        {"wrong host, check off", "wrong", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new TLS front for each case, since the certificate under test is the one it presents.
        // It ends with the round, which is why the round waits for path 0 last.
        keltest::TestStunnel front;
        if (!front.Start(certs.Cert(c.frontCertificate), certs.Key(), tunnel.Port(), &why)) {
            GTEST_SKIP() << why;
        }
        AppEmcpClientDestroy(client);
        owner.events.clear();
        owner.records.clear();
        fake = std::make_unique<FakeManager>(KelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_TRUE(fake->Ok());
        // The manager itself has the right certificate in each case, so the front's certificate is
        // what decides between registering and failing.
        ASSERT_TRUE(fake->Listen(certs.Cert("localhost"), certs.Key()));
        AppEmcpClientTimes times = kAppEmcpClientTimes;
        times.failedStart = 1000000LL;
        if (!c.registers) {
            // A connection the reverse proxy's check refused is retried on
            // the tick; its failure is reported once joining has lasted the
            // limit. (A registering case keeps the defaults: a slow machine
            // must not hit the limit.)
            times.endpoint.tick = 100000000LL;       // 100 ms
            // With a tick of 100 ms this leaves room for about five ticks before the failure is
            // reported.
            times.endpoint.joinLimit = 500000000LL;  // 500 ms
        }
        client = AppEmcpClientCreate("ep-1", Owner::Event, Owner::Message, &owner, &loop, KelMallocAllocatorGet(),
                                     &times);
        ASSERT_NE(client, nullptr);
        const std::string ca = certs.Ca();
        const std::string port = std::to_string(front.Port());
        AppEmcpClientStartData_ d = Data();
        d.caCertFile = ca.c_str();
        d.verifyCert = c.verify ? 1 : 0;
        d.connectionState = 2;
        // Type 2 selects the reverse proxy; together with step 2 and no web proxy this gives path
        // 2.
        d.proxyType = 2;
        d.reverseProxyAddress = "HTTPS://127.0.0.1";
        d.reverseProxyPort = port.c_str();
        d.reverseProxyUseTls = 1;
        if (c.registers) {
            ASSERT_NO_FATAL_FAILURE(Register(&d, 2));
            BindsTheUser();
            ASSERT_TRUE(AppEmcpClientStop(client));
            ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 1, 2)) << "Exit through the reverse proxy";
        } else {
            ASSERT_TRUE(AppEmcpClientStart(client, &d));
            // Reached through the joining limit set above, so this wait takes roughly half a
            // second.
            ASSERT_TRUE(WaitFor([&] { return owner.Count(kAppEmcpEventConnectionFailed) >= 1; }));
            EXPECT_EQ(owner.Count(kAppEmcpEventRegistered), 0u);
            EXPECT_TRUE(fake->Of(kelCsEmcpTypeNotification, 1).empty()) << "no Join reached the manager";
            ASSERT_TRUE(AppEmcpClientStop(client));
        }
        ASSERT_TRUE(WaitFor([&] { return AppEmcpClientGetConnectionPath(client) == 0; }));
    }
}

TEST_F(AppEmcpClientTest, StopSendsExitAndUnregisters) {
    ASSERT_NO_FATAL_FAILURE(Register());
    ASSERT_TRUE(AppEmcpClientStop(client));
    ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, 1, 2)) << "Exit";
    ASSERT_TRUE(WaitFor([&] { return AppEmcpClientGetConnectionPath(client) == 0; }));
    // Checked without a wait, as is the event below: by the time the path reads 0, the client must
    // be idle and have reported that it unregistered.
    EXPECT_TRUE(AppEmcpClientIsIdle(client));
    EXPECT_EQ(owner.Count(kAppEmcpEventUnregistered), 1u);
}

// The endpoint client's statuses to client events and state, while it joins
// and otherwise, each from a registered client; a status from an endpoint
// client that is not the current one changes nothing.
TEST_F(AppEmcpClientTest, EndpointStatusesToClientEvents) {
    ASSERT_NO_FATAL_FAILURE(Register());
    // Taken from inside the client so that the test can call the endpoint client's status callback
    // directly, without having to provoke each status over the network.
    KelCsEpClient *ep = client->epClient.load();
    ASSERT_NE(ep, nullptr);
    enum Ends { kRegistered, kRegistering, kIdle };
    struct Case {
        KelUint status;
        bool joining;
        std::vector<KelUint32> events;
        // Lines up with the events by index; it is 0 for events other than the error event 1.
        std::vector<KelUint32> reasons;
        // The client state after the status. For example, status 3 from a running client gives
        // events 4 and 3 and leaves it registering again, while the same status during joining
        // gives event 5 and the state stays registered. Status 10 differs: from a running client
        // it gives 9 and 3 and ends idle.
        Ends ends;
    } const cases[] = {
        {0, false, {}, {}, kRegistered},
        {1, true, {5}, {0}, kRegistered},
        {1, false, {6, 3}, {0, 0}, kRegistering},
        {2, true, {5}, {0}, kRegistered},
        {2, false, {6, 3}, {0, 0}, kRegistering},
        {3, true, {5}, {0}, kRegistered},
        {3, false, {4, 3}, {0, 0}, kRegistering},
        {4, false, {}, {}, kRegistered},
        {6, true, {1}, {2}, kRegistered},
        {6, false, {1}, {2}, kRegistered},
        {8, false, {3}, {0}, kIdle},
        {9, true, {3}, {0}, kIdle},
        {10, true, {5}, {0}, kRegistered},
        {10, false, {9, 3}, {0, 0}, kIdle},
        {12, false, {1}, {1}, kRegistered},
        {5, false, {9}, {0}, kRegistered},
        {7, true, {9}, {0}, kRegistered},
        {11, false, {9}, {0}, kRegistered},
        {13, false, {9}, {0}, kRegistered},
        {14, false, {9}, {0}, kRegistered},
        {15, false, {9}, {0}, kRegistered},
        {16, false, {1}, {1}, kRegistered},
    };
    // The sender is a parameter while the user data stays that of the current endpoint client.
    // This lets the last step pass a sender that does not match.
    const auto report = [&](KelCsEpClient *from, KelUint status, bool joining) {
        ep->callbacks.statusChanged(from, ep->userData, static_cast<KelCsEpClientStatus>(status),
                                    joining ? KELCSEPCLIENT_State_Joining : KELCSEPCLIENT_State_Running);
    };
    // The lock is needed here because the client is alive and its own threads may still report.
    const auto clear = [&] {
        std::lock_guard<std::mutex> lock(owner.mutex);
        owner.events.clear();
        owner.records.clear();
        owner.reasons.clear();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "status " << c.status << (c.joining ? " joining" : ""));
        // The case before may have ended idle or registering, so status 0 brings the client back
        // to registered. The lists are cleared after that, so an event caused by this step is not
        // counted for the case.
        report(ep, 0, false);
        ASSERT_TRUE(AppEmcpClientIsRegistered(client));
        clear();
        report(ep, c.status, c.joining);
        {
            // Released before the state is queried, so the test does not hold the owner's lock
            // while it calls into the client.
            std::lock_guard<std::mutex> lock(owner.mutex);
            EXPECT_EQ(owner.events, c.events);
            EXPECT_EQ(owner.reasons, c.reasons);
        }
        EXPECT_EQ(AppEmcpClientIsRegistered(client), c.ends == kRegistered);
        EXPECT_EQ(AppEmcpClientIsRegistering(client), c.ends == kRegistering);
        EXPECT_EQ(AppEmcpClientIsIdle(client), c.ends == kIdle);
    }
    report(ep, 0, false);
    clear();
    KelCsEpClient other{};
    // From the current endpoint client this status would give events 9 and 3 and an idle client,
    // so any effect of the foreign sender would show in both checks.
    report(&other, 10, false);
    std::lock_guard<std::mutex> lock(owner.mutex);
    EXPECT_TRUE(owner.events.empty());
    EXPECT_TRUE(AppEmcpClientIsRegistered(client));
}

// A bad step is no attempt and no event; an attempt whose address cannot be
// set (no manager id for a current manager) is reported as failed.
TEST_F(AppEmcpClientTest, AttemptsThatCannotStart) {
    AppEmcpClientStartData_ d = Data();
    d.connectionState = 4;
    // Start returns true even for a bad step: the result says that the request was taken, not that
    // an attempt began.
    ASSERT_TRUE(AppEmcpClientStart(client, &d));
    d.connectionState = 1;
    d.managerId = nullptr;
    ASSERT_TRUE(AppEmcpClientStart(client, &d));
    // One failure is expected from two starts, and it belongs to the second, whose manager id is
    // missing.
    ASSERT_TRUE(WaitFor([&] { return owner.Count(kAppEmcpEventConnectionFailed) == 1; }));
    EXPECT_TRUE(AppEmcpClientIsIdle(client));
    EXPECT_EQ(AppEmcpClientGetConnectionPath(client), 0u);
    // Nothing at all has reached the manager, so the second attempt failed before it could send.
    EXPECT_EQ(fake->Count(), 0u);
    std::lock_guard<std::mutex> lock(owner.mutex);
    // The complete list is compared, which also shows that the bad step left no event of its own.
    EXPECT_EQ(owner.events, (std::vector<KelUint32>{kAppEmcpEventConnectionFailed}));
}

}  // namespace

namespace {

// The manager's side of a bind: the answer it expects for the user's stored
// password, computed with the same code the endpoint answers with.
std::string ManagerExpects(const std::string &challenge, const std::string &password) {
    // A request without a challenge is answered over the default challenge. The same choice is
    // made in BindingApp::Event, and both sides must agree on it for the answers to match.
    Str c(challenge.empty() ? kKcapDefaultChallenge : challenge.c_str()), k(password.c_str());
    KelString answer;
    KelStringConstructDefault(&answer, KelMallocAllocatorGet());
    EXPECT_TRUE(BuildKcapChallengeResponse(&c.s, &answer, &k.s));
    std::string text(KelStringGetCStr(&answer), answer.length);
    KelStringDestruct(&answer);
    return text;
}

// The application's side: the KCAP client of the "EMCP" channel, answering
// BindUser with the password it was given.
struct BindingApp {
    std::string password;
    AppEmcpEndpoint_ *endpoint = nullptr;
    // Each transaction is either answered or closed here. Requests other than BindUser are closed
    // without an answer.
    static void Event(AppKcapEventType_ type, AppKcapTransaction_ *t, void *u) {
        auto *app = static_cast<BindingApp *>(u);
        if (type != APPKCAP_EVENT_REQUEST_BINDUSER) {
            AppKcapTransactionClose(t);
            return;
        }
        const KelString *given = AppKcapBindUserTransactionGetChallenge(t);
        Str fallback(kKcapDefaultChallenge), key(app->password.c_str());
        KelString answer;
        KelStringConstructDefault(&answer, KelMallocAllocatorGet());
        // A challenge that is null and one that is empty are treated alike: both fall back to the
        // default.
        const bool built = BuildKcapChallengeResponse(given != nullptr && given->length > 0 ? given : &fallback.s,
                                                      &answer, &key.s);
        // The transaction is closed just when no response was made, because the answer could not
        // be built or the respond call failed. After a successful response it is left alone.
        if (!built || !AppKcapBindUserTransactionRespond(t, APPKCAP_RESPONSE_OK, nullptr, KelStringGetCStr(&answer))) {
            AppKcapTransactionClose(t);
        }
        KelStringDestruct(&answer);
    }
    // Passes the KCAP text to the endpoint, which sends it to the manager as an AppEvent. The
    // endpoint pointer must be set before the first request arrives.
    static KelBool Send(const char *text, KelSizeT length, void *u, AppKcapTransaction_ *) {
        auto *app = static_cast<BindingApp *>(u);
        return AppEmcpEndpointSendMessage(app->endpoint, reinterpret_cast<const KelUint8 *>(text), length);
    }
};

// The KCAP record of an answer the manager received inside an AppEvent.
struct ManagerReads {
    explicit ManagerReads(const std::string &emcp) {
        KelCsEmcpMessage m;
        if (KelCsEmcpMessageConstruct(&m, emcp.data(), emcp.size()) == nullptr) {
            return;
        }
        const KelDataBuffer *data = nullptr;
        if (KelCsEmcpMessageGetNotificationAppEvent(&m, &data)) {
            // The KCAP message is created before the EMCP message is destructed, because the data
            // it is read from was obtained from that message.
            kcap = KCAP20MessageCreateFromXmlWithLength(reinterpret_cast<const char *>(KelDataBufferGetDataConst(data)),
                                                        KelDataBufferGetLength(data), KelMallocAllocatorGet());
        }
        KelCsEmcpMessageDestruct(&m);
    }
    ~ManagerReads() { KCAP20MessageDestroy(kcap); }
    // Not copyable, as two copies would destroy the same KCAP message.
    ManagerReads(const ManagerReads &) = delete;
    ManagerReads &operator=(const ManagerReads &) = delete;
    KCAP20Message *kcap = nullptr;
};

void AppEmcpClientTest::BindsTheUser() {
    ASSERT_TRUE(AppKcapClientInitialize());
    BindingApp app;
    app.password = "s3cret-pass";
    AppKcapClient_ *kcap = AppKcapClientCreate("EMCP", BindingApp::Event, BindingApp::Send, &app,
                                               KelSocketTimerLoopGetTimerManager(&loop), KelMallocAllocatorGet());
    // EXPECT instead of ASSERT, here and below, so that a failure still reaches the clean-up at
    // the end. The KCAP client holds a pointer to the local app and must not outlive it.
    EXPECT_NE(kcap, nullptr);
    if (kcap != nullptr && AppKcapClientStart(kcap)) {
        // Set before the request is sent, since the message callback reads it without the lock. It
        // hands the manager's messages to the KCAP client, whose answers come back through
        // BindingApp::Send.
        owner.forward = [&](const std::string &m) { AppKcapClientReceivedMessage(kcap, m.data(), m.size()); };
        app.endpoint = AppEmcpClientGetEndpoint(client);
        // The same manager may already hold AppEvents, so the answer is the one that comes after
        // this count.
        const size_t before = fake->Of(kelCsEmcpTypeNotification, 5).size();
        const std::string challenge = "path-7c1e";
        Buf msg(std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace +
                "\"><Request><RequestID>500</RequestID><BindUser><Username>ann</Username><Challenge>" + challenge +
                "</Challenge></BindUser></Request></KCAP20:Root>");
        EXPECT_NE(Command([&](KelString *o, KelUint id, const KelString *sender) {
                      return KelCsEmcpAppMsgCommandConstruct(o, id, sender, &msg.b);
                  }),
                  0u);
        if (fake->WaitCount(kelCsEmcpTypeNotification, before + 1, 5)) {
            ManagerReads got(fake->Of(kelCsEmcpTypeNotification, 5).back().text);
            // Each step yields null when the one before it did, so an answer of another kind ends
            // in the EXPECT below instead of a null access.
            const KCAP20ResponseMessage *response = got.kcap ? KCAP20MessageGetResponse(got.kcap) : nullptr;
            const KCAP20BindUserResponse *bind =
                response ? KCAP20ResponseSelectionGetBindUser(KCAP20ResponseMessageGetResponseSelection(response))
                         : nullptr;
            const char *answer = bind ? KCAP20BindUserResponseGetChallengeResponse(bind) : nullptr;
            EXPECT_NE(answer, nullptr);
            if (answer != nullptr) {
                EXPECT_EQ(std::string(answer), ManagerExpects(challenge, app.password));
            }
        } else {
            ADD_FAILURE() << "no AppEvent with the BindUser answer";
        }
        AppKcapClientStop(kcap);
        // The function refers to the local client pointer, so it is removed before the client is
        // destroyed and this method returns.
        owner.forward = nullptr;
    }
    if (kcap != nullptr) {
        AppKcapClientDestroy(kcap);
    }
    AppKcapClientUninitialize();
}

}  // namespace

// BindUser from the manager inside an AppMsg, with and without a challenge;
// the answer comes back inside an AppEvent and the manager checks it against
// the password it stores: a wrong password is refused.
TEST_F(AppEmcpClientTest, BindUserThroughTheManager) {
    ASSERT_TRUE(AppKcapClientInitialize());
    BindingApp app;
    AppKcapClient_ *kcap = AppKcapClientCreate("EMCP", BindingApp::Event, BindingApp::Send, &app,
                                               KelSocketTimerLoopGetTimerManager(&loop), KelMallocAllocatorGet());
    ASSERT_NE(kcap, nullptr);
    ASSERT_TRUE(AppKcapClientStart(kcap));
    // In place before registering, so a message that arrives right after it already finds the KCAP
    // client.
    owner.forward = [&](const std::string &m) { AppKcapClientReceivedMessage(kcap, m.data(), m.size()); };
    ASSERT_NO_FATAL_FAILURE(Register());
    app.endpoint = AppEmcpClientGetEndpoint(client);
    const std::string stored = "s3cret-pass";
    struct Case {
        const char *name;
        std::string challenge;  // empty: the request carries none
        // The third case differs from the stored password just in the case of its last letter. The
        // fourth is 80 characters long, more than the 64 that count towards the length of the
        // answer.
        std::string endpointPassword;
        bool accepted;
    } const cases[] = {
        {"challenge", "mgr-7f3a91", stored, true},
        {"no challenge", "", stored, true},
        {"wrong password", "mgr-0042", "s3cret-pasS", false},
        {"long password", "c", std::string(80, 'p'), false},
    };
    KelUint requestId = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Changed between requests: the previous answer has reached the manager by now, so the
        // callback is no longer reading the old password for it.
        app.password = c.endpointPassword;
        const size_t before = fake->Of(kelCsEmcpTypeNotification, 5).size();
        // The number is raised before use, so the cases send 101 to 104, and each response must
        // carry the number of its own request.
        const std::string kcapText = std::string("<KCAP20:Root xmlns:KCAP20=\"") + kKcap20Namespace +
                                     "\"><Request><RequestID>" + std::to_string(++requestId) +
                                     "</RequestID><BindUser><Username>ann</Username>" +
                                     (c.challenge.empty() ? "" : "<Challenge>" + c.challenge + "</Challenge>") +
                                     "</BindUser></Request></KCAP20:Root>";
        Buf msg(kcapText);
        ASSERT_NE(Command([&](KelString *o, KelUint id, const KelString *s) {
                      return KelCsEmcpAppMsgCommandConstruct(o, id, s, &msg.b);
                  }),
                  0u);
        ASSERT_TRUE(fake->WaitCount(kelCsEmcpTypeNotification, before + 1, 5));
        ManagerReads got(fake->Of(kelCsEmcpTypeNotification, 5).back().text);
        ASSERT_NE(got.kcap, nullptr);
        const KCAP20ResponseMessage *response = KCAP20MessageGetResponse(got.kcap);
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(*KCAP20ResponseMessageGetRequestID(response), requestId);
        const KCAP20BindUserResponse *bind =
            KCAP20ResponseSelectionGetBindUser(KCAP20ResponseMessageGetResponseSelection(response));
        ASSERT_NE(bind, nullptr);
        const char *answer = KCAP20BindUserResponseGetChallengeResponse(bind);
        ASSERT_NE(answer, nullptr);
        // Two characters for each password byte, up to 64 bytes: the 11 characters of the stored
        // password give 22, and the 80 of the long one give 128.
        EXPECT_EQ(std::string(answer).size(), 2 * std::min<size_t>(c.endpointPassword.size(), 64));
        // One comparison covers both outcomes: the answer must equal the manager's value in the
        // accepted cases and differ from it in the others.
        EXPECT_EQ(std::string(answer) == ManagerExpects(c.challenge, stored), c.accepted);
        EXPECT_EQ(std::string(answer).find(stored), std::string::npos) << "the password never crosses";
    }
    // The KCAP client is stopped and destroyed before the forward function that refers to it is
    // cleared, and the module is uninitialised after its client is gone.
    AppKcapClientStop(kcap);
    AppKcapClientDestroy(kcap);
    owner.forward = nullptr;
    AppKcapClientUninitialize();
}
