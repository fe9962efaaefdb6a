// The SVC packet tracker: hand-made packet sequences for its decisions
// (first packets, gaps, late and duplicate packets, jumps, base access units
// that end and start around a loss), each run at sequence numbers far from
// and across the 16-bit wrap; then the multi-layer streams of
// ../shared/h264-svc packetised one layer representation per aggregate,
// through loss and reorder patterns, against the layers their scalability
// SEI declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Kel/Testing/KelTestSvcStreams.h"
#include "Kel/Video/H264/Common/KelH264Sei.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"
#include "Kel/Video/H264/Payload/KelH264SvcHeader.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacketTracker.h"
#include "Kel/Video/H264/Payload/Tests/KelH264PayloadTestSupport.h"

namespace {

using namespace kelh264payloadtest;

// One PACSI's fields, as the tracker reads them.
struct Layer {
    int tid, did, qid;
    bool i, s, e;
    int tl0, idr;
};

// "N12", or "X12 received" with a reason. (Appended piece by piece: GCC 12
// warns falsely about "literal" + std::string in optimised builds.)
std::string Call(char kind, int seq, const char *reason = nullptr) {
    std::string text(1, kind);
    text += std::to_string(seq);
    if (reason != nullptr) {
        text += ' ';
        text += reason;
    }
    return text;
}

// A tracker that writes its callbacks down: "N12" for needed(12),
// "X12 received" for notNeeded(12, received).
struct Recorder {
    KelTestAllocator ta;
    KelH264SvcPacketTracker t;
    std::vector<std::string> calls;
    bool constructed = false;

