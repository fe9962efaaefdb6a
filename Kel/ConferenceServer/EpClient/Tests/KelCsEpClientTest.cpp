// The endpoint's session against the fake conference manager on loopback,
// the 10-second tick and the acknowledgement time-outs on the test clock:
// registration in each compatibility mode and with the manager connecting
// in, join reject codes and heartbeat statuses to state and status, rejoin,
// reset and exit, the back-off of retries, and a restart racing a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/EpClient/KelCsEpClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/Peers/KelTestFakeManager.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Utils/KelPseudoRandom.h"

namespace {

using keltest::FakeManager;
using keltest::WaitFor;

struct S {
    explicit S(const std::string &t) { KelStringConstructCStrLen(&s, t.data(), t.size(), KelMallocAllocatorGet()); }
    ~S() { KelStringDestruct(&s); }
    S(const S &) = delete;
    S &operator=(const S &) = delete;
    KelString s;
};

struct Owner {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    bool Has(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    static Owner *Of(void *u) { return static_cast<Owner *>(u); }
};

std::string StatusName(KelUint s) { return std::string(KelCsEpClientStatusStr(s)).substr(21); }

const KelCsEpClientCallbacks kCallbacks = {
    [](KelCsEpClient *, void *u) { Owner::Of(u)->Add("startUpdates"); },
    [](KelCsEpClient *c, void *u, KelCsEmcpRequest *r, const KelString *, const KelString *, KelUint8,
       const KelString *, const KelString *, const KelString *, const KelDataBuffer *) {
        Owner::Of(u)->Add("joinConf");
        KelCsEpClientJoinConfResponse(c, r, true);
    },
    [](KelCsEpClient *, void *u) { Owner::Of(u)->Add("leaveConf"); },
    [](KelCsEpClient *c, void *u, KelCsEmcpRequest *r, const KelString *, KelUint32, const KelDataBuffer *) {
        Owner::Of(u)->Add("startRing");
        KelCsEpClientStartRingResponse(c, r, false);
    },
    [](KelCsEpClient *, void *u) { Owner::Of(u)->Add("stopRing"); },
    [](KelCsEpClient *c, void *u, KelCsEmcpRequest *r, const KelString *, const KelDataBuffer *) {
        Owner::Of(u)->Add("startAlert");
        KelCsEpClientStartAlertResponse(c, r, true);
    },
    [](KelCsEpClient *, void *u, KelCsEmcpParserStopAlertReasonType) { Owner::Of(u)->Add("stopAlert"); },
    [](KelCsEpClient *, void *u, KelString *conf, KelString *, KelUint8 *ringing, KelCsEmcpParserLastRingReasonType *,
       KelUint8 *, KelCsEmcpParserLastAlertReasonType *) {
        Owner::Of(u)->Add("endpointStatus");
        KelStringAssignCStr(conf, "conf-7");
        *ringing = 1;
    },
    [](KelCsEpClient *c, void *u, KelCsEmcpRequest *r, const KelDataBuffer *) {
        Owner::Of(u)->Add("appMsg");
        S reply("ok");
        KelCsEpClientAppMsgResponse(c, r, true, &reply.s);
    },
    [](KelCsEpClient *, void *u, void *, KelUint8 received) {
        Owner::Of(u)->Add("endpointChangedAck " + std::to_string(received));
    },
    [](KelCsEpClient *, void *u, void *, KelUint8 received, KelUint8 accepted) {
        Owner::Of(u)->Add("appEventAck " + std::to_string(received) + std::to_string(accepted));
    },
    [](KelCsEpClient *, void *u, KelCsEpClientStatus status, KelCsEpClientState) {
        Owner::Of(u)->Add("status " + StatusName(status));
    },
};

class EpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        ASSERT_TRUE(KelCsEpClientInitialize());
        initialized = true;
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "EpClient test loop", KelThreadGetPriorityMax(),
                                              KelMallocAllocatorGet()),
                  nullptr);
        loopBuilt = true;
        fake = std::make_unique<FakeManager>(KelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_TRUE(fake->Ok());
    }
    void TearDown() override {
        if (built) {
            KelCsEpClientDestruct(&client);
        }
        fake.reset();
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        if (initialized) {
            KelCsEmcpSetCompatibilityMode(kelCsEmcpModeCurrent);
            KelCsEpClientUninitialize();
        }
        KelTimeSetTestClock_(false, 0);
    }
    void Build(KelUint32 heartbeatTimeout = 60, int listenPort = 0) {
        S ep(kEp), name("Desk"), local("192.0.2.1:5000");
        ASSERT_NE(KelCsEpClientConstruct(&client, nullptr, &ep.s, &name.s, nullptr, nullptr, &local.s,
                                         heartbeatTimeout, nullptr, kelCsConnNoPrecedence, false, &kCallbacks,
                                         &owner),
                  nullptr);
        built = true;
        KelPseudoRandomSimulatorConstruct(&random, keltest::Seed(), 0x330e);
        KelCsEpClientSetRandomSource_(&client, KelPseudoRandomSimulatorGetBase(&random));
        if (listenPort != 0) {
            const KelUint8 loopback[4] = {127, 0, 0, 1};
            KelSocketAddress where;
            ASSERT_NE(KelSocketAddressConstructV4FromOctets(&where, loopback, static_cast<KelUint16>(listenPort)),
                      nullptr);
            ASSERT_TRUE(KelCsEpClientAddListenAddress(&client, &where));
        }
    }
    // Addressed to the fake and started.
    void StartAddressed() {
        ASSERT_TRUE(fake->Listen());
        S id(fake->Id()), address(fake->Address());
        ASSERT_TRUE(KelCsEpClientChangeKmAddress(&client, &id.s, &address.s));
        ASSERT_TRUE(KelCsEpClientStart(&client));
    }
    KelCsEpClientState State() {
        KelCsEpClientState s;
        KelCsEpClientGetStatus(&client, &s);
        return s;
    }
    KelCsEpClientStatus Status() { return KelCsEpClientGetStatus(&client, nullptr); }
    bool WaitState(KelCsEpClientState s) { return WaitFor([&] { return State() == s; }); }
    // Registered and running: joined, StartUpdates answered.
    void Run() {
        ASSERT_NO_FATAL_FAILURE(StartAddressed());
        ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_WaitStartUpdating));
        StartUpdates();
        ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_Running));
    }
    KelUint StartUpdates() {
        return fake->SendTo(kEp, [](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpStartUpdatesCommandConstruct(o, n, id);
        });
    }
    // No request of the client waits for its answer.
    bool Settled() {
        KelMutexLocker lock(&client.mutex);
        return !client.joinPending && !client.heartbeatPending;
    }
    // One tick of the heartbeat timer; first the answers to what the last
    // tick sent are taken in, so that no acknowledgement time-out passes.
    void Tick(bool settle = true) {
        if (settle) {
            ASSERT_TRUE(WaitFor([&] { return Settled(); }));
        }
        KelTimeAdvanceTestClock_(kelCsEpClientTimes.tick);
    }
    size_t Sent(KelUint kind) { return fake->Of(kelCsEmcpTypeNotification, kind).size(); }

    static constexpr const char *kEp = "ep-1";
    KelSocketTimerLoop loop;
    bool loopBuilt = false;
    bool initialized = false;
    std::unique_ptr<FakeManager> fake;
    Owner owner;
    KelCsEpClient client;
    KelPseudoRandomSimulator random;
    bool built = false;
};

