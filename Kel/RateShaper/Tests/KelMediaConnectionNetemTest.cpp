// Media connections across an impaired link, on the real clock. The link is
// a veth pair between two network namespaces made by the test with netem on
// both ends when KEL_TEST_NETEM=1 asks for it; otherwise, or where netem is
// refused (no sch_netem in the kernel, not root), a lossy relay in the test
// stands between the two on loopback and applies the same impairments from a
// fixed seed, and the test says so. The sender
// protects every four video packets with one FEC packet and answers NACKs by
// RTX from its packet cache, both on its secondary source; the receiver
// rebuilds from FEC and asks for what is still missing. Every packet sent
// must arrive one way or another (2 % and 10 % loss; 50 and 100 ms delay
// with jitter). A bottleneck below the sending rate builds up queueing delay:
// the receiver's bandwidth adjustment must lower the sender's rate within a
// second and a half and raise it again once the bottleneck is gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Kel/MediaPayload/KelRtxPacket.h"
#include "Kel/MediaPayload/KelUlpFecReceiver.h"
#include "Kel/PacketCache/KelPacketCache.h"
#include "Kel/PacketCache/KelRtpPacketCache.h"
#include "Kel/RateShaper/Tests/KelMediaConnectionTestRig.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSeed.h"

namespace {

using keltest::kMediaMs;
using keltest::MediaRig;
using keltest::MediaSide;
using keltest::MediaTransport;

constexpr KelUint32 kVideoSsrc = 0x3500A;
constexpr KelUint32 kRtxSsrc = 0x3500B;
constexpr KelUint8 kVideoPt = 96;
constexpr KelUint8 kFecPt = 97;
constexpr KelUint8 kRtxPt = 98;
constexpr int kFecGroup = 4;
constexpr KelTime kPeriod = 5 * kMediaMs;  // 200 packets a second
constexpr size_t kPayload = 1000;
constexpr KelTime kSec = 1000 * kMediaMs;

// Two namespaces and a veth pair between them, removed again on destruction.
class NetemLink {
  public:
    NetemLink() {
        // The namespaces and netem run only when asked for: a kernel without
        // sch_netem (this project's machines) never ran that path, so the
        // seeded relay is the default.
        const char *wanted = std::getenv("KEL_TEST_NETEM");
        if (wanted == nullptr || std::string(wanted) != "1") {
            why_ = "netem not asked for (KEL_TEST_NETEM=1)";
            return;
        }
        if (geteuid() != 0) {
            why_ = "not root";
            return;
        }
        ip_ = KelTestFindProgram("ip");
        tc_ = KelTestFindProgram("tc");
        if (ip_.empty() || tc_.empty()) {
            why_ = "ip or tc missing (apt-get install iproute2)";
            return;
        }
        const std::string id = std::to_string(getpid());
        ns_[0] = "kel35a" + id;
        ns_[1] = "kel35b" + id;
        dev_[0] = "k35a" + id.substr(id.size() > 8 ? id.size() - 8 : 0);
        dev_[1] = "k35b" + id.substr(id.size() > 8 ? id.size() - 8 : 0);
        made_[0] = Run({ip_, "netns", "add", ns_[0]});
        made_[1] = made_[0] && Run({ip_, "netns", "add", ns_[1]});
        ok_ = made_[1] &&
              Run({ip_, "link", "add", dev_[0], "netns", ns_[0], "type", "veth", "peer", "name", dev_[1], "netns",
                   ns_[1]}) &&
              Run({ip_, "-n", ns_[0], "addr", "add", "10.35.0.1/24", "dev", dev_[0]}) &&
              Run({ip_, "-n", ns_[1], "addr", "add", "10.35.0.2/24", "dev", dev_[1]}) &&
              Run({ip_, "-n", ns_[0], "link", "set", dev_[0], "up"}) &&
              Run({ip_, "-n", ns_[1], "link", "set", dev_[1], "up"});
        if (!ok_) {
            why_ = "network namespaces refused";
            return;
        }
        netem_ = Impair({});
        if (!netem_) {
            why_ = "netem refused (the kernel has no sch_netem)";
        }
    }
    ~NetemLink() {
        for (int i = 1; i >= 0; --i) {
            if (made_[i]) {
                Run({ip_, "netns", "del", ns_[i]});  // takes its end of the veth pair along
            }
        }
    }
    NetemLink(const NetemLink &) = delete;
    NetemLink &operator=(const NetemLink &) = delete;