    explicit Recorder(KelUint32 entries) {
        constructed = KelH264SvcPacketTrackerConstruct(&t, entries, Needed, NotNeeded, this, ta.Get()) != nullptr;
    }
    ~Recorder() {
        if (constructed) {
            KelH264SvcPacketTrackerDestruct(&t);
        }
    }
    static Recorder *Of(KelH264SvcPacketTracker *t) {
        return static_cast<Recorder *>(KelH264SvcPacketTrackerGetUserData(t));
    }
    static void Needed(KelH264SvcPacketTracker *t, KelUint16 seq) { Of(t)->calls.push_back(Call('N', seq)); }
    static void NotNeeded(KelH264SvcPacketTracker *t, KelUint16 seq, KelH264SvcPacketTrackerState reason) {
        Of(t)->calls.push_back(Call('X', seq, KelH264SvcPacketTrackerStateGetString(reason)));
    }
    // Returns the result; isOld goes to *old when given.
    bool Packet(KelUint16 seq, const Layer &l, const KelH264SvcScalabilityInfoSei *ssei = nullptr,
                bool *old = nullptr, const KelH264SvcScalabilityInfoLyrsNotPresentSei *lnp = nullptr) {
        KelH264SvcPacsi p;
        KelH264SvcPacsiConstruct(&p, ta.Get());
        KelH264SvcPacsiSetTid(&p, static_cast<KelUint8>(l.tid));
        KelH264SvcPacsiSetDid(&p, static_cast<KelUint8>(l.did));
        KelH264SvcPacsiSetQid(&p, static_cast<KelUint8>(l.qid));
        KelH264SvcPacsiSetI(&p, l.i);
        KelH264SvcPacsiSetS(&p, l.s);
        KelH264SvcPacsiSetE(&p, l.e);
        KelH264SvcPacsiSetY(&p, 1);
        KelH264SvcPacsiSetTl0PicIdx(&p, static_cast<KelUint8>(l.tl0));
        KelH264SvcPacsiSetIdrPicId(&p, static_cast<KelUint16>(l.idr));
        KelBool isOld = false;
        const bool result = KelH264SvcPacketTrackerPacketReceived(&t, seq, &p, ssei, lnp, &isOld);
        KelH264SvcPacsiDestruct(&p);
        if (old != nullptr) {
            *old = isOld;
        }
        return result;
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

// An SSEI of the given layers (temporal, dependency, quality ids).
struct Ssei {
    KelTestAllocator ta;
    KelH264SvcScalabilityInfoSei s;
    explicit Ssei(const std::vector<std::array<int, 3>> &layers) {
        KelH264SvcScalabilityInfoSeiConstruct(&s, static_cast<KelUint>(layers.size()), ta.Get());
        for (size_t i = 0; i < layers.size(); ++i) {
            KelH264SvcScalabilityInfoSeiLyrCfg *l = KelH264SvcScalabilityInfoSeiGetLyrCfg(&s, static_cast<KelUint>(i));
            KelH264SvcScalabilityInfoSeiLyrCfgSetTId(l, static_cast<KelUint8>(layers[i][0]));
            KelH264SvcScalabilityInfoSeiLyrCfgSetDId(l, static_cast<KelUint8>(layers[i][1]));
            KelH264SvcScalabilityInfoSeiLyrCfgSetQId(l, static_cast<KelUint8>(layers[i][2]));
        }
    }
    ~Ssei() { KelH264SvcScalabilityInfoSeiDestruct(&s); }
};

// Two spatial layers at temporal level 0: start DQ 0, end DQ 16.
const std::vector<std::array<int, 3>> kTwoLayers = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};

// Base and enhancement packets of a temporal-level-0 access unit.
Layer Base(int tl0, bool idr = false) { return {0, 0, 0, idr, true, false, tl0, 7}; }
Layer Top(int tl0, bool idr = false) { return {0, 1, 0, idr, false, true, tl0, 7}; }
Layer Middle(int tl0, bool idr = false) { return {0, 0, 0, idr, false, false, tl0, 7}; }

KelUint16 At(KelUint16 base, int offset) { return static_cast<KelUint16>(base + offset); }
std::string N(KelUint16 base, int offset) { return Call('N', At(base, offset)); }
std::string X(KelUint16 base, int offset, const char *reason) { return Call('X', At(base, offset), reason); }

// A hostile order: the stream jumps across most of the largest ring, then
// fills the hole one late packet at a time from both ends, with and without
// a completed point before it. A late packet opens no slot, so the slots it
// visits must not grow with the hole or the ring.
TEST(KelH264SvcPacketTracker, WorkPerLatePacketIsBounded) {
    for (const bool idrFirst : {true, false}) {
        SCOPED_TRACE(idrFirst ? "after an IDR start" : "without a completed point");
        Ssei ssei(kTwoLayers);  // outlives the tracker's copy
        Recorder r(kelH264SvcPacketTrackerMaxEntries);
        ASSERT_TRUE(r.constructed);
        const KelUint16 base = 65000;  // across the 16-bit wrap
        const int hole = 30000;
        r.Packet(base, Base(0, idrFirst), &ssei.s);
        r.Packet(At(base, hole), Middle(0, false));
        EXPECT_GE(r.t.slotVisits, static_cast<KelUint32>(hole - 1)) << "the jump opens the hole";
        KelUint32 most = 0;
        for (int i = 1; i <= 1500; ++i) {
            for (const int offset : {i, hole - i}) {
                r.Packet(At(base, offset), Middle(0, false));
                most = std::max(most, r.t.slotVisits);
            }
        }
        EXPECT_LE(most, 16 * kelH264SvcPacketTrackerSearchLimit);
    }
}

TEST(KelH264SvcPacketTracker, RingSizeLimits) {
    KelTestAllocator ta;
    KelH264SvcPacketTracker t;
    for (const KelUint32 entries : {0u, 32768u}) {
        EXPECT_EQ(KelH264SvcPacketTrackerConstruct(&t, entries, Recorder::Needed, Recorder::NotNeeded, nullptr,
                                                   ta.Get()),
                  nullptr);
    }
    ASSERT_NE(KelH264SvcPacketTrackerConstruct(&t, 32767, Recorder::Needed, Recorder::NotNeeded, nullptr, ta.Get()),
              nullptr);
    KelH264SvcPacketTrackerDestruct(&t);
}

// Every scenario runs at a plain base and at one whose packets cross 65535 -> 0.
class Scenario : public testing::TestWithParam<KelUint16> {};
INSTANTIATE_TEST_SUITE_P(Bases, Scenario, testing::Values(KelUint16{10}, KelUint16{65533}));

TEST_P(Scenario, AnIdrStartWithItsSeiNeedsNothingBefore) {
    const KelUint16 b = GetParam();
    Ssei ssei(kTwoLayers);
    Recorder r(1024);
    EXPECT_TRUE(r.Packet(b, Base(0, true), &ssei.s));
    EXPECT_TRUE(r.Packet(At(b, 1), Top(0, true)));
    EXPECT_EQ(r.Take(), std::vector<std::string>{});
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, -1)), KEL_H264_SVC_PACKET_TRACKER_UNMENTIONED);
}

