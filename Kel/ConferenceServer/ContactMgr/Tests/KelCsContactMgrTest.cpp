// The contact manager on loopback, with the test clock driving reconnect
// and request timers: a raw socket server that accepts, reads and answers
// framed messages and drops connections; a second contact manager that
// listens (plain and TLS) for connections a contact adopts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/ContactMgr/KelCsContactMgr.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Testing/KelTestAllocationFailures.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/Peers/KelTestCertificates.h"
#include "Kel/Transport/KelSocketTimerLoop.h"

namespace {

using keltest::WaitFor;

// Puts an eight-byte header before the message: 'K', 'E', two zero bytes, then the length. The
// explicit count of 4 keeps the zero bytes, which a plain C string conversion would cut off.
std::string Framed(const std::string &message) {
    std::string h = std::string("KE\0\0", 4);
    // The most significant byte goes first: a message of 300 bytes gets the length bytes 0, 0, 1,
    // 44.
    for (int shift = 24; shift >= 0; shift -= 8) {
        h += static_cast<char>((message.size() >> shift) & 0xff);
    }
    return h + message;
}

// The pointer borrows the string's storage. In a call such as Send, or with Bytes("x"), the string
// lives until the full call expression ends, and no longer for a temporary.
const KelUint8 *Bytes(const std::string &s) { return reinterpret_cast<const KelUint8 *>(s.data()); }

// A listening socket on 127.0.0.1 that accepts one peer at a time and speaks
// the framing by hand.
struct RawServer {
    // Port 0 lets the kernel pick a free port; a caller passes a number only to listen on an
    // address that was used before.
    explicit RawServer(int at = 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(at));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd, 16);
        // After a bind to port 0 the structure still holds 0, so the real port is read back, in
        // network byte order.
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawServer() {
        Drop();
        close(fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    // True when a peer connected within the real-time limit.
    bool Accept(int limitMs = 10000) {
        pollfd p{fd, POLLIN, 0};
        // A listening socket polls readable once a connection is queued, so the accept below finds
        // one ready.
        if (poll(&p, 1, limitMs) != 1) {
            return false;
        }
        // The old peer is closed only once a new one is queued; an Accept that times out leaves
        // the current peer usable.
        Drop();
        peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) {
            ++accepted;
        }
        return peer >= 0;
    }
    // Polls without waiting. When it returns true it has also accepted the new peer and closed the
    // previous one, so it is more than a query.
    bool Waiting() { return Accept(0); }
    // Closing the peer's socket is how the tests make a contact lose its connection. Setting -1
    // lets Accept and the destructor call this again without closing a descriptor twice.
    void Drop() {
        if (peer >= 0) {
            close(peer);
            peer = -1;
        }
    }
    // TCP may deliver a message in pieces, so this loops until n bytes are there. The 10 s limit
    // is real time and applies to each piece; end of stream counts as failure. With n of 0 it
    // succeeds at once, which covers an empty body.
    bool ReadAll(char *out, size_t n) {
        size_t got = 0;
        while (got < n) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) {
                return false;
            }
            ssize_t r = read(peer, out + got, n - got);
            if (r <= 0) {
                return false;
            }
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // Returns marker texts instead of failing, so that a mismatch in the caller's EXPECT_EQ shows
    // whether the header or the body did not arrive. The first four header bytes are read but not
    // compared.
    std::string ReadMessage() {
        unsigned char h[8];
        if (!ReadAll(reinterpret_cast<char *>(h), 8)) {
            return "<none>";
        }
        // Each byte is widened to size_t before the shift, because an int could not hold a top
        // byte of 0x80 or more shifted by 24. The bytes 0, 0, 1, 44 give 256 + 44 = 300.
        size_t n = (size_t{h[4]} << 24) | (size_t{h[5]} << 16) | (size_t{h[6]} << 8) | h[7];
        std::string body(n, '\0');
        return ReadAll(body.data(), n) ? body : "<short>";
    }
    void Send(const std::string &message) {
        std::string f = Framed(message);
        // ASSERT_EQ needs a function returning void. The frame is expected to go out in a single
        // write, which holds for the short messages used here.
        ASSERT_EQ(write(peer, f.data(), f.size()), static_cast<ssize_t>(f.size()));
    }
    int fd = -1;
    int peer = -1;
    int port = 0;
    int accepted = 0;
};

// A port nothing listens on.
int ClosedPort() {
    // The kernel picks the port, and the number is copied into the return value before the
    // destructor closes the socket.
    RawServer gone;
    return gone.port;
}

// Records what the callbacks report. They can run on other threads while the test waits, so each
// access goes through the mutex, and the getters return copies that the test can inspect without
// holding it.
struct Owner {
    std::mutex mutex;
    std::vector<std::string> messages;
    std::vector<KelUint32> timedOut;
    std::vector<std::string> unclaimed;
    // Despite its name this is the connection of the first unclaimed message. It carries a
    // reference that the test has to release.
    KelCsConnMgrConn *lastUnclaimed = nullptr;
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    std::vector<KelUint32> TimedOut() {
        std::lock_guard<std::mutex> lock(mutex);
        return timedOut;
    }
    size_t UnclaimedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return unclaimed.size();
    }
    // The bytes are copied into a string, so nothing here depends on the buffer after the callback
    // returns.
    static void Received(KelCsContactMgrContact *, void *u, KelCsConnMgrConn *, const KelUint8 *m, KelSizeT n) {
        auto *o = static_cast<Owner *>(u);
        std::lock_guard<std::mutex> lock(o->mutex);
        o->messages.emplace_back(reinterpret_cast<const char *>(m), n);
    }
    // Deleting a contact ends up here too: its pending requests are reported in the same way as
    // those whose time ran out.
    static void TimedOutCb(KelCsContactMgrContact *, void *u, KelUint32 number, KelInt, void *) {
        auto *o = static_cast<Owner *>(u);
        std::lock_guard<std::mutex> lock(o->mutex);
        o->timedOut.push_back(number);
    }
    // Gets messages from connections that no contact has adopted; once one has, they go to
    // Received instead.
    static void Unclaimed(KelCsContactMgr *, void *u, KelCsConnMgrConn *c, const KelUint8 *m, KelSizeT n) {
        auto *o = static_cast<Owner *>(u);
        std::lock_guard<std::mutex> lock(o->mutex);
        o->unclaimed.emplace_back(reinterpret_cast<const char *>(m), n);
        // Only the first message takes a reference, so one release balances it however many
        // messages follow.
        if (o->lastUnclaimed == nullptr) {
            o->lastUnclaimed = KelCsConnMgrConnReferenceGet(c);
        }
    }
};