    bool ok() const { return ok_; }        // namespaces and the veth pair
    bool netem() const { return netem_; }  // and netem on it
    const std::string &why() const { return why_; }
    const char *Address(int side) const { return side == 0 ? "10.35.0.1" : "10.35.0.2"; }

    // The same netem on both ends ({} for none).
    bool Impair(const std::vector<std::string> &netem) {
        for (int i = 0; i < 2; ++i) {
            std::vector<std::string> argv = {tc_, "-n", ns_[i], "qdisc", "replace", "dev", dev_[i], "root", "netem"};
            argv.insert(argv.end(), netem.begin(), netem.end());
            if (netem.empty()) {
                argv.insert(argv.end(), {"delay", "0ms"});
            }
            if (!Run(argv)) {
                return false;
            }
        }
        return true;
    }

    // Moves the calling thread into a namespace (-1: back where it was).
    // Sockets made meanwhile stay in that namespace.
    bool Enter(int side) {
        if (home_ < 0) {
            home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        }
        int fd = side < 0 ? home_ : open(("/var/run/netns/" + ns_[side]).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (side >= 0 && fd >= 0) {
            close(fd);
        }
        if (side < 0 && home_ >= 0) {
            close(home_);
            home_ = -1;
        }
        return entered;
    }

  private:
    static bool Run(const std::vector<std::string> &argv) {
        return keltest::RunToEnd(argv, "", keltest::PeerOptions::Quiet(), std::chrono::seconds(20)).status == 0;
    }
    bool ok_ = false;
    bool netem_ = false;
    bool made_[2] = {false, false};
    int home_ = -1;
    std::string why_, ip_, tc_;
    std::string ns_[2], dev_[2];
};

struct Impairment {
    double loss = 0;           // share of packets lost
    KelTime delay = 0;         // one way
    KelTime jitter = 0;        // uniform in [-jitter, jitter]
    KelUint64 rateBits = 0;    // bottleneck in bits per second, 0: none
};

struct Phase {
    std::vector<std::string> netem;  // {} for a clean link
    Impairment relay;                // the same for the relay
    KelTime duration;
};

// A UDP relay between two endpoints on loopback, per component a socket
// facing each side, that loses, delays and queues behind a bottleneck.
class LossyRelay {
  public:
    explicit LossyRelay(uint32_t seed) : rng_(seed) {
        for (auto &c : socks_) {
            for (int &fd : c) {
                fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in any = Loopback(0);
                ok_ = ok_ && fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&any), sizeof any) == 0;
            }
        }
    }
    ~LossyRelay() {
        for (auto &c : socks_) {
            for (int fd : c) {
                if (fd >= 0) {
                    close(fd);
                }
            }
        }
    }
    LossyRelay(const LossyRelay &) = delete;
    LossyRelay &operator=(const LossyRelay &) = delete;
    bool ok() const { return ok_; }
    // A bottleneck that goes away lets its queue out at once.
    void Set(const Impairment &i) {
        if (impairment_.rateBits && !i.rateBits) {
            std::multimap<KelTime, Held> released;
            const KelTime now = KelTimeGetCurrentMonotonicTime();
            for (auto &[due, held] : held_) {
                released.insert({std::min(due, now), std::move(held)});
            }
            held_.swap(released);
            linkFree_[0] = linkFree_[1] = 0;
        }
        impairment_ = i;
    }
    // The port the side's peer is to send to for a component (0 RTP, 1 RTCP).
    int PortFacing(int side, int component) const {
        sockaddr_in a = {};
        socklen_t n = sizeof a;
        getsockname(socks_[component][side], reinterpret_cast<sockaddr *>(&a), &n);
        return ntohs(a.sin_port);
    }
    void SetEndpoint(int side, int component, int port) { ends_[component][side] = Loopback(port); }