TEST_P(Scenario, AFirstPacketWithoutSeiMakesEverythingBeforeItTentative) {
    const KelUint16 b = GetParam();
    Recorder r(16);
    EXPECT_TRUE(r.Packet(b, Middle(0)));
    std::vector<std::string> expected;
    for (int i = 1; i <= 15; ++i) {
        expected.push_back(N(b, -i));
    }
    EXPECT_EQ(r.Take(), expected);
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, -1)), KEL_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING);
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, 1)), KEL_H264_SVC_PACKET_TRACKER_UNMENTIONED);
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, -16)), KEL_H264_SVC_PACKET_TRACKER_PURGED);
    // A later packet moves the window: the oldest tentative one leaves it.
    EXPECT_TRUE(r.Packet(At(b, 1), Middle(0)));
    EXPECT_EQ(r.Take(), std::vector<std::string>{X(b, -15, "tentative purged")});
}

TEST_P(Scenario, AGapAfterTheCompletedPointIsNeededInOrderAndCancelledOnArrival) {
    const KelUint16 b = GetParam();
    Ssei ssei(kTwoLayers);
    Recorder r(1024);
    EXPECT_TRUE(r.Packet(b, Base(0, true), &ssei.s));
    EXPECT_TRUE(r.Packet(At(b, 1), Middle(0, true)));
    EXPECT_TRUE(r.Packet(At(b, 4), Middle(0, true)));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{N(b, 2), N(b, 3)}));
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, 2)), KEL_H264_SVC_PACKET_TRACKER_MISSING);
    bool old = true;
    EXPECT_TRUE(r.Packet(At(b, 2), Middle(0, true), nullptr, &old));
    EXPECT_FALSE(old);
    EXPECT_EQ(r.Take(), std::vector<std::string>{X(b, 2, "received")});
    // The same packet again is old and changes nothing.
    EXPECT_TRUE(r.Packet(At(b, 2), Middle(0, true), nullptr, &old));
    EXPECT_TRUE(old);
    EXPECT_EQ(r.Take(), std::vector<std::string>{});
}

// A single unit or FU-A packet carries no PACSI: it is never asked for,
// whether it comes in order, after a request for it, or before anything
// with layer information; a gap it leaves behind still is, and the rules
// still treat its slot as of unknown layer (no inconsistency after it).
TEST_P(Scenario, PacketsWithoutLayerInformationAreNeverAskedFor) {
    const KelUint16 b = GetParam();
    Ssei ssei(kTwoLayers);
    Recorder r(1024);
    KelH264SvcPacketTrackerPacketReceivedWithoutLayerInfo(&r.t, At(b, -1));  // before the window: nothing
    EXPECT_TRUE(r.Packet(b, Base(0, true), &ssei.s));
    KelH264SvcPacketTrackerPacketReceivedWithoutLayerInfo(&r.t, At(b, 1));  // in order
    KelH264SvcPacketTrackerPacketReceivedWithoutLayerInfo(&r.t, At(b, 3));  // passes 2 over
    EXPECT_EQ(r.Take(), std::vector<std::string>{N(b, 2)});
    EXPECT_TRUE(r.Packet(At(b, 5), Middle(0, true)));  // a gap at 4
    EXPECT_EQ(r.Take(), std::vector<std::string>{N(b, 4)});
    KelH264SvcPacketTrackerPacketReceivedWithoutLayerInfo(&r.t, At(b, 2));  // asked for, then here
    KelH264SvcPacketTrackerPacketReceivedWithoutLayerInfo(&r.t, At(b, 2));  // twice
    EXPECT_EQ(r.Take(), std::vector<std::string>{X(b, 2, "received")});
    EXPECT_TRUE(r.Packet(At(b, 6), Top(0, true)));
    EXPECT_TRUE(r.Packet(At(b, 4), Middle(0, true)));
    EXPECT_EQ(r.Take(), std::vector<std::string>{X(b, 4, "received")});
    // Purged later, none of them asks for an intra picture.
    EXPECT_TRUE(r.Packet(At(b, 1100), Base(1)));
    for (const std::string &call : r.Take()) {
        EXPECT_EQ(call.find("purged"), std::string::npos) << call;
    }
}

