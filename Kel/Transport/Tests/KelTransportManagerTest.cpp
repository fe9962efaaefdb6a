/*
 * Exercises the transport manager, which maps names to transports, along with the fallbacks used
 * when a plug-in table leaves entries null, the raising of the open file limit, and module
 * initialisation. A fake transport hands out plain socket records and counts those alive, so a
 * leaked or doubly destroyed socket shows in the count. Log lines are checked together with return
 * values, since lookups and registrations report their failures there. The manager does not keep
 * transports alive: tests hold them on the stack and unregister those put in the default manager
 * before they go.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/Tests/KelTransportTestSupport.h"

namespace {

// A transport whose sockets are plain records; CreateSocket fails once the
// countdown reaches zero.
struct FakeTransport {
    // Must stay first, because FakeCreate and FakeDestroy cast the transport pointer back to
    // FakeTransport.
    KelTransport base;
    int createsLeft = 100;
    // Sockets created and not yet destroyed; zero at the end means nothing leaked.
    int live = 0;
};

// The count is tested before it drops. With createsLeft at 1 the first call succeeds and leaves 0,
// and the second returns null.
KelTransportSocket *FakeCreate(KelTransport *t, const KelTransportAddress *) {
    auto *f = reinterpret_cast<FakeTransport *>(t);
    if (f->createsLeft-- <= 0) {
        return nullptr;
    }
    f->live++;
    // The record needs no table of its own, as it is destroyed through the transport's entry.
    return new KelTransportSocket{nullptr};
}

void FakeDestroy(KelTransport *t, KelTransportSocket *s) {
    reinterpret_cast<FakeTransport *>(t)->live--;
    delete s;
}

// Transports store a pointer to the plug-in, so the returned value must be kept in a variable that
// outlives them.
KelTransportPlugIn MakePlugIn(const char *name) {
    KelTransportPlugIn p;
    KelTransportPlugInConstruct(&p, FakeCreate, nullptr, FakeDestroy, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, name, true, false, false);
    return p;
}

class KelTransportManagerTest : public KelTransportLogTest {
  protected:
    void SetUp() override {
        KelTransportLogTest::SetUp();
        ASSERT_TRUE(KelTransportManagerInitialize());
        // Keeps lines of other categories out of the capture; some tests compare the whole list of
        // lines and would fail on extra ones.
        Filter("all@KelTransportManager");
    }
    void TearDown() override {
        // Undone in reverse order of SetUp, while the log capture of the base class still exists.
        KelTransportManagerUninitialize();
        KelTransportLogTest::TearDown();
    }
};

TEST_F(KelTransportManagerTest, RegisterLookUpAndUnregister) {
    KelTestAllocator alloc;
    KelTransportManager m;
    ASSERT_NE(KelTransportManagerConstruct(&m, alloc.Get()), nullptr);
    EXPECT_EQ(KelTransportManagerGetAllocator(&m), alloc.Get());
    KelTransportPlugIn tcp = MakePlugIn("TCP");
    // Same name as tcp but a separate table and transport, to show that the name alone decides
    // what counts as a duplicate.
    KelTransportPlugIn tcp2 = MakePlugIn("TCP");
    KelTransportPlugIn udp = MakePlugIn("UDP");
    KelTransport a{&tcp}, b{&tcp2}, c{&udp};

    EXPECT_TRUE(KelTransportManagerRegisterTransport(&m, &a));
    EXPECT_TRUE(KelTransportManagerRegisterTransport(&m, &c));
    EXPECT_FALSE(KelTransportManagerRegisterTransport(&m, &b));
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_WARNING), std::vector<std::string>{"Transport TCP already registered."});
    EXPECT_EQ(KelTransportManagerGetTransport(&m, "TCP"), &a);
    EXPECT_EQ(KelTransportManagerGetTransport(&m, "UDP"), &c);

    // Another object under the same name leaves the entry.
    KelTransportManagerUnregisterTransport(&m, &b);
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_WARNING, "Unregister failed: Not the transport registered for type TCP").size(),
              1u);
    EXPECT_EQ(KelTransportManagerGetTransport(&m, "TCP"), &a);

    KelTransportManagerUnregisterTransport(&m, &a);
    // Looking up an unknown name returns null and also logs an error, which the next line expects.
    EXPECT_EQ(KelTransportManagerGetTransport(&m, "TCP"), nullptr);
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_ERROR), std::vector<std::string>{"No transport registered for type TCP"});
    KelTransportManagerUnregisterTransport(&m, &a);
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_WARNING, "Unregister failed: type TCP not registered").size(), 1u);

    // A failed insertion is reported; a failed name copy is not logged.
    alloc.FailNth(2);
    EXPECT_FALSE(KelTransportManagerRegisterTransport(&m, &a));
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_ERROR, "Could not register transport TCP").size(), 1u);
    alloc.FailNth(1);
    // Earlier lines stay in the capture, so silence is shown by an unchanged count.
    size_t before = lines.size();
    EXPECT_FALSE(KelTransportManagerRegisterTransport(&m, &a));
    EXPECT_EQ(lines.size(), before);
    alloc.FailNone();
    KelTransportManagerDestruct(&m);
}

TEST_F(KelTransportManagerTest, DefaultManagerServesTheProcess) {
    KelTransportPlugIn p = MakePlugIn("DEFAULT-TEST");
    KelTransport t{&p};
    KelTransportManager *m = KelTransportManagerGetDefault();
    EXPECT_TRUE(KelTransportManagerRegisterTransport(m, &t));
    EXPECT_EQ(KelTransportManagerGetTransport(m, "DEFAULT-TEST"), &t);
    // The default manager outlives this test, while t and p are on the stack, so the entry has to
    // go before they do.
    KelTransportManagerUnregisterTransport(m, &t);
}

TEST_F(KelTransportManagerTest, GenericSocketPairAndDefaults) {
    KelTransportPlugIn p = MakePlugIn("FAKE");
    FakeTransport f{{&p}};
    KelTransportSocket *first = nullptr, *second = nullptr;
    // The table has no entry for pairs, so the generic code makes one from two single creations.
    EXPECT_TRUE(KelTransportCreateSocketPair(&f.base, nullptr, nullptr, &first, &second));
    EXPECT_EQ(f.live, 2);
    KelTransportDestroySocket(&f.base, first);
    KelTransportDestroySocket(&f.base, second);

    f.createsLeft = 1;  // the second socket fails
    // Both pointers still hold the destroyed sockets, so the null checks prove that failure
    // overwrites the outputs. The live count of 0 shows that the first socket was destroyed again.
    EXPECT_FALSE(KelTransportCreateSocketPair(&f.base, nullptr, nullptr, &first, &second));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(f.live, 0);
    f.createsLeft = 0;  // the first fails
    EXPECT_FALSE(KelTransportCreateSocketPair(&f.base, nullptr, nullptr, &first, &second));
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);

    EXPECT_STREQ(KelTransportGetName(&f.base), "FAKE");
    EXPECT_TRUE(KelTransportIsReliable(&f.base));
    EXPECT_FALSE(KelTransportIsConnectionless(&f.base));
    EXPECT_FALSE(KelTransportIsFramed(&f.base));

    // A connection whose table has only the required entries.
    KelTransportConnectionPlugIn cp{};
    KelTransportConnection c{&cp};
    KelInt value = 0;
    KelBool flag = false;
    EXPECT_EQ(KelTransportConnectionGetStatus(&c), KEL_CONNECTIONSTATUS_CONNECTED);
    KelTransportConnectionShutDown(&c);
    EXPECT_FALSE(KelTransportConnectionGetLocalAddress(&c, nullptr));
    EXPECT_FALSE(KelTransportConnectionGetSendBufferSize(&c, &value));
    EXPECT_FALSE(KelTransportConnectionSetSendBufferSize(&c, 1));
    EXPECT_FALSE(KelTransportConnectionGetRecvBufferSize(&c, &value));
    EXPECT_FALSE(KelTransportConnectionSetRecvBufferSize(&c, 1));
    EXPECT_FALSE(KelTransportConnectionGetPrecedence(&c, &value));
    EXPECT_FALSE(KelTransportConnectionSetPrecedence(&c, 1));
    // Unlike the sizes, this succeeds without an entry and reports true; setting it succeeds as
    // well.
    EXPECT_TRUE(KelTransportConnectionGetBackgroundable(&c, &flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(KelTransportConnectionSetBackgroundable(&c, false));

    KelTransportSocketPlugIn sp{};
    KelTransportSocket s{&sp};
    EXPECT_FALSE(KelTransportSocketGetSendBufferSize(&s, &value));
    EXPECT_FALSE(KelTransportSocketSetSendBufferSize(&s, 1));
    EXPECT_FALSE(KelTransportSocketGetRecvBufferSize(&s, &value));
    EXPECT_FALSE(KelTransportSocketSetRecvBufferSize(&s, 1));
    EXPECT_FALSE(KelTransportSocketGetPrecedence(&s, &value));
    EXPECT_FALSE(KelTransportSocketSetPrecedence(&s, 1));
    // Without a check entry, compatibility is assumed and the address is not needed.
    EXPECT_TRUE(KelTransportSocketCheckAddressCompatibility(&s, nullptr));
}

// Restores the process's descriptor limit when it goes out of scope.
struct LimitGuard {
    struct rlimit saved;
    LimitGuard() { getrlimit(RLIMIT_NOFILE, &saved); }
    ~LimitGuard() { setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST_F(KelTransportManagerTest, OpenFileCountRaise) {
    LimitGuard guard;
    struct rlimit limit = guard.saved;
    // The hard limit caps the goal: a hard limit of 4096 gives 4096, one of 65536 gives 10240.
    rlim_t target = limit.rlim_max < 10240 ? limit.rlim_max : 10240;

    // A low soft limit rises to the target.
    limit.rlim_cur = target > 256 ? 256 : target;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_TRUE(KelTransportOpenFileCountInit());
    struct rlimit now;
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, target);

    // A soft limit at or above the target is left alone.
    if (limit.rlim_max > target) {
        limit.rlim_cur = target + 1;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        ASSERT_TRUE(KelTransportOpenFileCountInit());
        getrlimit(RLIMIT_NOFILE, &now);
        EXPECT_EQ(now.rlim_cur, target + 1);
    }
}

// Uses no fixture because it does its own initialising. The two initialise calls are matched by
// two uninitialise calls at the end.
TEST(KelTransportModuleTest, InitTableRunsAndCountsReferences) {
    ASSERT_TRUE(KelTransportInitialize());
    ASSERT_TRUE(KelTransportInitialize());
    EXPECT_NE(kelTransportLogCategory, -1);
    EXPECT_NE(kelSocketEngineLogCategory, -1);
    KelTransportPlugIn p = MakePlugIn("MODULE-TEST");
    KelTransport t{&p};
    // The default manager works after the module initialisation alone, with no separate call to
    // initialise the manager.
    EXPECT_TRUE(KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), &t));
    KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), &t);
    KelTransportUninitialize();
    KelTransportUninitialize();
}

}  // namespace