    // Reads what arrived and sends what is due.
    void Poll() {
        const KelTime now = KelTimeGetCurrentMonotonicTime();
        std::vector<KelUint8> buffer(2048);
        for (int c = 0; c < 2; ++c) {
            for (int side = 0; side < 2; ++side) {
                for (;;) {
                    const ssize_t n = recv(socks_[c][side], buffer.data(), buffer.size(), 0);
                    if (n < 0) {
                        break;
                    }
                    if (std::uniform_real_distribution<double>(0, 1)(rng_) < impairment_.loss) {
                        continue;
                    }
                    KelTime due = now + impairment_.delay;
                    if (impairment_.jitter) {
                        due += std::uniform_int_distribution<KelTime>(-impairment_.jitter, impairment_.jitter)(rng_);
                    }
                    if (impairment_.rateBits) {
                        // One queue per direction behind the bottleneck.
                        KelTime &free = linkFree_[side];
                        free = std::max(free, now) +
                               static_cast<KelTime>((n + 28) * 8 * 1000000000ull / impairment_.rateBits);
                        due = std::max(due, free);
                    }
                    held_.insert({due, Held{c, 1 - side, std::vector<KelUint8>(buffer.begin(), buffer.begin() + n)}});
                }
            }
        }
        while (!held_.empty() && held_.begin()->first <= now) {
            const Held &h = held_.begin()->second;
            // Out through the socket facing the receiving side, so that each
            // end sees its packets come from its own destination.
            sendto(socks_[h.component][h.to], h.bytes.data(), h.bytes.size(), 0,
                   reinterpret_cast<const sockaddr *>(&ends_[h.component][h.to]), sizeof(sockaddr_in));
            held_.erase(held_.begin());
        }
    }