TEST_P(Scenario, LossesBetweenABaseEndAndTheNextBaseStartAreNotNeeded) {
    const KelUint16 b = GetParam();
    Ssei ssei(kTwoLayers);
    Recorder r(1024);
    EXPECT_TRUE(r.Packet(b, Base(0, true), &ssei.s));
    EXPECT_TRUE(r.Packet(At(b, 1), Top(0, true)));
    // b + 2 and b + 3 (a temporal-level-1 picture) are lost.
    EXPECT_TRUE(r.Packet(At(b, 4), Base(1)));
    EXPECT_EQ(r.Take(), std::vector<std::string>{});
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, 3)), KEL_H264_SVC_PACKET_TRACKER_NOT_NEEDED);
    // One of them arrives after all: kept, no callback, not old.
    bool old = true;
    EXPECT_TRUE(r.Packet(At(b, 2), {1, 0, 0, false, true, false, 0, 7}, nullptr, &old));
    EXPECT_FALSE(old);
    EXPECT_EQ(r.Take(), std::vector<std::string>{});
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, 2)), KEL_H264_SVC_PACKET_TRACKER_RECEIVED);
    // A lost base-layer packet of a temporal-level-0 picture is needed.
    EXPECT_TRUE(r.Packet(At(b, 6), Top(1)));
    EXPECT_EQ(r.Take(), std::vector<std::string>{N(b, 5)});
}

TEST_P(Scenario, LayersNotPresentMoveTheEndOfABaseAccessUnit) {
    const KelUint16 b = GetParam();
    Ssei ssei(kTwoLayers);
    // Layer 1 (temporal level 0, dependency 1) is not sent: the base layer alone ends each access unit.
    const KelUint16 absent[] = {1};
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnp;
    ASSERT_NE(KelH264SvcScalabilityInfoLyrsNotPresentSeiConstruct(&lnp, 1, absent), nullptr);
    for (const bool withLnp : {true, false}) {
        SCOPED_TRACE(withLnp ? "with the layers-not-present SEI" : "without it");
        Recorder r(1024);
        EXPECT_TRUE(r.Packet(b, {0, 0, 0, true, true, true, 0, 7}, &ssei.s, nullptr, withLnp ? &lnp : nullptr));
        // b + 1 is lost; b + 2 starts the next base access unit.
        EXPECT_TRUE(r.Packet(At(b, 2), {0, 0, 0, false, true, true, 1, 7}));
        EXPECT_EQ(r.Take(), withLnp ? std::vector<std::string>{} : std::vector<std::string>{N(b, 1)});
    }
}