// ConnCheck then Join (Join alone in mode 204), the Join's values, and the
// heartbeat on the tick once updates started.
TEST_F(EpClientTest, RegistersInEachMode) {
    for (KelUint mode : {kelCsEmcpModeCurrent, kelCsEmcpMode214, kelCsEmcpMode204}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(KelCsEmcpSetCompatibilityMode(mode));
        fake = std::make_unique<FakeManager>(KelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_NO_FATAL_FAILURE(Build(5));
        ASSERT_NO_FATAL_FAILURE(Run());
        const auto sent = fake->Of(kelCsEmcpTypeNotification);
        ASSERT_EQ(sent.size(), mode == kelCsEmcpMode204 ? 1u : 2u);
        if (mode != kelCsEmcpMode204) {
            EXPECT_EQ(sent[0].kind, 6u) << "ConnCheck first";
        }
        KelCsEmcpMessage join;
        ASSERT_NE(KelCsEmcpMessageConstruct(&join, sent.back().text.data(), sent.back().text.size()), nullptr);
        const KelString *version, *local, *session, *name, *tag, *external;
        KelUint timeout = 0;
        ASSERT_TRUE(KelCsEmcpMessageGetNotificationJoin(&join, &version, &local, &session, &name, &tag, &external,
                                                        &timeout));
        EXPECT_EQ(session, nullptr) << "no session yet";
        if (mode == kelCsEmcpMode204) {
            EXPECT_EQ(local, nullptr);
        } else {
            ASSERT_NE(local, nullptr);
            EXPECT_STREQ(KelStringGetCStr(local), "192.0.2.1:5000") << "the configured one replaces the manager's";
        }
        KelCsEmcpMessageDestruct(&join);
        EXPECT_TRUE(owner.Has("startUpdates"));
        KelString got;
        ASSERT_NE(KelCsEpClientGetParticipantId(&client, &got), nullptr);
        EXPECT_STREQ(KelStringGetCStr(&got), "participant-1");
        KelStringDestruct(&got);
        ASSERT_NO_FATAL_FAILURE(Tick());
        ASSERT_TRUE(WaitFor([&] { return Sent(3) == 1; })) << "a heartbeat on the tick";
        KelCsEpClientDestruct(&client);
        built = false;
    }
}

TEST_F(EpClientTest, HeartbeatTimeoutFollowsTheConfiguredValue) {
    const std::pair<KelUint32, KelInt64> cases[] = {{0, 40}, {5, 20}, {19, 20}, {20, 20}, {90, 90}};
    for (const auto &[configured, seconds] : cases) {
        ASSERT_NO_FATAL_FAILURE(Build(configured));
        EXPECT_EQ(client.heartbeatTimeout, KelTimeSecs(seconds)) << configured;
        EXPECT_EQ(client.heartbeatTimeoutSeconds, configured);
        KelCsEpClientDestruct(&client);
        built = false;
    }
}

// The manager connects in; the join follows over its connection.
TEST_F(EpClientTest, TheManagerConnectsIn) {
    ASSERT_TRUE(fake->Start());
    const int port = FakeManager::FreePort();
    ASSERT_NO_FATAL_FAILURE(Build(60, port));
    ASSERT_TRUE(KelCsEpClientStart(&client));
    EXPECT_EQ(State(), KELCSEPCLIENT_State_WaitConnect);
    ASSERT_NE(fake->ConnectTo("127.0.0.1:" + std::to_string(port), kEp, "in"), 0u);
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_WaitStartUpdating));
    EXPECT_EQ(Sent(6), 1u);
    EXPECT_EQ(Sent(1), 1u);
}

TEST_F(EpClientTest, AManagerExpectingAnotherEndpointIsABadConnect) {
    ASSERT_TRUE(fake->Start());
    const int port = FakeManager::FreePort();
    ASSERT_NO_FATAL_FAILURE(Build(60, port));
    ASSERT_TRUE(KelCsEpClientStart(&client));
    ASSERT_NE(fake->ConnectTo("127.0.0.1:" + std::to_string(port), "ep-9", "in"), 0u);
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_Idle));
    EXPECT_EQ(Status(), KELCSEPCLIENT_Status_BadConnect);
    KelString expected;
    ASSERT_NE(KelCsEpClientGetExpectedEndpointId(&client, &expected), nullptr);
    EXPECT_STREQ(KelStringGetCStr(&expected), "ep-9");
    KelStringDestruct(&expected);
}

// Every reject code of the Join acknowledgement to state and status.
TEST_F(EpClientTest, JoinRejectCodes) {
    struct Case {
        KelCsEmcpParserRejectCodeType code;
        KelCsEpClientState state;
        KelCsEpClientStatus status;  // after 30 s of joining for the retried ones
    } const cases[] = {
        {3, KELCSEPCLIENT_State_WaitStartUpdating, KELCSEPCLIENT_Status_OK},
        {1, KELCSEPCLIENT_State_WaitStartUpdating, KELCSEPCLIENT_Status_OK},
        {0, KELCSEPCLIENT_State_Idle, KELCSEPCLIENT_Status_BadSessionId},
        {5, KELCSEPCLIENT_State_Idle, KELCSEPCLIENT_Status_BadVersion},
        {2, KELCSEPCLIENT_State_Joining, KELCSEPCLIENT_Status_ContactLost},
        {4, KELCSEPCLIENT_State_Joining, KELCSEPCLIENT_Status_KmSysErr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        fake = std::make_unique<FakeManager>(KelSocketTimerLoopGetTimerManager(&loop));
        fake->joinReject = c.code;
        ASSERT_NO_FATAL_FAILURE(Build());
        ASSERT_NO_FATAL_FAILURE(StartAddressed());
        ASSERT_TRUE(WaitFor([&] { return Sent(1) == 1; }));
        if (c.state == KELCSEPCLIENT_State_Joining) {
            // Retried on every tick; the status holds until 30 s of joining.
            for (int t = 1; t <= 3; ++t) {
                const size_t before = Sent(6);
                ASSERT_NO_FATAL_FAILURE(Tick());
                ASSERT_TRUE(WaitFor([&] { return Sent(6) == before + 1 && Sent(1) == before + 1; }));
                EXPECT_EQ(Status(), t < 3 ? KELCSEPCLIENT_Status_OK : c.status) << t;
            }
        }
        ASSERT_TRUE(WaitState(c.state));
        EXPECT_EQ(Status(), c.status);
        KelCsEpClientDestruct(&client);
        built = false;
    }
}

// The back-off through the client on the test clock: a manager answering
// every Join "contact lost" is retried on each tick until 30 s of joining
// make the status ContactLost; from then the ticks that send a ConnCheck
// are the back-off's (0-5, then blocks from 6, 18 and 42, each start moved
// on by a draw from the seeded source), found with a twin of that source.
TEST_F(EpClientTest, RetriesAfterContactLostFollowTheBackoff) {
    fake->joinReject = 2;
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_NO_FATAL_FAILURE(StartAddressed());
    ASSERT_TRUE(WaitFor([&] { return Sent(1) == 1; }));
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(WaitFor([&] { return Sent(1) == 2; }));
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(WaitFor([&] { return Sent(1) == 3; }));
    EXPECT_EQ(Status(), KELCSEPCLIENT_Status_OK) << "the status holds for 30 s of joining";
    KelPseudoRandomSimulator twin;
    KelPseudoRandomSimulatorConstruct(&twin, keltest::Seed(), 0x330e);
    KelUint32 twinCount = 0;
    std::vector<KelUint32> expected, got;
    for (KelUint32 tick = 0; tick < 48; ++tick) {
        const size_t before = Sent(6);
        ASSERT_NO_FATAL_FAILURE(Tick());
        if (KelCsEpClientBackoffAllows(&twinCount, KelPseudoRandomSimulatorGetBase(&twin))) {
            expected.push_back(tick);
        }
        // The tick has run once the client's count is the twin's.
        ASSERT_TRUE(WaitFor([&] {
            KelMutexLocker lock(&client.mutex);
            return client.backoffCount == twinCount;
        })) << tick;
        ASSERT_TRUE(WaitFor([&] { return Settled(); }));
        if (Sent(6) != before) {
            got.push_back(tick);
        }
        EXPECT_EQ(Status(), KELCSEPCLIENT_Status_ContactLost) << tick;
    }
    EXPECT_EQ(got, expected) << keltest::SeedText(keltest::Seed());
    ASSERT_GE(expected.size(), 10u);
    EXPECT_EQ(std::vector<KelUint32>(expected.begin(), expected.begin() + 7),
              (std::vector<KelUint32>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(State(), KELCSEPCLIENT_State_Joining);
}

// Heartbeat statuses to state and status, and a rejoin back to Running.
TEST_F(EpClientTest, HeartbeatStatuses) {
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_NO_FATAL_FAILURE(Run());
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(WaitFor([&] { return Sent(3) == 1; }));
    EXPECT_EQ(State(), KELCSEPCLIENT_State_Running);
    // Rejoin: ConnCheck and Join again, with the session id; updates restart.
    fake->heartbeatStatus = 0;
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_WaitStartUpdating));
    EXPECT_EQ(Sent(1), 2u);
    EXPECT_NE(fake->Of(kelCsEmcpTypeNotification, 1).back().text.find("session-1"), std::string::npos);
    StartUpdates();
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_Running));
    // Not authorized after being authorized: the session is over.
    fake->heartbeatStatus = 1;
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_Idle));
    EXPECT_EQ(Status(), KELCSEPCLIENT_Status_BadComms);
    EXPECT_TRUE(owner.Has("status BadComms"));
}

// The manager restarts: it closes the connection and forgets the session.
// The contact connects again by itself; the next heartbeat on the new
// connection is answered Rejoin, and the client joins again there.
TEST_F(EpClientTest, AfterTheManagerRestartsTheClientJoinsAgainOnANewConnection) {
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_NO_FATAL_FAILURE(Run());
    const KelUint64 before = fake->Of(kelCsEmcpTypeNotification, 1).back().connection;
    fake->Forget(kEp);
    fake->DropAll();
    // The client has seen the close before the tick, so its heartbeat waits
    // for the new connection instead of going out on the old one.
    ASSERT_TRUE(WaitFor([&] {
        KelMutexLocker lock(&client.emcpClient.mutex);
        KelCsContactMgrContact *contact = client.emcpClient.managerContact;
        if (contact == nullptr) {
            return true;
        }
        KelMutexLocker held(&contact->mutex);
        return contact->connection == nullptr;
    }));
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_WaitStartUpdating));
    EXPECT_EQ(Sent(1), 2u);
    const FakeManager::Record join = fake->Of(kelCsEmcpTypeNotification, 1).back();
    EXPECT_NE(join.connection, before);
    EXPECT_EQ(join.connection, fake->ConnId(kEp));
    EXPECT_EQ(Status(), KELCSEPCLIENT_Status_OK);
    // Joined again, its heartbeats are plain ones.
    StartUpdates();
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_Running));
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(WaitFor([&] { return Settled(); }));
    EXPECT_EQ(State(), KELCSEPCLIENT_State_Running);
    EXPECT_EQ(Sent(1), 2u);
}

TEST_F(EpClientTest, ASilentManagerIsNoCommsAndTheConnectionRestarts) {
    ASSERT_NO_FATAL_FAILURE(Build(20));
    ASSERT_NO_FATAL_FAILURE(Run());
    fake->SetAnswer(3, FakeManager::Answer::Silence);
    // Heartbeats at 10 and 20 s go unanswered; at 20 s the time-out is reached.
    ASSERT_NO_FATAL_FAILURE(Tick());
    ASSERT_TRUE(WaitFor([&] { return Sent(3) == 1; }));
    // The tick sent the heartbeat with the client's lock held and re-arms its
    // timer before letting go: once the lock is free the next tick is due
    // 10 s on (advanced before that, the timer would be re-armed past it).
    { KelMutexLocker lock(&client.mutex); }
    Tick(false);
    // NoComms lasts only until the new connection's Join is answered, which
    // may come before a poll of the status: the owner's record keeps it.
    ASSERT_TRUE(WaitFor([&] { return owner.Has("status NoComms"); }));
    // The same tick restarts the connection and joins again from the start.
    ASSERT_TRUE(WaitFor([&] { return Sent(6) == 2; }));
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_WaitStartUpdating));
    EXPECT_EQ(Status(), KELCSEPCLIENT_Status_OK);
}

TEST_F(EpClientTest, ResetOptionsAndExit) {
    struct Case {
        KelCsEmcpParserResetReasonType option;
        KelCsEpClientStatus status;
    } const cases[] = {
        {0, KELCSEPCLIENT_Status_ShutdownRequested}, {1, KELCSEPCLIENT_Status_RestartRequested},
        {2, KELCSEPCLIENT_Status_RebootRequested},   {3, KELCSEPCLIENT_Status_ClearRequested},
        {7, KELCSEPCLIENT_Status_BadComms},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        fake = std::make_unique<FakeManager>(KelSocketTimerLoopGetTimerManager(&loop));
        ASSERT_NO_FATAL_FAILURE(Build());
        ASSERT_NO_FATAL_FAILURE(Run());
        fake->SendTo(kEp, [&](KelString *o, KelUint n, const KelString *id) {
            return KelCsEmcpResetCommandConstruct(o, n, id, c.option);
        });
        ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_Idle));
        EXPECT_EQ(Status(), c.status);
        KelCsEpClientDestruct(&client);
        built = false;
    }
    fake = std::make_unique<FakeManager>(KelSocketTimerLoopGetTimerManager(&loop));
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_NO_FATAL_FAILURE(Run());
    ASSERT_TRUE(KelCsEpClientExit(&client));
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_Idle));
    EXPECT_EQ(Status(), KELCSEPCLIENT_Status_ExitAcked);
    EXPECT_FALSE(KelCsEpClientExit(&client)) << "not in a session";
}