  private:
    struct Held {
        int component;
        int to;
        std::vector<KelUint8> bytes;
    };
    static sockaddr_in Loopback(int port) {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    bool ok_ = true;
    int socks_[2][2] = {{-1, -1}, {-1, -1}};  // [component][side it faces]
    sockaddr_in ends_[2][2] = {};             // [component][side]
    KelTime linkFree_[2] = {0, 0};
    std::multimap<KelTime, Held> held_;
    Impairment impairment_;
    std::mt19937 rng_;
};

// The port of a connection's first RTP or RTCP receive address.
int LocalPort(KelMediaConnection *mc, int component) {
    KelVector_KelTransportAddress v;
    KelVectorConstructDefault(&v, KelMediaConnectionGetAllocator(mc));
    (component ? KelMediaConnectionGetRtcpReceiveAddresses : KelMediaConnectionGetRtpReceiveAddresses)(mc, &v);
    int port = -1;
    if (!KelVectorEmpty(&v)) {
        char text[160] = {};
        KelTransportAddressGetAddressAsStr(KelVectorAt(&v, 0), text, sizeof text);
        if (const char *colon = strrchr(text, ':')) {
            port = atoi(colon + 1);
        }
    }
    KelVectorDestruct(&v);
    return port;
}

// desc with its two components' addresses replaced by loopback ports.
void PointAt(KelConnection *desc, KelTransport *udp, int rtpPort, int rtcpPort, KelAllocator *a) {
    KelVector_KelComponent components;
    KelVectorConstructCopy(&components, KelConnectionGetComponentList(desc));
    for (KelSizeT i = 0; i < KelVectorSize(&components); ++i) {
        KelComponent *component = KelVectorAt(&components, i);
        const std::string text =
            "127.0.0.1:" + std::to_string(KelComponentGetType(component) == KEL_COMPONENT_RTP ? rtpPort : rtcpPort);
        KelVector_KelTransportAddress v;
        KelVectorConstructDefault(&v, a);
        KelTransportAddress address;
        KelTransportAddressConstructFromString(&address, udp, text.c_str(), text.size());
        KelVectorPushBack(&v, &address);
        KelTransportAddressDestruct(&address);
        KelComponentSetAddressList(component, &v);
        KelVectorDestruct(&v);
    }
    KelConnectionSetComponentList(desc, &components);
    KelVectorDestruct(&components);
}

struct Case {
    const char *name;
    std::vector<Phase> phases;
    bool checkRate;  // the bottleneck is the second of three phases
};

// What the receiver got, and how.
struct Delivery {
    std::set<KelUint16> direct, rebuilt, retransmitted;
    bool Has(KelUint16 seq) const { return direct.count(seq) || rebuilt.count(seq) || retransmitted.count(seq); }
};

class MediaConnectionNetemTest : public ::testing::TestWithParam<Case> {};

TEST_P(MediaConnectionNetemTest, EveryPacketArrivesAndTheRateFollowsTheLink) {
    const Case &c = GetParam();
    NetemLink link;
    const bool netem = link.netem();
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    LossyRelay relay(seed);
    if (!netem) {
        ASSERT_TRUE(relay.ok());
        printf("[ NOTE     ] %s: %s; a lossy relay on loopback stands in\n", c.name, link.why().c_str());
    }
    MediaRig rig(MediaTransport::Udp, false, true);
    ASSERT_TRUE(rig.ok);
    ASSERT_TRUE(KelPacketCacheInitialize());
    KelConnection la, lb;
    for (int side = 0; side < 2; ++side) {
        if (netem) {
            rig.host = link.Address(side);
            ASSERT_TRUE(link.Enter(side));
        }
        rig.Describe(side == 0 ? &la : &lb, KEL_SOURCETYPE_VIDEO, KEL_PROFILE_AVPF, 1);
        const bool built = rig.Build(side == 0 ? &rig.sideA : &rig.sideB, side == 0 ? &la : &lb, 1);
        if (netem) {
            ASSERT_TRUE(link.Enter(-1));
        }
        ASSERT_TRUE(built);
    }
    KelConnectionDestruct(&la);
    KelConnectionDestruct(&lb);
    if (netem) {
        ASSERT_TRUE(rig.Connect());
    } else {
        // Each side's description as its peer sees it: the relay's ports.
        KelConnection d[2];
        for (int side = 0; side < 2; ++side) {
            KelMediaConnection *mc = side == 0 ? &rig.sideA.mc : &rig.sideB.mc;
            ASSERT_TRUE(KelMediaConnectionGetLocalConnection(mc, &d[side]));
            for (int component = 0; component < 2; ++component) {
                relay.SetEndpoint(side, component, LocalPort(mc, component));
            }
            PointAt(&d[side], rig.Transport(), relay.PortFacing(1 - side, 0), relay.PortFacing(1 - side, 1), rig.a);
        }
        EXPECT_TRUE(KelMediaConnectionConnect(&rig.sideA.mc, &d[1], true));
        EXPECT_TRUE(KelMediaConnectionConnect(&rig.sideB.mc, &d[0], true));
        KelConnectionDestruct(&d[0]);
        KelConnectionDestruct(&d[1]);
    }
    // The rig's clock runs; the relay is served between the engine's turns.
    auto run = [&](KelTime duration) {
        const KelTime end = KelTimeGetCurrentMonotonicTime() + duration;
        do {
            relay.Poll();
            rig.Run(std::min<KelTime>(std::max<KelTime>(end - KelTimeGetCurrentMonotonicTime(), 0), kMediaMs));
        } while (KelTimeGetCurrentMonotonicTime() < end);
        relay.Poll();
    };
    run(100 * kMediaMs);

    KelRtpPacketCache cache;
    ASSERT_NE(nullptr, KelRtpPacketCacheConstruct(&cache, 1024, rig.a));
    KelUint16 rtxSeq = 1;
    rig.sideA.onNack = [&](MediaSide *, const std::vector<std::pair<KelUint32, KelUint16>> &lost) {
        for (const auto &[ssrc, seq] : lost) {
            KelRtpPacketCacheEntry *entry = KelRtpPacketCacheGetEntry(&cache, seq);
            KelMediaDescription *original =
                entry ? KelMediaPayloadFindMediaDescriptionByFormat(&entry->payload, kelMediaFormatKeyPacket) : nullptr;
            if (ssrc != kVideoSsrc || !original) {
                continue;
            }
            KelRtxPacket rtx;
            KelRtxPacketConstruct(&rtx, seq, KelMediaDescriptionGetData(original));
            KelDataBuffer body;
            KelDataBufferConstruct(&body, 0, rig.a);
            KelRtxPacketEncodePayload(&rtx, &body, rig.a);
            KelRtpHeader h;
            KelRtpHeaderConstruct(&h, rig.a);
            h.sourceId = kRtxSsrc;
            h.sequenceNumber = rtxSeq++;
            h.timestamp = entry->header.timestamp;
            h.payloadType = kRtxPt;
            KelMediaConnectionSendRtp(&rig.sideA.mc, &h, nullptr, &body, KEL_TIME_INFINITE, -1, &rig.sideA.aba,
                                      nullptr);
            KelRtpHeaderDestruct(&h);
            KelDataBufferDestruct(&body);
            KelRtxPacketDestruct(&rtx);
        }
    };

    // The receiver: FEC first, then NACK for whatever a gap still lacks.
    Delivery delivery;
    KelUlpFecReceiver fec;
    struct FecContext {
        Delivery *delivery;
        KelMediaConnection *mc;
    } fecContext = {&delivery, &rig.sideB.mc};
    ASSERT_NE(nullptr, KelUlpFecReceiverConstruct(
                           &fec, kVideoSsrc, 64,
                           [](KelUlpFecReceiver *, void *user, const KelRtpHeader *h, const KelDataBuffer *) {
                               auto *ctx = static_cast<FecContext *>(user);
                               if (!ctx->delivery->Has(h->sequenceNumber)) {
                                   ctx->delivery->rebuilt.insert(h->sequenceNumber);
                               }
                               KelMediaConnectionClearNack(ctx->mc, kVideoSsrc, h->sequenceNumber);
                           },
                           &fecContext, rig.a));
    bool tracking = false;
    int nacksAsked = 0;
    bool haveHighest = false;
    KelUint16 highest = 0;
    rig.sideB.lean = true;
    rig.sideB.onRtp = [&](MediaSide *side, const KelRtpHeader *h, const KelDataBuffer *payload) {
        KelMediaConnection *mc = &side->mc;
        if (h->sourceId == kRtxSsrc && h->payloadType == kFecPt) {
            KelUlpFecReceiverFecPacketReceived(&fec, payload);
            return;
        }
        if (h->sourceId == kRtxSsrc && h->payloadType == kRtxPt) {
            KelRtxPacket rtx;
            if (KelRtxPacketConstructFromPayload(&rtx, payload)) {
                const KelUint16 seq = KelRtxPacketGetOriginalSequenceNumber(&rtx);
                if (!delivery.Has(seq)) {
                    delivery.retransmitted.insert(seq);
                }
                KelMediaConnectionClearNack(mc, kVideoSsrc, seq);
                KelRtxPacketDestruct(&rtx);
            }
            return;
        }
        if (h->sourceId != kVideoSsrc) {
            return;
        }
        if (!tracking) {
            tracking = KelMediaConnectionSendNacksForSource(mc, kVideoSsrc, 512);
        }
        const KelUint16 seq = h->sequenceNumber;
        if (!delivery.Has(seq)) {
            delivery.direct.insert(seq);
        }
        KelUlpFecReceiverMediaPacketReceived(&fec, h, payload);
        KelMediaConnectionClearNack(mc, kVideoSsrc, seq);
        if (haveHighest && static_cast<KelInt16>(seq - highest) > 0) {
            for (KelUint16 s = static_cast<KelUint16>(highest + 1); s != seq; ++s) {
                if (!delivery.Has(s)) {
                    nacksAsked += KelMediaConnectionSendNack(mc, kVideoSsrc, s) ? 1 : 0;
                }
            }
        }
        if (!haveHighest || static_cast<KelInt16>(seq - highest) > 0) {
            highest = seq;
            haveHighest = true;
        }
    };
    // The sender: 200 packets a second, one FEC packet after every four.
    KelUint16 seq = 1000;
    KelUlpFecPacketPtr group;
    KelSharedPtrConstructDefault(&group);
    KelVector_KelUlpFecPacketPtr groupList;
    KelVectorConstructDefault(&groupList, rig.a);
    std::vector<KelUint8> bytes(kPayload);
    auto sendOne = [&] {
        if (KelVectorEmpty(&groupList)) {
            KelSharedPtrDestruct(&group);
            KelUlpFecPacketPtrConstructNew(&group, rig.a);
            KelVectorPushBack(&groupList, &group);
        }
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, rig.a);
        h.sourceId = kVideoSsrc;
        h.sequenceNumber = seq;
        h.timestamp = seq * 450u;
        h.payloadType = kVideoPt;
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<KelUint8>(seq + i);
        }
        KelDataBuffer payload;
        KelDataBufferConstruct(&payload, bytes.size(), rig.a);
        memcpy(KelDataBufferGetData(&payload), bytes.data(), bytes.size());
        KelDataBufferSetLength(&payload, bytes.size());
        KelMediaConnectionAddDummyExtensionHeaders(&rig.sideA.mc, &h, nullptr);
        KelUlpFecPacketAddMediaPacket(KelSharedPtrGet(&group), &h, &payload);
        KelMediaConnectionSendRtp(&rig.sideA.mc, &h, nullptr, &payload, KEL_TIME_INFINITE, -1, &rig.sideA.aba,
                                  &groupList);
        KelMediaPayload cached;
        KelMediaPayloadConstructDefault(&cached, rig.a);
        KelMediaDescription d;
        KelMediaDescriptionConstructFromDataBuffer(&d, kelMediaFormatKeyPacket, &payload);
        KelMediaPayloadInsertMediaDescriptionByFormat(&cached, kelMediaFormatKeyPacket, &d);
        KelMediaDescriptionDestruct(&d);
        KelRtpPacketCacheAddEntry(&cache, &h, &cached, true, seq == 1000);
        KelMediaPayloadDestruct(&cached);
        KelDataBufferDestruct(&payload);
        KelRtpHeaderDestruct(&h);
        ++seq;
        if ((seq - 1000) % kFecGroup == 0) {
            KelDataBuffer body;
            KelDataBufferConstruct(&body, 0, rig.a);
            KelUlpFecPacketEncodePayload(KelSharedPtrGet(&group), &body, rig.a);
            KelRtpHeader f;
            KelRtpHeaderConstruct(&f, rig.a);
            f.sourceId = kRtxSsrc;  // FEC and RTX share the secondary source and its numbers
            f.sequenceNumber = rtxSeq++;
            f.payloadType = kFecPt;
            KelMediaConnectionSendRtp(&rig.sideA.mc, &f, nullptr, &body, KEL_TIME_INFINITE, -1, &rig.sideA.aba,
                                      nullptr);
            KelRtpHeaderDestruct(&f);
            KelDataBufferDestruct(&body);
            KelVectorClear(&groupList);
        }
    };

    // Phases; the sender's rate is sampled as it changes.
    std::vector<std::pair<KelTime, KelInt64>> rates;  // (time since start, send bandwidth)
    std::vector<KelTime> phaseStarts;
    const KelTime start = KelTimeGetCurrentMonotonicTime();
    KelTime nextSend = start;
    for (const Phase &phase : c.phases) {
        if (netem) {
            ASSERT_TRUE(link.Impair(phase.netem));
        }
        relay.Set(phase.relay);
        phaseStarts.push_back(KelTimeGetCurrentMonotonicTime() - start);
        const KelTime end = KelTimeGetCurrentMonotonicTime() + phase.duration;
        while (KelTimeGetCurrentMonotonicTime() < end) {
            const KelTime now = KelTimeGetCurrentMonotonicTime();
            if (now >= nextSend) {
                sendOne();
                nextSend += kPeriod;
            }
            const KelInt64 rate = KelAbaGetSendBandwidth(&rig.sideA.aba);
            if (rates.empty() || rates.back().second != rate) {
                rates.push_back({now - start, rate});
            }
            run(std::max<KelTime>(std::min(nextSend, end) - KelTimeGetCurrentMonotonicTime(), 0));
        }
    }
    if (netem) {
        ASSERT_TRUE(link.Impair({}));
    }
    relay.Set({});
    // A few packets over the mended link close the last FEC group and show
    // the receiver any gap at the end (a NACK needs a later packet).
    for (int i = 0; i <= kFecGroup; ++i) {
        sendOne();
        run(kPeriod);
    }
    auto countMissing = [&] {
        int n = 0;
        for (KelUint16 s = 1000; s != seq; ++s) {
            n += !delivery.Has(s);
        }
        return n;
    };
    // Late NACKs and retransmissions, for as long as something is missing.
    const KelTime graceEnd = KelTimeGetCurrentMonotonicTime() + 4000 * kMediaMs;
    while (KelTimeGetCurrentMonotonicTime() < graceEnd && countMissing() > 0) {
        run(10 * kMediaMs);
        const KelInt64 rate = KelAbaGetSendBandwidth(&rig.sideA.aba);
        if (rates.back().second != rate) {
            rates.push_back({KelTimeGetCurrentMonotonicTime() - start, rate});
        }
    }
    const int sent = seq - 1000;
    const int missing = countMissing();
    printf("[ NOTE     ] %s: %d NACKs asked, %zu reached the sender; %d ABA feedbacks reached it\n", c.name,
           nacksAsked, rig.sideA.nacks.size(), rig.sideA.abaFeedbackReceived);
    printf("[ NOTE     ] %s: %d sent, %zu direct, %zu rebuilt by FEC, %zu by RTX, %d missing; rate changes:",
           c.name, sent, delivery.direct.size(), delivery.rebuilt.size(), delivery.retransmitted.size(), missing);
    for (const auto &[t, r] : rates) {
        printf(" %.2fs:%lld", static_cast<double>(t) / 1e9, static_cast<long long>(r));
    }
    printf("\n");
    std::string missingList;
    for (KelUint16 s = 1000; s != seq; ++s)
        if (!delivery.Has(s)) missingList += " " + std::to_string(s);
    EXPECT_EQ(0, missing) << "every packet arrives directly, by FEC or by RTX; missing:" << missingList << " of 1000.." << seq - 1 << " highest " << highest;
    bool lossy = false;
    for (const Phase &p : c.phases) {
        lossy = lossy || p.relay.loss > 0;
    }
    if (lossy) {
        EXPECT_GT(delivery.rebuilt.size() + delivery.retransmitted.size(), 0u);
    }
    if (c.checkRate) {
        // The rate in force at the end of each phase, and how soon the loss lowered it.
        auto rateAt = [&](KelTime t) {
            KelInt64 r = KEL_ABA_RATE_UNSET;
            for (const auto &[when, rate] : rates) {
                if (when <= t) {
                    r = rate;
                }
            }
            return r;
        };
        const KelTime lossStart = phaseStarts[1], lossEnd = phaseStarts[2];
        const KelInt64 before = rateAt(lossStart), during = rateAt(lossEnd);
        ASSERT_NE(KEL_ABA_RATE_UNSET, before) << "feedback before the bottleneck";
        EXPECT_LT(during, before) << "lowered behind the bottleneck";
        // Once the queue has drained, the rate climbs again.
        bool raised = false;
        for (size_t i = 1; i < rates.size(); ++i) {
            raised = raised || (rates[i].first > lossEnd && rates[i].second > rates[i - 1].second);
        }
        EXPECT_TRUE(raised) << "raised again once it is gone";
        KelTime firstDrop = -1;
        for (const auto &[when, rate] : rates) {
            if (when > lossStart && rate < before) {
                firstDrop = when - lossStart;
                break;
            }
        }
        EXPECT_GE(firstDrop, 0);
        EXPECT_LT(firstDrop, 1500 * kMediaMs) << "reaction within one second and a half";
    }
    KelVectorDestruct(&groupList);
    KelSharedPtrDestruct(&group);
    KelUlpFecReceiverDestruct(&fec);
    rig.sideA.onNack = nullptr;
    rig.sideB.onRtp = nullptr;
    KelRtpPacketCacheDestruct(&cache);
    KelPacketCacheUninitialize();
}