TEST_P(Scenario, PacketsOlderThanTheRingAreOldAndJumpsClearIt) {
    const KelUint16 b = GetParam();
    Ssei ssei(kTwoLayers);
    Recorder r(1024);
    EXPECT_TRUE(r.Packet(b, Base(0, true), &ssei.s));
    EXPECT_TRUE(r.Packet(At(b, 3), Middle(0, true)));
    EXPECT_EQ(r.Take(), (std::vector<std::string>{N(b, 1), N(b, 2)}));
    bool old = false;
    EXPECT_TRUE(r.Packet(At(b, 3 - 1024), Middle(0, true), nullptr, &old));
    EXPECT_TRUE(old);
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, 3 - 1024)), KEL_H264_SVC_PACKET_TRACKER_PURGED);
    // 1,024 ahead: the needed packets are purged and the packet counts as a first one.
    EXPECT_TRUE(r.Packet(At(b, 3 + 1024), Base(0, true), &ssei.s, &old));
    EXPECT_FALSE(old);
    EXPECT_EQ(r.Take(), (std::vector<std::string>{X(b, 1, "purged"), X(b, 2, "purged")}));
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, 3 + 1023)), KEL_H264_SVC_PACKET_TRACKER_UNMENTIONED);
    EXPECT_EQ(KelH264SvcPacketTrackerGetPacketState(&r.t, At(b, 3)), KEL_H264_SVC_PACKET_TRACKER_PURGED);
}

TEST_P(Scenario, InconsistentLayersAreReportedNotAsserted) {
    const KelUint16 b = GetParam();
    Ssei ssei(kTwoLayers);
    keltest::LogCapture log("debug@KelH264SvcPacketTracker", KelH264PayloadInitialize, KelH264PayloadUninitialize);
    struct Case {
        const char *name;
        Layer second;
        bool withSsei;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an SSEI on a packet that is not intra", Middle(0), true, "has SSEI but is not Intra"},
        {"a tl0 jump with nothing lost", Base(5), false, "has tl0 5 when previous tl0 was 0 with no missing"},
        {"a new idr pic id on a non-intra packet", {0, 0, 0, false, true, false, 0, 8}, false,
         "Non-Intra packet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        Recorder r(1024);
        // An IDR start, then a packet that does not fit behind it, then the
        // one lost in between, which leaves nothing missing to explain it.
        EXPECT_TRUE(r.Packet(b, Base(0, true), &ssei.s));
        const bool second = r.Packet(At(b, 2), c.second, c.withSsei ? &ssei.s : nullptr);
        const bool third = r.Packet(At(b, 1), Middle(0, true));
        EXPECT_FALSE(second && third);
        bool found = false;
        for (const std::string &m : log.Messages("DEBUG")) {
            found = found || m.find(c.message) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.message;
    }
}

TEST(KelH264SvcPacketTracker, DestructionGivesUpWhatIsStillNeeded) {
    Ssei ssei(kTwoLayers);
    std::vector<std::string> calls;
    {
        Recorder r(64);
        EXPECT_TRUE(r.Packet(100, Base(0, true), &ssei.s));
        EXPECT_TRUE(r.Packet(102, Middle(0, true)));
        EXPECT_EQ(r.Take(), std::vector<std::string>{"N101"});
        KelH264SvcPacketTrackerDestruct(&r.t);
        r.constructed = false;
        calls = r.Take();
    }
    EXPECT_EQ(calls, std::vector<std::string>{"X101 tracker destructed"});
}

// ---- The SVC streams ----

// The folder of the SVC test streams, with a trailing slash.
std::string StreamFolder() { return KelTestSvcStreamDir().string() + "/"; }

Bytes Unescape(const Bytes &nal, size_t from) {
    Bytes out;
    int zeros = 0;
    for (size_t i = from; i < nal.size(); ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        out.push_back(nal[i]);
    }
    return out;
}

// One aggregate per layer representation: the PACSI, then the units.
struct SvcPacket {
    KelUint16 seq;
    KelUint32 timestamp;
    Bytes payload;
    KelH264SvcHeader layer;
    int tl0;
    bool hasSsei;
};

struct SvcStream {
    std::vector<SvcPacket> packets;
    std::vector<Bytes> nals;
    Bytes sseiNal;
};

// A base slice goes with its prefix (and whatever came before it in the
// access unit), each type-20 slice in an aggregate of its own.
SvcStream Packetize(const Bytes &annexB, KelUint16 firstSeq, KelAllocator *a) {
    SvcStream out;
    out.nals = SplitAnnexB(annexB);
    KelUint16 seq = firstSeq;
    KelUint32 ts = 0xFFFFFFFFu - 6000;
    int tl0 = -1;
    for (const std::vector<Bytes> &au : AccessUnits(out.nals)) {
        std::vector<Bytes> pending;
        bool tl0Counted = false;
        for (const Bytes &nal : au) {
            const int type = nal[0] & 0x1F;
            if (type == 6 && out.sseiNal.empty()) {
                out.sseiNal = nal;
            }
            pending.push_back(nal);
            if (type != 1 && type != 5 && type != 20) {
                continue;
            }
            // The layer: the type-20 slice's header, or the prefix before a base slice.
            KelH264SvcHeader h;
            KelH264SvcHeaderConstruct(&h);
            for (const Bytes &u : pending) {
                KelDataBuffer ub = MakeBuffer(u, a);
                if (((u[0] & 0x1F) == 14 || (u[0] & 0x1F) == 20) && u.size() >= 4) {
                    KelH264SvcHeaderConstructFromBuffer(&h, &ub);
                }
                KelDataBufferDestruct(&ub);
            }
            if (h.tid == 0 && !tl0Counted) {
                ++tl0;
                tl0Counted = true;
            }
            KelH264SvcPacsi pacsi;
            KelH264SvcPacsiConstruct(&pacsi, a);
            KelH264SvcPacsiSetFromSvcHeader(&pacsi, &h);
            KelH264SvcPacsiSetY(&pacsi, 1);
            KelH264SvcPacsiSetS(&pacsi, 1);
            KelH264SvcPacsiSetE(&pacsi, 1);
            KelH264SvcPacsiSetTl0PicIdx(&pacsi, static_cast<KelUint8>(tl0));
            KelH264SvcPacsiSetIdrPicId(&pacsi, 0);
            KelDataBuffer pb;
            KelDataBufferConstruct(&pb, 0, a);
            EXPECT_TRUE(KelH264SvcPacsiEncodeToBuffer(&pacsi, &pb, a));
            KelH264SvcPacsiDestruct(&pacsi);
            KelVector_KelDataBuffer units;
            KelVectorConstructDefault(&units, a);
            KelVectorPushBack(&units, &pb);
            for (const Bytes &u : pending) {
                KelDataBuffer ub = MakeBuffer(u, a);
                KelVectorPushBack(&units, &ub);
                KelDataBufferDestruct(&ub);
            }
            KelDataBuffer stap;
            KelDataBufferConstruct(&stap, 0, a);
            EXPECT_TRUE(KelH264RtpPacketBuildStapA(&units, &stap, a));
            const bool hasSsei = std::any_of(pending.begin(), pending.end(), [&](const Bytes &u) {
                return !out.sseiNal.empty() && u == out.sseiNal;
            });
            out.packets.push_back({seq++, ts, BufferBytes(stap), h, tl0, hasSsei});
            KelDataBufferDestruct(&stap);
            KelVectorDestruct(&units);
            KelDataBufferDestruct(&pb);
            pending.clear();
        }
        ts += 3000;
    }
    return out;
}

struct Outcome {
    std::vector<bool> results;
    std::set<KelUint16> outstanding;  // needed and not cancelled by the last packet
    int needed = 0;
    KelUint8 startDq = 0, endDq = 0;
};

// Feeds packets (in the given order) to a tracker the way the decoder side
// does: the PACSI and the SSEI read back out of each received aggregate.
Outcome Track(const std::vector<SvcPacket> &arrivals, KelAllocator *a) {
    Outcome o;
    struct Sink {
        Outcome *o;
        static void Needed(KelH264SvcPacketTracker *t, KelUint16 seq) {
            Sink *s = static_cast<Sink *>(KelH264SvcPacketTrackerGetUserData(t));
            s->o->outstanding.insert(seq);
            ++s->o->needed;
        }
        static void NotNeeded(KelH264SvcPacketTracker *t, KelUint16 seq, KelH264SvcPacketTrackerState) {
            static_cast<Sink *>(KelH264SvcPacketTrackerGetUserData(t))->o->outstanding.erase(seq);
        }
    } sink{&o};
    KelH264SvcPacketTracker t;
    EXPECT_NE(KelH264SvcPacketTrackerConstruct(&t, 1024, Sink::Needed, Sink::NotNeeded, &sink, a), nullptr);
    for (const SvcPacket &p : arrivals) {
        KelDataBuffer packet = MakeBuffer(p.payload, a);
        KelVector_KelDataBuffer units;
        KelVectorConstructDefault(&units, a);
        EXPECT_TRUE(KelH264RtpPacketParseStapA(&packet, &units));
        KelH264SvcPacsi pacsi;
        EXPECT_NE(KelH264SvcPacsiConstructFromBuffer(&pacsi, &units.begin[0], a), nullptr);
        KelH264SvcScalabilityInfoSei ssei;
        bool haveSsei = false;
        for (const KelDataBuffer *u = units.begin + 1; u != units.end && !haveSsei; ++u) {
            if ((KelDataBufferGetDataConst(u)[0] & 0x1F) != 6) {
                continue;
            }
            KelDataBuffer rbsp = MakeBuffer(Unescape(BufferBytes(*u), 1), a);
            KelUint count = 0;
            KelUint32 types[kelH264MaxSeiMessages];
            if (KelH264SeiGetNumType(&rbsp, &count, types) == 0 && count > 0 &&
                types[0] == KEL_H264_SEI_SCALABILITY_INFO) {
                KelH264SvcScalabilityInfoSeiConstruct(&ssei, 1, a);
                haveSsei = KelH264SeiGetRbsp(&rbsp, 0, KEL_H264_SEI_SCALABILITY_INFO, &ssei) == 0;
                EXPECT_TRUE(haveSsei);
                if (!haveSsei) {
                    KelH264SvcScalabilityInfoSeiDestruct(&ssei);
                }
            }
            KelDataBufferDestruct(&rbsp);
        }
        KelBool isOld = false;
        o.results.push_back(
            KelH264SvcPacketTrackerPacketReceived(&t, p.seq, &pacsi, haveSsei ? &ssei : nullptr, nullptr, &isOld));
        const KelH264SvcPacketTrackerEntry &e = t.packetEntries[t.lastEntryIdx];
        if (e.hasDqBounds) {
            o.startDq = e.startDq;
            o.endDq = e.endDq;
        }
        if (haveSsei) {
            KelH264SvcScalabilityInfoSeiDestruct(&ssei);
        }
        KelH264SvcPacsiDestruct(&pacsi);
        KelVectorDestruct(&units);
        KelDataBufferDestruct(&packet);
    }
    const std::set<KelUint16> outstanding = o.outstanding;
    KelH264SvcPacketTrackerDestruct(&t);
    EXPECT_TRUE(o.outstanding.empty()) << "destruction gives up every request";
    o.outstanding = outstanding;
    return o;
}

std::vector<Bytes> Depacketized(const std::vector<SvcPacket> &packets, KelAllocator *a) {
    std::vector<SvcPacket> sorted = packets;
    std::sort(sorted.begin(), sorted.end(), [](const SvcPacket &x, const SvcPacket &y) {
        return static_cast<KelInt16>(static_cast<KelUint16>(x.seq - y.seq)) < 0;
    });
    ReceivedUnits got;
    KelH264Depacketizer d;
    KelH264DepacketizerConstruct(&d, ReceivedUnits::Deliver, &got, a);
    for (size_t i = 0; i < sorted.size(); ++i) {
        KelDataBuffer b = MakeBuffer(sorted[i].payload, a);
        const bool marker = i + 1 == sorted.size() || sorted[i + 1].timestamp != sorted[i].timestamp;
        KelH264DepacketizerPushPacket(&d, sorted[i].seq, sorted[i].timestamp, marker, &b);
        KelDataBufferDestruct(&b);
    }
    KelH264DepacketizerFlush(&d);
    KelH264DepacketizerDestruct(&d);
    std::vector<Bytes> nals;
    for (const AccessUnit &au : got.units) {
        nals.insert(nals.end(), au.nals.begin(), au.nals.end());
    }
    return nals;
}

TEST(KelH264SvcPacketTrackerStreams, LayerDecisionsFollowTheScalabilityInformation) {
    const uint32_t seed = Seed(33123);
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    struct Case {
        const char *stream;
        int startDq, endDq;  // first and last layer of temporal level 0 the SEI declares
        int temporalLevels;
    };
    const std::vector<Case> cases = {
        {"jsvm_s2_cavlc", 0, 16, 1},     {"jsvm_s2t2_cabac", 0, 16, 2}, {"jsvm_mgs_cabac", 0, 16, 1},
        {"jsvm_cgs3_cavlc", 0, 32, 1}, {"jsvm_mgs_key_cavlc", 0, 1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stream);
        KelTestAllocator ta;
        const Bytes annexB = ReadFile(StreamFolder() + c.stream + ".264");
        if (annexB.empty()) {
            KEL_TEST_SVC_STREAMS_MISSING() << "no " << StreamFolder() << c.stream << ".264";
        }
        const SvcStream s = Packetize(annexB, static_cast<KelUint16>(65500 + rng() % 30), ta.Get());
        ASSERT_FALSE(s.sseiNal.empty());
        ASSERT_TRUE(s.packets.front().hasSsei);

        // Everything, in order: consistent, nothing asked for, the stream back unit for unit.
        Outcome all = Track(s.packets, ta.Get());
        EXPECT_EQ(std::count(all.results.begin(), all.results.end(), false), 0);
        EXPECT_EQ(all.needed, 0);
        EXPECT_EQ((std::vector<int>{all.startDq, all.endDq}), (std::vector<int>{c.startDq, c.endDq}));
        EXPECT_EQ(Depacketized(s.packets, ta.Get()), s.nals);

        // Reordered within a few packets (the first stays first): late arrivals cancel every request.
        std::vector<SvcPacket> shuffled = s.packets;
        for (size_t i = 1; i + 3 < shuffled.size(); i += 4) {
            std::shuffle(shuffled.begin() + static_cast<long>(i), shuffled.begin() + static_cast<long>(i + 4), rng);
        }
        Outcome reordered = Track(shuffled, ta.Get());
        EXPECT_TRUE(reordered.outstanding.empty());

        // The packets of the top temporal level lost: none of them is needed.
        if (c.temporalLevels > 1) {
            std::vector<SvcPacket> kept;
            for (const SvcPacket &p : s.packets) {
                if (p.layer.tid == 0) {
                    kept.push_back(p);
                }
            }
            Outcome t0 = Track(kept, ta.Get());
            EXPECT_EQ(std::count(t0.results.begin(), t0.results.end(), false), 0);
            EXPECT_EQ(t0.needed, 0) << "temporal level 1 is not needed by level 0";
        }

        // One temporal-level-0 packet of each layer lost in turn: exactly it is needed.
        std::map<int, KelUint16> lastOfDq;
        for (const SvcPacket &p : s.packets) {
            if (p.layer.tid == 0 && &p != &s.packets.back()) {
                lastOfDq[16 * p.layer.did + p.layer.qid] = p.seq;
            }
        }
        for (const auto &[dq, lost] : lastOfDq) {
            SCOPED_TRACE("lost DQ " + std::to_string(dq));
            if (lost == s.packets.front().seq) {
                continue;
            }
            std::vector<SvcPacket> kept;
            for (const SvcPacket &p : s.packets) {
                if (p.seq != lost) {
                    kept.push_back(p);
                }
            }
            Outcome one = Track(kept, ta.Get());
            EXPECT_EQ(one.outstanding, std::set<KelUint16>{lost});
        }
    }
}

}  // namespace