constexpr KelCsContactMgrContactOps kOps = {Owner::Received, Owner::TimedOutCb};
// One unit is a nanosecond, so the "- 1" in the timer tests stops one nanosecond before a
// deadline.
constexpr KelTime kInterval = 5000000000LL;  // 5 s
constexpr KelUint8 kLoopback[4] = {127, 0, 0, 1};

// Gives each test a started manager without TLS, on a timer loop that follows the test clock. A
// test that fills in the contact member leaves its reference to TearDown; the helpers that look
// into the contact need it set.
class ContactMgrTest : public ::testing::Test {
  protected:
    template <typename F>
    auto Locked(F f) {
        // The contact's fields change on other threads, so the whole of f is evaluated under the
        // contact's mutex and a condition over two fields sees one consistent state.
        KelMutexLocker lock(&contact->mutex);
        return f();
    }
    void SetUp() override {
        // The clock is switched before anything that sets timers is built. It stands at 1000 s
        // until a test advances it, so reconnects and time-outs happen only when a test asks for
        // them.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        ASSERT_TRUE(KelCsContactMgrInitialize());
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop, "Contact test loop", KelThreadGetPriorityMax(),
                                              KelMallocAllocatorGet()),
                  nullptr);
        // A failed ASSERT leaves SetUp early, yet TearDown still runs. This flag and the one for
        // the manager tell it what exists to be destructed.
        loopBuilt = true;
        ASSERT_NE(Build(&manager, false), nullptr);
        built = true;
        ASSERT_TRUE(KelCsContactMgrStart(&manager));
        KelStringConstructCStr(&id, "manager", KelMallocAllocatorGet());
    }
    // Goes in the reverse order of use: the contact's reference before its manager, the manager
    // before the loop whose timer manager it uses, and the real clock back last.
    void TearDown() override {
        if (contact != nullptr) {
            KelCsContactMgrContactReferenceRelease(contact);
        }
        if (built) {
            KelCsContactMgrDestruct(&manager);
        }
        KelStringDestruct(&id);
        if (loopBuilt) {
            KelSocketTimerLoopDestruct(&loop);
        }
        KelCsContactMgrUninitialize();
        KelTimeSetTestClock_(false, 0);
    }
    // Managers built here share the loop's timer manager, so one advance of the test clock drives
    // them all. The tls argument decides whether secure contacts and listeners are possible.
    KelCsContactMgr *Build(KelCsContactMgr *m, bool tls) {
        return KelCsContactMgrConstruct(m, KelSocketTimerLoopGetTimerManager(&loop), 1, KelThreadGetPriorityMax(),
                                        nullptr, kelCsConnNoPrecedence, tls, &kOps, Owner::Unclaimed, &owner,
                                        KelMallocAllocatorGet());
    }
    // A contact connected (limited reconnects) to the server, accepted.
    void Connect(RawServer &server, KelUint maxReconnects = 10) {
        contact = KelCsContactMgrNewContact(&manager, &id, false, &owner);
        ASSERT_NE(contact, nullptr);
        // Success means only that the attempt was started, which is why two waits follow.
        ASSERT_TRUE(KelCsContactMgrConnectToContact(&manager, contact, server.Address().c_str(), kInterval, true,
                                                    maxReconnects, false, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(server.Accept());
        // The kernel can complete the connection before the contact has noticed. Without this
        // wait, a test that drops the peer next could hit a contact that still counts as
        // connecting.
        ASSERT_TRUE(WaitFor([&] { return Locked([&] { return contact->connected; }); }));
    }
    // Between attempts: the connection is gone and a timer will start the next one. Idle differs
    // only in the timer, so there nothing happens until a new request or connect.
    bool Waiting() {
        return Locked([&] { return contact->connection == nullptr && contact->reconnectTimer != nullptr; });
    }
    bool Idle() {
        return Locked([&] { return contact->connection == nullptr && contact->reconnectTimer == nullptr; });
    }
    // Uses type 1 and the address of owner as the request's data, the values that completing the
    // request hands back.
    bool Send(KelUint32 number, const std::string &text, KelTime timeout = KelTimeSecs(8)) {
        return KelCsContactMgrContactSendRequest(contact, number, 1, &owner, timeout, Bytes(text), text.size());
    }

    KelSocketTimerLoop loop;
    bool loopBuilt = false;
    Owner owner;
    KelCsContactMgr manager;
    bool built = false;
    KelString id;
    KelCsContactMgrContact *contact = nullptr;
};

// An arriving answer does not end a request by itself. The owner gets the message and must
// complete the number; until then the request stays pending and can time out.
TEST_F(ContactMgrTest, RequestsCompleteByAnswerOrTimeOutOnce) {
    RawServer server;
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    ASSERT_TRUE(Send(1, "join"));
    EXPECT_FALSE(Send(1, "again")) << "number already pending";
    ASSERT_TRUE(Send(2, "heartbeat"));
    EXPECT_EQ(server.ReadMessage(), "join");
    EXPECT_EQ(server.ReadMessage(), "heartbeat");
    server.Send("answer to 1");
    ASSERT_TRUE(WaitFor([&] { return owner.Messages().size() == 1; }));
    EXPECT_EQ(owner.Messages()[0], "answer to 1");
    KelInt type = 0;
    void *data = nullptr;
    EXPECT_TRUE(KelCsContactMgrContactRequestComplete(contact, 1, &type, &data));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(data, &owner);
    EXPECT_FALSE(KelCsContactMgrContactRequestComplete(contact, 1, &type, &data)) << "completed already";
    // The clock has stood at 1000 s so far, so request 2 expires at 1008 s. One nanosecond earlier
    // nothing may be reported, and the next single step must fire it.
    KelTimeAdvanceTestClock_(KelTimeSecs(8) - 1);
    EXPECT_TRUE(owner.TimedOut().empty());
    KelTimeAdvanceTestClock_(1);
    ASSERT_TRUE(WaitFor([&] { return owner.TimedOut().size() == 1; }));
    EXPECT_EQ(owner.TimedOut(), std::vector<KelUint32>{2});
    // The time-out took number 2 off the pending requests, so an owner that gets the answer
    // afterwards learns from the false result that it was already reported.
    EXPECT_FALSE(KelCsContactMgrContactRequestComplete(contact, 2, &type, &data)) << "late answer";
    KelTimeAdvanceTestClock_(KelTimeSecs(8));
    EXPECT_EQ(owner.TimedOut().size(), 1u) << "the answered request never times out";
    // Bad arguments.
    EXPECT_FALSE(Send(3, "x", 0));
    // The pointer is valid here, so it is the zero length that makes the call fail.
    EXPECT_FALSE(KelCsContactMgrContactSendRequest(contact, 3, 1, nullptr, KelTimeSecs(1), Bytes("x"), 0));
}

TEST_F(ContactMgrTest, IdentifiersAreUniqueAndConnectNeedsAnIdleContact) {
    RawServer server;
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    // The identifier already belongs to the fixture's contact, and a duplicate gives null rather
    // than the existing contact.
    EXPECT_EQ(KelCsContactMgrNewContact(&manager, &id, false, &owner), nullptr);
    KelCsContactMgrContact *found = KelCsContactMgrGetContactById(&manager, &id);
    EXPECT_EQ(found, contact);
    // The lookup returned a reference of its own, separate from the one TearDown releases.
    KelCsContactMgrContactReferenceRelease(found);
    EXPECT_FALSE(KelCsContactMgrConnectToContact(&manager, contact, server.Address().c_str(), kInterval, true, 10,
                                                 false, nullptr, nullptr, nullptr, nullptr))
        << "has a connection";
    KelString other;
    KelStringConstructCStr(&other, "other", KelMallocAllocatorGet());
    EXPECT_EQ(KelCsContactMgrGetContactById(&manager, &other), nullptr);
    KelCsContactMgrContact *fresh = KelCsContactMgrNewContact(&manager, &other, false, &owner);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(KelCsContactMgrConnectToContact(&manager, fresh, nullptr, kInterval, true, 10, false, nullptr,
                                                 nullptr, nullptr, nullptr))
        << "no address";
    // The refused connect above left this contact without an address, so a request has nothing it
    // could start a connection to.
    EXPECT_FALSE(KelCsContactMgrContactSendRequest(fresh, 1, 1, nullptr, KelTimeSecs(1), Bytes("x"), 1))
        << "no connect was asked for";
    // Deleting takes the contact out of the manager but leaves the caller's reference. The object
    // is therefore still alive for the second call, which finds nothing to delete, and for the
    // release.
    EXPECT_TRUE(KelCsContactMgrDeleteContact(&manager, fresh));
    EXPECT_FALSE(KelCsContactMgrDeleteContact(&manager, fresh));
    KelCsContactMgrContactReferenceRelease(fresh);
    KelStringDestruct(&other);
}

// On the test clock the first attempt is at 1000 s and the loss at 1001 s, so the retry is due at
// 1005 s. The second loss comes at 1011 s, 6 s after that attempt, which is past the 5 s interval.
TEST_F(ContactMgrTest, ReconnectsAreSpacedByTheIntervalFromTheLastAttempt) {
    RawServer server;
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    // Lost 1 s after the attempt began: the next one waits 4 s more.
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    server.Drop();
    // The loss is noticed on another thread. The clock moves on only after the reconnect timer
    // exists, so the checks just before the deadline look at a contact that is really waiting.
    ASSERT_TRUE(WaitFor([&] { return Waiting(); }));
    KelTimeAdvanceTestClock_(KelTimeSecs(4) - 1);
    EXPECT_TRUE(Waiting());
    EXPECT_FALSE(server.Waiting());
    // Queued while waiting, sent in order after the reconnect.
    ASSERT_TRUE(Send(1, "first"));
    ASSERT_TRUE(Send(2, "second"));
    KelTimeAdvanceTestClock_(1);
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(server.ReadMessage(), "first");
    EXPECT_EQ(server.ReadMessage(), "second");
    ASSERT_TRUE(WaitFor([&] { return Locked([&] { return contact->connected; }); }));
    // Lost more than the interval after that attempt: retried at once.
    KelTimeAdvanceTestClock_(KelTimeSecs(6));
    server.Drop();
    ASSERT_TRUE(server.Accept());
    // Three accepted peers are the first connect and two reconnects, which matches the count of 2
    // below.
    EXPECT_EQ(server.accepted, 3);
    EXPECT_EQ(Locked([&] { return contact->reconnectCount; }), 2u);
}

TEST_F(ContactMgrTest, LimitedReconnectsStopAfterTheMaximumAndRestartOnARequest) {
    RawServer server;
    ASSERT_NO_FATAL_FAILURE(Connect(server, 2));
    for (int round = 0; round < 2; ++round) {
        // With a full interval gone since the last attempt, the drop leads to a reconnect at once
        // and the round needs no further clock step.
        KelTimeAdvanceTestClock_(kInterval);
        server.Drop();
        ASSERT_TRUE(server.Accept()) << "reconnect " << round + 1;
        // The next drop must hit a connection that the contact has seen complete, so that each
        // round uses up exactly one of the two reconnects.
        ASSERT_TRUE(WaitFor([&] { return Locked([&] { return contact->connected; }); }));
    }
    KelTimeAdvanceTestClock_(kInterval);
    server.Drop();
    // This third loss finds both reconnects spent: no timer is set, and the contact turns idle
    // instead of waiting.
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    KelTimeAdvanceTestClock_(kInterval * 3);
    EXPECT_TRUE(Idle()) << "retries used up";
    EXPECT_FALSE(server.Waiting());
    // The next request starts a fresh series.
    ASSERT_TRUE(Send(7, "after"));
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(server.ReadMessage(), "after");
    // The connect started by the request is not counted as a reconnect, and the count of the old
    // series was cleared.
    EXPECT_EQ(Locked([&] { return contact->reconnectCount; }), 0u);
}

TEST_F(ContactMgrTest, AFirstConnectThatNeverCompletesIsNotRetried) {
    contact = KelCsContactMgrNewContact(&manager, &id, false, &owner);
    ASSERT_NE(contact, nullptr);
    const int port = ClosedPort();
    const std::string nowhere = "127.0.0.1:" + std::to_string(port);
    // The call returns true although nothing listens on the port, since the refusal is found only
    // later. Ten reconnects are allowed, yet none is used, because they apply only after a
    // connection has once been established.
    ASSERT_TRUE(KelCsContactMgrConnectToContact(&manager, contact, nowhere.c_str(), kInterval, true, 10, false,
                                                nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    KelTimeAdvanceTestClock_(kInterval * 2);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Locked([&] { return contact->reconnectCount; }), 0u);
    // The next request makes a fresh attempt at the stored address.
    RawServer server(port);
    // A request carries no address, so the message can reach this server only through the one kept
    // from the failed connect.
    ASSERT_TRUE(Send(1, "now"));
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(server.ReadMessage(), "now");
}

TEST_F(ContactMgrTest, AFailedReconnectDropsTheQueueAndItsRequestsTimeOut) {
    // Held by pointer so that the listening socket can be closed in the middle of the test.
    auto server = std::make_unique<RawServer>();
    ASSERT_NO_FATAL_FAILURE(Connect(*server));
    server->Drop();
    ASSERT_TRUE(WaitFor([&] { return Waiting(); }));
    ASSERT_TRUE(Send(1, "lost"));
    // The queue is bounded.
    size_t queued = 1;
    // The numbers run 101, 102 and so on, distinct from each other and from 1, so a refusal can
    // only come from the full queue and not from a number already pending. The count starts at 1
    // for the message "lost".
    while (Send(static_cast<KelUint32>(100 + queued), "q")) {
        ++queued;
    }
    EXPECT_EQ(queued, kelCsContactMgrMaxPendingMessages);
    // Make the reconnect fail at once: nothing listens on the address now.
    server.reset();
    KelTimeAdvanceTestClock_(kInterval);
    // An empty queue shows that the failed reconnect has been handled. The requests themselves are
    // still pending at this point, with only their messages gone.
    ASSERT_TRUE(WaitFor([&] { return Locked([&] { return contact->pendingCount == 0; }); }));
    // The requests were made at 1000 s and are due at 1008 s; this step takes the clock from 1005
    // s to 1013 s, past all of them.
    KelTimeAdvanceTestClock_(KelTimeSecs(8));
    ASSERT_TRUE(WaitFor([&] { return owner.TimedOut().size() == queued; }));
    const std::vector<KelUint32> got = owner.TimedOut();
    EXPECT_EQ(std::count(got.begin(), got.end(), 1u), 1);
}

TEST_F(ContactMgrTest, DeletingAContactReportsEachPendingRequestOnce) {
    RawServer server;
    ASSERT_NO_FATAL_FAILURE(Connect(server));
    for (KelUint32 n = 1; n <= 3; ++n) {
        ASSERT_TRUE(Send(n, "r" + std::to_string(n)));
    }
    EXPECT_TRUE(KelCsContactMgrDeleteContact(&manager, contact));
    // Read without waiting: the reports are made before the delete call returns.
    std::vector<KelUint32> got = owner.TimedOut();
    // The order of the reports is not part of what is tested, so they are sorted before the
    // comparison.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<KelUint32>{1, 2, 3}));
    // Goes past the 8 s time-outs to show that the deleted contact's requests are not reported a
    // second time.
    KelTimeAdvanceTestClock_(KelTimeSecs(10));
    EXPECT_EQ(owner.TimedOut().size(), 3u);
    // The fixture still holds its reference, so the deleted contact can be called; it refuses new
    // requests.
    EXPECT_FALSE(Send(9, "gone"));
    EXPECT_FALSE(KelCsContactMgrDeleteContact(&manager, contact));
}

// A second manager listens; its unclaimed message's connection is adopted by
// a contact, after which the contact's callback gets the messages.
TEST_F(ContactMgrTest, AContactAdoptsAnAcceptedConnection) {
    // A separate owner for the listening side keeps the messages of the two ends apart. It is
    // declared before the listener, which keeps a pointer to it and is destructed by hand at the
    // end of the test.
    Owner listenerOwner;
    KelCsContactMgr listener;
    ASSERT_NE(KelCsContactMgrConstruct(&listener, KelSocketTimerLoopGetTimerManager(&loop), 1,
                                       KelThreadGetPriorityMax(), nullptr, kelCsConnNoPrecedence, false, &kOps,
                                       Owner::Unclaimed, &listenerOwner, KelMallocAllocatorGet()),
              nullptr);
    const int port = ClosedPort();
    KelSocketAddress where;
    ASSERT_NE(KelSocketAddressConstructV4FromOctets(&where, kLoopback, static_cast<KelUint16>(port)), nullptr);
    ASSERT_TRUE(KelCsContactMgrAddListenAddress(&listener, &where));
    ASSERT_TRUE(KelCsContactMgrStart(&listener));
    contact = KelCsContactMgrNewContact(&manager, &id, false, &owner);
    ASSERT_TRUE(KelCsContactMgrConnectToContact(&manager, contact, ("127.0.0.1:" + std::to_string(port)).c_str(),
                                                kInterval, true, 10, false, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(WaitFor([&] { return Locked([&] { return contact->connected; }); }));
    ASSERT_TRUE(Send(1, "hello"));
    // No contact of the listener has this connection yet, so the message goes to Unclaimed, which
    // also keeps the reference used below.
    ASSERT_TRUE(WaitFor([&] { return listenerOwner.UnclaimedCount() == 1; }));
    KelString peerId;
    KelStringConstructCStr(&peerId, "endpoint", KelMallocAllocatorGet());
    KelCsContactMgrContact *secure = KelCsContactMgrNewContact(&listener, &peerId, true, &listenerOwner);
    KelCsContactMgrContact *plain = KelCsContactMgrNewContact(&manager, &peerId, false, &listenerOwner);
    KelCsContactMgrContact *adopter = nullptr;
    {
        KelStringDestruct(&peerId);
        // The listener already has a contact named "endpoint", and a second one with that
        // identifier would be refused.
        KelStringConstructCStr(&peerId, "endpoint2", KelMallocAllocatorGet());
        adopter = KelCsContactMgrNewContact(&listener, &peerId, false, &listenerOwner);
    }
    ASSERT_NE(adopter, nullptr);
    KelCsConnMgrConn *accepted = listenerOwner.lastUnclaimed;
    // Both refused calls must leave the accepted connection free, because the adopter takes the
    // same one right after them.
    EXPECT_FALSE(KelCsContactMgrContactUseConn(secure, &listener.connMgr, accepted)) << "secure needs TLS";
    EXPECT_FALSE(KelCsContactMgrContactUseConn(contact, &manager.connMgr, accepted)) << "it connected out itself";
    ASSERT_TRUE(KelCsContactMgrContactUseConn(adopter, &listener.connMgr, accepted));
    // The accepted connection's 20 s auto-close no longer applies.
    KelTimeAdvanceTestClock_(KelTimeSecs(30));
    // Sent on the connection itself and not through the adopter, which shows that adoption kept it
    // open and usable.
    ASSERT_TRUE(KelCsConnMgrConnSendMsg(accepted, Bytes("reply"), 5));
    ASSERT_TRUE(WaitFor([&] { return owner.Messages().size() == 1; }));
    EXPECT_EQ(owner.Messages()[0], "reply");
    ASSERT_TRUE(Send(2, "next"));
    // The same connection now delivers to Received instead of Unclaimed, so the unclaimed count
    // has to stay at 1.
    ASSERT_TRUE(WaitFor([&] { return listenerOwner.Messages().size() == 1; }));
    EXPECT_EQ(listenerOwner.Messages()[0], "next");
    EXPECT_EQ(listenerOwner.UnclaimedCount(), 1u);
    // Gives back the reference that Unclaimed took when the first message came.
    KelCsConnMgrConnReferenceRelease(accepted);
    KelCsContactMgrContactReferenceRelease(secure);
    KelCsContactMgrContactReferenceRelease(plain);
    KelCsContactMgrContactReferenceRelease(adopter);
    KelStringDestruct(&peerId);
    KelCsContactMgrDestruct(&listener);
}

// TLS both ways: a secure listener with its certificate, a secure contact
// that checks it (chain and the address's name) and keeps its settings.
TEST_F(ContactMgrTest, SecureContactReachesASecureListener) {
    keltest::TestCertificates certs;
    std::string why;
    // The certificates are made at run time. Skipping here leaves the test before any string or
    // manager is constructed, so there is nothing to destruct.
    if (!certs.Make(&why)) {
        GTEST_SKIP() << "openssl is missing (apt-get install openssl) " << why;
    }
    KelAllocator *a = KelMallocAllocatorGet();
    KelString cert, key, ca;
    KelStringConstructCStr(&cert, certs.Cert("localhost").c_str(), a);
    KelStringConstructCStr(&key, certs.Key().c_str(), a);
    KelStringConstructCStr(&ca, certs.Ca().c_str(), a);
    Owner listenerOwner;
    KelCsContactMgr listener, client;
    ASSERT_NE(KelCsContactMgrConstruct(&listener, KelSocketTimerLoopGetTimerManager(&loop), 1,
                                       KelThreadGetPriorityMax(), nullptr, kelCsConnNoPrecedence, true, &kOps,
                                       Owner::Unclaimed, &listenerOwner, a),
              nullptr);
    // The fixture's manager was built without TLS, so the secure contact needs a client manager of
    // its own.
    ASSERT_NE(Build(&client, true), nullptr);
    ASSERT_TRUE(KelCsContactMgrStart(&client));
    const int port = ClosedPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    KelSocketAddress where;
    ASSERT_NE(KelSocketAddressConstructV4FromOctets(&where, kLoopback, static_cast<KelUint16>(port)), nullptr);
    // The refused call must not occupy the port, since the secure listener takes the same address
    // next.
    EXPECT_FALSE(KelCsContactMgrAddListenAddressSecure(&manager, &where, &cert, &key, nullptr, nullptr))
        << "no TLS in that manager";
    ASSERT_TRUE(KelCsContactMgrAddListenAddressSecure(&listener, &where, &cert, &key, nullptr, nullptr));
    ASSERT_TRUE(KelCsContactMgrStart(&listener));
    KelCsContactMgrContact *secure = KelCsContactMgrNewContact(&client, &id, true, &owner);
    ASSERT_NE(secure, nullptr);
    ASSERT_TRUE(KelCsContactMgrConnectToContact(&client, secure, address.c_str(), kInterval, true, 10, true, &ca,
                                                nullptr, nullptr, nullptr));
    {
        KelMutexLocker lock(&secure->mutex);
        ASSERT_NE(secure->tls.authorityList, nullptr);
        EXPECT_STREQ(KelStringGetCStr(secure->tls.authorityList), KelStringGetCStr(&ca));
        EXPECT_EQ(secure->tls.certificate, nullptr) << "not given, so absent";
    }
    // There is no wait for the connection first, so the request may be made while the TLS
    // connection is still being set up. The message has to arrive either way.
    ASSERT_TRUE(KelCsContactMgrContactSendRequest(secure, 1, 1, nullptr, KelTimeSecs(8), Bytes("over tls"), 8));
    ASSERT_TRUE(WaitFor([&] { return listenerOwner.UnclaimedCount() == 1; }));
    {
        // The fields are read directly here and not through the copying getters, so the test takes
        // the owner's mutex itself.
        std::lock_guard<std::mutex> lock(listenerOwner.mutex);
        EXPECT_EQ(listenerOwner.unclaimed[0], "over tls");
        EXPECT_TRUE(listenerOwner.lastUnclaimed->isSecure);
    }
    KelCsConnMgrConnReferenceRelease(listenerOwner.lastUnclaimed);
    KelCsContactMgrDeleteContact(&client, secure);
    KelCsContactMgrContactReferenceRelease(secure);
    KelCsContactMgrDestruct(&client);
    KelCsContactMgrDestruct(&listener);
    KelStringDestruct(&cert);
    KelStringDestruct(&key);
    KelStringDestruct(&ca);
}

// Every allocation of a new contact, and of a request queued while a
// reconnect waits, refused in turn: the call fails and leaves nothing. Only
// the caller's allocations are refused: the manager's threads allocate from
// the same allocator at their own pace.
TEST_F(ContactMgrTest, RefusedAllocationsLeaveNothingBehind) {
    KelTestAllocator alloc;
    KelCsContactMgr counted;
    // Only this manager uses the counting allocator. The fixture's manager stays on the plain one,
    // so its blocks do not enter the final count.
    ASSERT_NE(KelCsContactMgrConstruct(&counted, KelSocketTimerLoopGetTimerManager(&loop), 1,
                                       KelThreadGetPriorityMax(), nullptr, kelCsConnNoPrecedence, false, &kOps,
                                       Owner::Unclaimed, &owner, alloc.Get()),
              nullptr);
    ASSERT_TRUE(KelCsContactMgrStart(&counted));
    // A result above 0 shows that at least one allocation was really refused; otherwise the check
    // could pass without testing a failure.
    EXPECT_GT(keltest::FailEachAllocation(&alloc,
                                          [&](size_t) {
                                              KelCsContactMgrContact *c =
                                                  KelCsContactMgrNewContact(&counted, &id, false, &owner);
                                              if (c == nullptr) {
                                                  return false;
                                              }
                                              // A contact that was created is removed again, so
                                              // the attempt that succeeds leaves no blocks and the
                                              // identifier is free for the contact made below.
                                              KelCsContactMgrDeleteContact(&counted, c);
                                              KelCsContactMgrContactReferenceRelease(c);
                                              return true;
                                          },
                                          {.callerThreadOnly = true}),
              0u);
    RawServer server;
    KelCsContactMgrContact *c = KelCsContactMgrNewContact(&counted, &id, false, &owner);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(KelCsContactMgrConnectToContact(&counted, c, server.Address().c_str(), kInterval, true, 10, false,
                                                nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(server.Accept());
    // Does for c what Locked does for the fixture's contact, which this test does not use.
    const auto state = [&](auto f) {
        KelMutexLocker lock(&c->mutex);
        return f();
    };
    ASSERT_TRUE(WaitFor([&] { return state([&] { return c->connected; }); }));
    server.Drop();
    ASSERT_TRUE(WaitFor([&] { return state([&] { return c->connection == nullptr && c->reconnectTimer != nullptr; }); }));
    // The test clock stands still during these attempts, so the reconnect never comes due and each
    // request takes the path through the queue.
    EXPECT_GT(keltest::FailEachAllocation(&alloc,
                                          [&](size_t n) {
                                              const auto number = static_cast<KelUint32>(n);
                                              if (!KelCsContactMgrContactSendRequest(c, number, 1, nullptr,
                                                                                     KelTimeSecs(8), Bytes("q"), 1)) {
                                                  return false;
                                              }
                                              // Completing removes the pending request but not its
                                              // queued message, which is why one message remains
                                              // afterwards.
                                              return KelCsContactMgrContactRequestComplete(c, number, nullptr, nullptr);
                                          },
                                          // The dropped connection's socket is freed on the engine
                                          // thread meanwhile: leaks are counted once, at the end.
                                          {.checkLeaks = false, .callerThreadOnly = true}),
              0u);
    // A refused request that had left its message behind would make this count larger than 1.
    EXPECT_EQ(state([&] { return c->pendingCount; }), 1u) << "the one that went through is queued";
    KelCsContactMgrDeleteContact(&counted, c);
    KelCsContactMgrContactReferenceRelease(c);
    KelCsContactMgrDestruct(&counted);
    // Checked only after the contact and its manager are gone, since both hold blocks from this
    // allocator while they live.
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

}  // namespace