// Commands by state: in Running the owner hears them and answers; before
// StartUpdates the ones that need Running are rejected.
TEST_F(EpClientTest, CommandsFollowTheState) {
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_NO_FATAL_FAILURE(StartAddressed());
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_WaitStartUpdating));
    S conf("c"), name("n"), src("s");
    const auto joinConf = [&](KelString *o, KelUint n, const KelString *id) {
        return KelCsEmcpJoinConfCommandConstruct(o, n, id, &conf.s, &name.s, false, &src.s, nullptr, nullptr,
                                                 nullptr);
    };
    const auto responseCode = [&](KelUint number) {
        const auto all = fake->Of(kelCsEmcpTypeResponse);
        for (const auto &r : all) {
            if (r.messageId == number) {
                return r.text.find("<ResultCode>unknown</ResultCode>") != std::string::npos ? 1 : 0;
            }
        }
        return -1;
    };
    const KelUint early = fake->SendTo(kEp, joinConf);
    ASSERT_TRUE(WaitFor([&] { return responseCode(early) >= 0; }));
    EXPECT_EQ(responseCode(early), 1) << "rejected before Running";
    EXPECT_FALSE(owner.Has("joinConf"));
    StartUpdates();
    ASSERT_TRUE(WaitState(KELCSEPCLIENT_State_Running));
    const KelUint accepted = fake->SendTo(kEp, joinConf);
    const KelUint refused = fake->SendTo(kEp, [&](KelString *o, KelUint n, const KelString *id) {
        return KelCsEmcpStartRingCommandConstruct(o, n, id, &src.s, 5, nullptr);
    });
    const KelUint status = fake->SendTo(kEp, [](KelString *o, KelUint n, const KelString *id) {
        return KelCsEmcpEndpointStatusCommandConstruct(o, n, id);
    });
    ASSERT_TRUE(WaitFor([&] { return responseCode(accepted) >= 0 && responseCode(refused) >= 0; }));
    EXPECT_EQ(responseCode(accepted), 0);
    EXPECT_EQ(responseCode(refused), 1) << "the owner refused";
    ASSERT_TRUE(WaitFor([&] { return responseCode(status) >= 0; }));
    const auto all = fake->Of(kelCsEmcpTypeResponse, 9);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].text.find("conf-7"), std::string::npos) << all[0].text;
}

// The back-off: with nothing random, the allowed counts are 0 to 5 and then
// three per block at the block's period; a random draw only moves the count
// on within its block's period.
TEST(EpClientBackoffTest, AllowedTicks) {
    ASSERT_TRUE(KelCsEpClientInitialize());
    struct Zero {
        KelRandomSource base;
    } zero;
    static const KelRandomSourcePlugIn kZero = {[](KelRandomSource *, void *bytes, KelSizeT n) -> KelBool {
        std::memset(bytes, 0, n);
        return true;
    }};
    zero.base.plugIn = &kZero;
    std::vector<KelUint32> allowed;
    for (KelUint32 count = 0; count < 200;) {
        const KelUint32 at = count;
        if (KelCsEpClientBackoffAllows(&count, &zero.base)) {
            allowed.push_back(at);
        }
    }
    EXPECT_EQ(allowed, (std::vector<KelUint32>{0, 1, 2, 3, 4, 5, 6, 10, 14, 18, 26, 34, 42, 58, 74, 90, 122, 154,
                                               186}));
    KelPseudoRandomSimulator seeded;
    KelPseudoRandomSimulatorConstruct(&seeded, keltest::Seed(), 0x330e);
    std::vector<KelUint32> blockStarts = {6, 18, 42, 90, 186};
    for (KelUint32 count = 0; count < 186;) {
        const KelUint32 at = count;
        const bool allow = KelCsEpClientBackoffAllows(&count, KelPseudoRandomSimulatorGetBase(&seeded));
        const bool start = std::find(blockStarts.begin(), blockStarts.end(), at) != blockStarts.end();
        if (start) {
            EXPECT_TRUE(allow) << at;
            const KelUint32 period = at == 6 ? 4 : at == 18 ? 8 : at == 42 ? 16 : 32;
            EXPECT_LT(count - at - 1, period) << keltest::SeedText(keltest::Seed());
        }
    }
    KelCsEpClientUninitialize();
}

// A restart (address change) racing a stop: whichever wins, the client ends
// Stopped, nothing deadlocks, and the heartbeat timer is not re-armed.
TEST_F(EpClientTest, RestartRacesStop) {
    ASSERT_NO_FATAL_FAILURE(Build());
    ASSERT_NO_FATAL_FAILURE(Run());
    S id(fake->Id()), address(fake->Address());
    std::atomic<bool> go{false};
    keltest::Threads threads([&] { go = true; });
    threads.Start([&] {
        while (!go) {
        }
        for (int i = 0; i < 20; ++i) {
            KelCsEpClientChangeKmAddress(&client, &id.s, &address.s);
        }
    });
    threads.Start([&] {
        while (!go) {
        }
        KelCsEpClientStop(&client);
    });
    go = true;
    threads.Join();
    EXPECT_EQ(State(), KELCSEPCLIENT_State_Stopped);
    EXPECT_FALSE(KelTimerPending(&client.heartbeatTimer));
}

}  // namespace