Impairment Loss(double share) {
    Impairment i;
    i.loss = share;
    return i;
}
Impairment Delay(KelTime delay, KelTime jitter) {
    Impairment i;
    i.delay = delay;
    i.jitter = jitter;
    return i;
}
Impairment Bottleneck(KelUint64 bits) {
    Impairment i;
    i.rateBits = bits;
    return i;
}

INSTANTIATE_TEST_SUITE_P(
    Impairments, MediaConnectionNetemTest,
    ::testing::Values(
        Case{"Loss2", {{{"loss", "2%"}, Loss(0.02), 1500 * kMediaMs}}, false},
        Case{"Loss10", {{{"loss", "10%"}, Loss(0.10), 1500 * kMediaMs}}, false},
        Case{"Delay50", {{{"delay", "50ms", "10ms"}, Delay(50 * kMediaMs, 10 * kMediaMs), 1500 * kMediaMs}}, false},
        Case{"Delay100", {{{"delay", "100ms", "20ms"}, Delay(100 * kMediaMs, 20 * kMediaMs), 1500 * kMediaMs}}, false},
        // 200 packets a second of 1,000 bytes are about 1.9 Mbit/s with their headers.
        Case{"Bottleneck",
             {{{}, {}, 2 * kSec},
              {{"rate", "1mbit", "limit", "10000"}, Bottleneck(1000000), 1500 * kMediaMs},
              {{}, {}, 3500 * kMediaMs}},
             true}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace
