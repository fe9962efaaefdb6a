// Test support for the ICE agent: a network of UDP and TCP transports on one
// socket engine and one timer manager that the test thread drives itself
// under the test clock, so that every timer fires at its exact time and every
// datagram sent on loopback is handled before the clock moves on; agents
// (a session with one stream) on that network; a log record with the test
// clock time of every line.
#ifndef KEL_ICE_TESTS_KELICETESTSUPPORT_H
#define KEL_ICE_TESTS_KELICETESTSUPPORT_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Ice/KelIce.h"
#include "Kel/Ice/KelIceMediaStream.h"
#include "Kel/Ice/KelIceMultimediaSession.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Os/KelTimer.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportAddress.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Testing/KelTestTimerSupport.h"

extern char **environ;

namespace icetest {

// One millisecond in KelTime units, which are nanoseconds: 20 * kMs is 20,000,000.
constexpr KelTime kMs = 1000000;

struct LogLine {
    KelTime at;  // test clock
    KelLogLevel level;
    std::string message;
};

// Keeps the ICE module started and records the lines of the filter with the
// test clock time at which they were logged.
class IceLog {
  public:
    // A test that needs fewer lines passes a narrower filter. Checks here are EXPECT, since the
    // ASSERT macros return from the function and cannot be used in a constructor.
    explicit IceLog(const char *filter = "debug@KelIce +sent@KelStun") {
        started_ = KelIceInitialize();
        EXPECT_TRUE(started_);
        KelLogListenerConstruct(&listener_, Callback, this, KelMallocAllocatorGet());
        EXPECT_TRUE(KelLogListenerSetLevelsAndCategoriesFromString(&listener_, filter, false)) << filter;
        // Registered last, when the module is started and the levels are set, because Callback can
        // run from here on.
        KelLogRegisterListener(&listener_);
    }
    // Undoes the constructor backwards: unregistering comes first so that no record reaches a
    // destructed listener. The module is stopped only if its start succeeded, which keeps the two
    // calls paired.
    ~IceLog() {
        KelLogUnregisterListener(&listener_);
        KelLogListenerDestruct(&listener_);
        if (started_) {
            KelIceUninitialize();
        }
    }
    // The listener holds this as its user data, so the object must stay where it was built.
    IceLog(const IceLog &) = delete;
    IceLog &operator=(const IceLog &) = delete;

    // Plain substring search, oldest line first. The lines are returned as copies, so the result
    // stays usable after Clear or after further logging.
    std::vector<LogLine> Find(const std::string &text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<LogLine> found;
        for (const LogLine &l : lines_) {
            if (l.message.find(text) != std::string::npos) {
                found.push_back(l);
            }
        }
        return found;
    }
    // Takes no lock itself: Find locks the mutex, and a std::mutex must not be locked twice by one
    // thread.
    size_t Count(const std::string &text) const { return Find(text).size(); }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

  private:
    // May be called on whichever thread logs, hence the lock. The message is copied into a string,
    // with a null message stored as an empty one.
    static void Callback(KelLogListener *listener, const KelLogRecord *r) {
        auto *self = static_cast<IceLog *>(KelLogListenerGetUserData(listener));
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({KelTimeGetCurrentMonotonicTime(), r->level, r->message != nullptr ? r->message : ""});
    }

    bool started_ = false;
    KelLogListener listener_;
    // Mutable so that the const Find can lock it.
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Transports on an engine and a timer manager driven by the test thread.
class Net {
  public:
    Net() {
        // The test clock is switched on before the timer manager is built, so the manager never
        // sees real time. It starts at 1000 s rather than at zero.
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        allocator = KelMallocAllocatorGet();
        // The chain stops at the first construction that fails and leaves ok false, so tests have
        // to check ok before they use the net.
        ok = KelSocketEngineConstruct(&engine, allocator) != nullptr &&
             KelTimerManagerConstruct(&timers, 64, 1, allocator) != nullptr &&
             KelUdpTransportConstruct(&udp, &engine, allocator) != nullptr &&
             KelTcpTransportConstruct(&tcp, &engine, allocator) != nullptr;
    }
    // Reverse order of construction: the transports were built on the engine and go before it, and
    // the clock is handed back last. Agents on this net must be gone by then.
    ~Net() {
        KelTcpTransportDestruct(&tcp);
        KelUdpTransportDestruct(&udp);
        KelTimerManagerDestruct(&timers);
        KelSocketEngineDestruct(&engine);
        KelTimeSetTestClock_(false, 0);
    }
    Net(const Net &) = delete;
    Net &operator=(const Net &) = delete;

    KelTransport *Udp() { return &udp.base; }
    KelTransport *Tcp() { return &tcp.base; }

    // Handles what the sockets have ready until they are quiet.
    void Pump() {
        // Counts idle passes in a row, because handling one datagram may put an answer into
        // another socket. The passes busy, idle, busy, idle, idle, idle end the loop after six.
        // The cap of 200 bounds it when traffic never stops.
        int quiet = 0;
        for (int i = 0; i < 200 && quiet < 3; ++i) {
            // The zero timeout keeps the call from waiting for traffic in real time.
            KelSocketEngineExecute(&engine, 0);
            quiet = engine.callbackHasRun ? 0 : quiet + 1;
        }
    }
    // Runs due timers and traffic, then moves the clock from one timer expiry
    // to the next until duration has passed.
    void Run(KelTime duration) {
        keltest::RunTimersOnTestClock(&timers, duration, [this] { Pump(); });
    }
    // Runs until cond holds or limit passed; true when it held.
    template <typename Cond>
    bool RunUntil(Cond cond, KelTime limit) {
        // The deadline is in test time, so a limit of 30 seconds costs only the work done in it.
        KelTime end = KelTimeGetCurrentMonotonicTime() + limit;
        while (!cond()) {
            if (KelTimeGetCurrentMonotonicTime() >= end) {
                return false;
            }
            // Steps of 1 ms let cond be checked often: the clock stands at most about 1 ms past
            // the moment at which it became true. cond is tested before the first step, so a limit
            // of 0 still succeeds if it already holds.
            Run(kMs);
        }
        return true;
    }

    bool ok = false;
    KelAllocator *allocator = nullptr;
    KelSocketEngine engine;
    KelTimerManager timers;
    KelUdpTransport udp;
    KelTcpTransport tcp;
};

// text: an address with its port, "127.0.0.1:0" or "[::1]:0".
inline KelTransportAddress Address(KelTransport *t, const char *text) {
    KelSocketAddress sa;
    KelSocketAddressConstructCStr(&sa, text);
    KelTransportAddress a;
    // The address is handed to the caller, who has to destruct it, as the Agent constructor does
    // for its list.
    KelTransportAddressConstructFromSocketAddress(&a, t, &sa);
    return a;
}

inline std::string Text(const KelTransportAddress *a) {
    // Starts as an empty string, so the result is well defined even if nothing is written into it.
    char text[256] = "";
    KelTransportAddressGetAddressAsStr(a, text, sizeof text);
    return text;
}

// One session with one stream of two components.
struct Agent {
    struct Received {
        KelUint32 component;
        std::string bytes;
    };

    // Takes over the addresses in locals and destructs them, so callers can pass temporaries from
    // Address. Passing timers puts the session on another manager, such as that of a loop thread;
    // null means the net's own.
    Agent(Net *net, std::vector<KelTransportAddress> locals, bool offerer, KelUint32 components = 2,
          KelTimerManager *timers = nullptr)
        : net(net) {
        KelIceMultimediaSessionConstruct(&session, timers != nullptr ? timers : &net->timers, net->allocator);
        KelIceMultimediaSessionSetOfferer(&session, offerer);
        KelVector_KelTransportAddress v;
        KelVectorConstructDefault(&v, net->allocator);
        for (KelTransportAddress &a : locals) {
            KelVectorPushBack(&v, &a);
            KelTransportAddressDestruct(&a);
        }
        // The stream gets this as its user data, so an Agent must not be copied or moved. A
        // failure is kept in built for the test to check.
        built = KelIceMediaStreamConstruct(&stream, components, &session, &v, OnPacket, OnClosed, this,
                                           net->allocator) != nullptr;
        KelVectorDestruct(&v);
    }
    // The stream goes before its session, and only if it was constructed.
    ~Agent() {
        if (built) {
            KelIceMediaStreamDestruct(&stream);
        }
        KelIceMultimediaSessionDestruct(&session);
    }
    Agent(const Agent &) = delete;
    Agent &operator=(const Agent &) = delete;

    // The result tells only whether gathering started; its end is reported through OnGathered in
    // gatherDone and gatherSuccess.
    bool Gather() { return KelIceMediaStreamStartAddressGathering(&stream, OnGathered, this); }
    // Gives peer's credentials and valid candidates to this agent.
    bool Learn(Agent &peer) {
        const char *u;
        const char *p;
        KelBool lite;
        KelIceMediaStreamGetLocalIceState(&peer.stream, &u, &p, &lite);
        if (!KelIceMediaStreamSetRemoteIceState(&stream, u, p, lite)) {
            return false;
        }
        // Components count from 1. The peer must have gathered before this, since its local
        // candidates are read here.
        for (KelUint32 c = 1; c <= KelIceMediaStreamGetComponents(&stream); ++c) {
            KelVector_KelTransportAddress v;
            KelVectorConstructDefault(&v, net->allocator);
            KelIceMediaStreamGetLocalAddresses(&peer.stream, c, &v, true);
            bool ok = KelIceMediaStreamSetRemoteAddresses(&stream, c, &v);
            // Destructed before the result is looked at, so the early return leaks nothing.
            KelVectorDestruct(&v);
            if (!ok) {
                return false;
            }
        }
        return true;
    }
    bool Check() { return KelIceMediaStreamStartConnectivityChecking(&stream, OnChecked, this); }
    // Can be polled from the test thread while OnChecked runs on a loop thread, because the flag
    // is atomic.
    bool Done() const { return checkDone.load(); }

    std::string SelectedLocal(KelUint32 c) { return Selected(c, true); }
    std::string SelectedRemote(KelUint32 c) { return Selected(c, false); }
    std::string Selected(KelUint32 c, bool local) {
        KelTransportAddress a;
        KelBool ok = local ? KelIceMediaStreamGetSelectedLocalAddress(&stream, c, &a)
                           : KelIceMediaStreamGetSelectedRemoteAddress(&stream, c, &a);
        // On failure there is no address to destruct, so the function returns early with a marker
        // text that tests can compare against.
        if (!ok) {
            return "(none)";
        }
        std::string t = Text(&a);
        KelTransportAddressDestruct(&a);
        return t;
    }
    bool Send(KelUint32 c, const std::string &bytes) {
        return KelIceMediaStreamSend(&stream, c, bytes.data(), bytes.size());
    }

    static void OnPacket(KelIceMediaStream *s, KelUint32 c, const KelUint8 *data, KelSizeT length,
                         const KelTransportPacketInfo *) {
        // This callback has no user data argument, so the agent is found through the stream.
        auto *self = static_cast<Agent *>(KelIceMediaStreamGetUserData(s));
        std::lock_guard<std::mutex> lock(self->mutex);
        // The bytes are copied, since data belongs to the caller of this callback.
        self->received.push_back({c, std::string(reinterpret_cast<const char *>(data), length)});
    }
    size_t ReceivedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }
    static void OnClosed(KelIceMediaStream *s, KelUint32 c) {
        static_cast<Agent *>(KelIceMediaStreamGetUserData(s))->closedComponents.push_back(c);
    }
    static void OnGathered(KelIceMediaStream *, KelBool complete, KelBool success, void *userData) {
        auto *self = static_cast<Agent *>(userData);
        // Calls that do not carry complete are ignored, so gatherSuccess holds the final outcome.
        if (complete) {
            self->gatherDone = true;
            self->gatherSuccess = success;
        }
    }
    static void OnChecked(KelIceMediaStream *, KelBool success, void *userData) {
        auto *self = static_cast<Agent *>(userData);
        // Counted apart from the flag, so a test can tell one report from several.
        ++self->checkCallbacks;
        self->checkDone = true;
        self->checkSuccess = success;
    }

    Net *net;
    KelIceMultimediaSession session;
    KelIceMediaStream stream;
    bool built = false;
    bool gatherDone = false;
    bool gatherSuccess = false;
    std::atomic<bool> checkDone{false};
    std::atomic<bool> checkSuccess{false};
    std::mutex mutex;  // received, when a socket/timer loop thread delivers
    int checkCallbacks = 0;
    std::vector<Received> received;
    std::vector<KelUint32> closedComponents;
};

// A plain UDP socket on loopback for hand-made peers: sinks and hostile senders.
struct RawUdp {
    explicit RawUdp(const char *ip = "127.0.0.1") {
        // Non-blocking, so that Receive returns at once when nothing is waiting.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        // Zeroed, which leaves the port at 0: bind then lets the system choose a free one, and
        // getsockname reads it back.
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &sin.sin_addr);
        bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
        socklen_t len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
        // Kept in host byte order.
        port = ntohs(sin.sin_port);
    }
    ~RawUdp() { close(fd); }
    RawUdp(const RawUdp &) = delete;
    RawUdp &operator=(const RawUdp &) = delete;

    void SendTo(const KelSocketAddress *to, const std::vector<KelUint8> &bytes) {
        sockaddr_storage ss;
        // Passed in as the size of the buffer; sendto then takes it as the length of the address.
        socklen_t len = sizeof ss;
        sockaddr *sa = KelSocketAddressGetSockaddr(to, reinterpret_cast<sockaddr *>(&ss), &len);
        sendto(fd, bytes.data(), bytes.size(), 0, sa, len);
    }
    // The next datagram, or empty.
    std::vector<KelUint8> Receive() {
        // A datagram longer than 2048 bytes is cut to that size by recv.
        std::vector<KelUint8> buffer(2048);
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        // An error, such as nothing waiting, and a datagram of zero length both give an empty
        // vector, so the caller cannot tell them apart.
        buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buffer;
    }

    int fd = -1;
    KelUint16 port = 0;
};

}  // namespace icetest

#endif
