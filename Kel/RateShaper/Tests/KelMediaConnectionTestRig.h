// Two media connections back to back on loopback, over UDP, RFC 4571 framed
// TCP or ICE with host candidates, plain or with SRTP, on one socket engine
// and one timer manager that the test thread drives under the test clock.
// Each side plays the call engine: it runs the receive path of every packet,
// sends the bandwidth adjustment's feedback through its RTCP session and
// hands received feedback back to its adjustment instance. No GoogleTest
// here: the benchmarks stand on it too.
#ifndef KEL_RATESHAPER_TESTS_KELMEDIACONNECTIONTESTRIG_H
#define KEL_RATESHAPER_TESTS_KELMEDIACONNECTIONTESTRIG_H

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Kel/Ice/KelIce.h"
#include "Kel/Ice/KelIceMultimediaSession.h"
#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/RateShaper/KelMediaConnection.h"
#include "Kel/RateShaper/KelRateShaper.h"
#include "Kel/Rtp/KelRtcpPacket.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Testing/KelTestTimerSupport.h"
#include "Kel/Testing/KelTestConnection.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"

namespace keltest {

// Drives two KelMediaConnection objects against each other and records what each one receives. A
// MediaRig owns the engine, timers, transports and one session template whose callbacks serve both
// sides; a callback finds its MediaSide by following user data from session to connection to side.
// Use runs in a fixed order: construct the rig and check ok, Build or BuildDescribed both sides,
// Connect, then Run while the test sends. Packets and feedback reach the Rig callbacks only while
// Run pumps the engine and timers, and they leave their results in the MediaSide for the test to
// read.
enum class MediaTransport { Udp, Tcp, Ice };

// One millisecond in KelTime units, so 50 * kMediaMs is 50,000,000.
inline constexpr KelTime kMediaMs = 1000000;

// One packet as the receive path saw it.
struct MediaPacket {
    KelUint32 ssrc = 0;
    KelUint16 seq = 0;
    KelUint8 payloadType = 0;
    std::vector<KelUint8> wire;       // header and payload as received (after SRTP)
    std::vector<KelUint8> extension;  // extension body, padding included
    KelUint16 extensionProfile = 0;
    bool hasTfrc = false, hasSsq = false, hasEnergy = false;
    KelUint32 rtt = 0, sendTime = 0, ssq = 0;
    KelUint8 energyMagnitude = 0;
    KelTime arrival = 0;
};

// The state and observations of one end. mc and aba are usable only once built and abaBuilt are
// set, and the destructor goes by the same flags. Build hands out the side's address as user data,
// so it has to stay in place; the atomic member already makes the struct neither copyable nor
// movable.
struct MediaSide {
    KelMediaConnection mc;
    KelAba aba;
    bool built = false;
    bool abaBuilt = false;
    std::vector<MediaPacket> got;
    // Entries are not removed when they match, so a resent packet with the same number is lost as
    // well until the test erases it.
    std::set<KelUint16> drop;  // sequence numbers the receive path treats as lost
    std::vector<std::pair<KelUint32, KelUint16>> nacks;  // media source, first sequence number
    int abaFeedbackSent = 0;
    int abaFeedbackReceived = 0;
    int completions = 0;
    int rtcpReceived = 0;  // subpackets
    std::vector<KelRtcpReportBlock> blocks;  // of every SR and RR received
    int receiveFailures = 0;  // packets the receive path could not describe
    bool lean = false;        // only run the receive path and count (benchmarks)
    // Counts the packets that pass drop and lose, in lean mode too, where got stays empty.
    std::atomic<size_t> received{0};
    // Runs once per NACK message with only that message's losses, whereas nacks accumulates them
    // over the whole run.
    std::function<void(MediaSide *, const std::vector<std::pair<KelUint32, KelUint16>> &)> onNack;
    // Whether a packet is lost before the receive path (a lossy transport).
    std::function<bool(const KelRtpHeader *)> lose;
    // Called for every packet after the receive path, before it is recorded.
    std::function<void(MediaSide *, const KelRtpHeader *, const KelDataBuffer *)> onRtp;
};

// Invoked by the KelAba built in Build, whose user data is the side. The count goes up before the
// send, so it counts attempts even if the session refuses the message. The last argument is not
// passed on.
inline KelBool RigAbaFeedback(void *userData, KelUint32 senderTime, KelUint32 delay, KelUint32 receiveRate,
                              KelUint32 lossRate, KelUint32 newAbaRate, KelInt32 averageDelayDifference,
                              KelUint32 averageArrivalDifference, KelUint32) {
    auto *side = static_cast<MediaSide *>(userData);
    ++side->abaFeedbackSent;
    return KelRtpSessionSendAbaFeedback(KelMediaConnectionGetRtpSession(&side->mc), senderTime, delay, receiveRate,
                                        lossRate, newAbaRate, averageDelayDifference, averageArrivalDifference);
}

// Depends on two links: the session's user data is its media connection, and the connection's user
// data is the MediaSide that Build passed in.
inline MediaSide *SideOf(KelRtpSession *s) {
    auto *mc = static_cast<KelMediaConnection *>(KelRtpSessionGetUserData(s));
    return static_cast<MediaSide *>(KelMediaConnectionGetUserData(mc));
}

inline void RigOnRtp(KelRtpSession *s, KelRtpHeader *h, KelDataBuffer *payload, KelBool,
                     const KelTransportPacketInfo *info) {
    MediaSide *side = SideOf(s);
    // A simulated loss leaves before anything is counted or handed to the connection, so the
    // receive path and the bandwidth adjustment never learn of the packet. lose is not asked about
    // a packet already listed in drop.
    if (side->drop.count(h->sequenceNumber) || (side->lose && side->lose(h))) {
        return;
    }
    KelMediaPayload mp;
    KelMediaPayloadConstructDefault(&mp, KelMediaConnectionGetAllocator(&side->mc));
    // Without a built adjustment the receive path gets a null one. A failure is only counted: the
    // packet still goes on to received, onRtp and, unless lean, got.
    if (!KelMediaConnectionReceiveRtp(&side->mc, h, payload, info, side->abaBuilt ? &side->aba : nullptr, &mp)) {
        ++side->receiveFailures;
    }
    ++side->received;
    if (side->onRtp) {
        side->onRtp(side, h, payload);
    }
    // Lean mode skips the copying below, so got does not grow during a long benchmark. The payload
    // must be destructed on this exit too.
    if (side->lean) {
        KelMediaPayloadDestruct(&mp);
        return;
    }
    MediaPacket p;
    p.ssrc = h->sourceId;
    p.seq = h->sequenceNumber;
    p.payloadType = h->payloadType;
    // The received bytes are rebuilt by encoding the parsed header again and appending the
    // payload. This makes the record independent of the session's buffers.
    p.wire.resize(KelRtpHeaderGetEncodedLength(h));
    KelRtpHeaderToBuf(h, p.wire.data());
    const KelUint8 *bytes = KelDataBufferGetData(payload);
    p.wire.insert(p.wire.end(), bytes, bytes + KelDataBufferGetLength(payload));
    if (h->extension) {
        p.extensionProfile = h->extensionProfile;
        const KelUint8 *e = KelDataBufferGetDataConst(&h->extensionData);
        p.extension.assign(e, e + KelDataBufferGetLength(&h->extensionData));
    }
    // Prefers the receive time the transport reported; without packet info, the time of this
    // callback stands in.
    p.arrival = info ? info->receiveTime : KelTimeGetCurrentMonotonicTime();
    // Looks up one description of the payload by its format key. A length other than the expected
    // size counts as absent, which keeps the memcpy within the caller's variable.
    auto read = [&](KelMediaFormatKey key, void *out, size_t size) {
        KelMediaDescription *d = KelMediaPayloadFindMediaDescriptionByFormat(&mp, key);
        if (!d || KelMediaDescriptionGetDataLen(d) != size) {
            return false;
        }
        memcpy(out, KelMediaDescriptionGetDataPtrConst(d), size);
        return true;
    };
    KelUint32 tfrc[2];
    p.hasTfrc = read(kelMediaFormatKeyTfrc, tfrc, sizeof tfrc);
    p.rtt = tfrc[0];
    p.sendTime = tfrc[1];
    p.hasSsq = read(kelMediaFormatKeySessionSeq, &p.ssq, sizeof p.ssq);
    KelUint8 energy[2];
    p.hasEnergy = read(kelMediaFormatKeyEnergy, energy, sizeof energy);
    p.energyMagnitude = energy[0];
    KelMediaPayloadDestruct(&mp);
    side->got.push_back(std::move(p));
}

// Called per subpacket, so a compound packet raises rtcpReceived by more than one.
inline void RigOnRtcp(KelRtpSession *s, KelRtcpSubpacket *p) {
    MediaSide *side = SideOf(s);
    ++side->rtcpReceived;
    if (p->unk.type == KEL_RTCP_RR || p->unk.type == KEL_RTCP_SR) {
        KelVector_KelRtcpReportBlock *v = p->unk.type == KEL_RTCP_SR ? &p->sr.reportBlocks : &p->rr.reportBlocks;
        for (KelSizeT i = 0; i < KelVectorSize(v); ++i) {
            side->blocks.push_back(*KelVectorAt(v, i));
        }
    }
    // The checks narrow from packet type to feedback message type to AFB type, and abafb is read
    // only after all three match.
    if (p->unk.type == KEL_RTCP_PSFB && KelRtcpPsfbGetFeedbackMessageType(&p->psfb) == KEL_RTCP_PSFB_AFB &&
        KelRtcpPsfbAfbGetType(&p->psfb.afb) == KEL_RTCP_PSFB_AFB_ABAFB) {
        ++side->abaFeedbackReceived;
        if (side->abaBuilt) {
            // The adjustment has to digest the feedback first, because the RTT handed to the
            // connection on the next line is read back from it. A side without an adjustment just
            // counts the message.
            KelAbaFeedbackReceived(&side->aba, &p->psfb.afb.abafb);
            KelMediaConnectionSetRtt(&side->mc, KelAbaGetRtt(&side->aba));
        }
    } else if (p->unk.type == KEL_RTCP_RTPFB && p->rtpfb.common.fmt == KEL_RTCP_RTPFB_NACK) {
        std::vector<std::pair<KelUint32, KelUint16>> lost;
        const KelRtcpRtpfbNack *n = &p->rtpfb.nack;
        lost.push_back({n->mediaSource, n->sequenceNumber});
        // Bit b of the bitmap stands for the packet b + 1 after the first lost one. With sequence
        // number 100 and bitmap 0x0005, bits 0 and 2 give 101 and 103, so lost holds 100, 101 and
        // 103. The cast wraps the sum: 65535 with bit 0 set gives 0.
        for (int b = 0; b < 16; ++b) {
            if (n->lostPacketBitmap & (1u << b)) {
                lost.push_back({n->mediaSource, static_cast<KelUint16>(n->sequenceNumber + b + 1)});
            }
        }
        side->nacks.insert(side->nacks.end(), lost.begin(), lost.end());
        if (side->onNack) {
            side->onNack(side, lost);
        }
    }
}

// Lets the connection re-evaluate its state whichever flag value the session reports.
inline void RigOnProgress(KelRtpSession *s, KelBool) {
    KelMediaConnectionUpdateConnection_(static_cast<KelMediaConnection *>(KelRtpSessionGetUserData(s)));
}

// completions counts failed attempts as well, so a test that needs success can't rely on it alone.
// The connection is told only about successful ones.
inline void RigOnComplete(KelRtpSession *s, KelBool success) {
    auto *mc = static_cast<KelMediaConnection *>(KelRtpSessionGetUserData(s));
    ++SideOf(s)->completions;
    if (success) {
        KelMediaConnectionDestinationsComplete(mc);
    }
}

struct MediaRig {
    KelAllocator *a = KelMallocAllocatorGet();
    MediaTransport transport;
    bool srtp;
    bool ok = false;
    KelSocketEngine engine;
    KelTimerManager timers;
    KelUdpTransport udp;
    KelTcpTransport tcp;
    SrtpFactory factory;
    KelIceMultimediaSession iceA, iceB;
    KelRtpSessionTemplate properties;
    MediaSide sideA, sideB;

    bool testClock;
    // Describe reads this when it builds the component addresses, so a change must come before the
    // sides are described.
    std::string host = "127.0.0.1";  // where the components' sockets bind

    // realClock: the monotonic clock runs (network namespaces with netem
    // delay in real time); otherwise the test clock, moved by Run.
    MediaRig(MediaTransport t, bool withSrtp, bool realClock = false)
        : transport(t), srtp(withSrtp), testClock(!realClock) {
        // The clock is switched before the libraries and the timer manager are set up, so they
        // start out on test time, at 1000 seconds.
        if (testClock) {
            KelTimeSetTestClock_(true, KelTimeSecs(1000));
        }
        if (!KelIceInitialize() || !SrtpPlugInInitialize() || !KelMediaPayloadInitialize() ||
            !KelRateShaperInitialize()) {
            return;  // ok stays false
        }
        // Built in order of dependency: the transports take the engine, the ICE sessions take the
        // timers, and the template takes the timers and the SRTP factory.
        KelSocketEngineConstruct(&engine, a);
        KelTimerManagerConstruct(&timers, 64, 1, a);
        KelUdpTransportConstruct(&udp, &engine, a);
        KelTcpTransportConstruct(&tcp, &engine, a);
        SrtpFactoryConstruct(&factory, a);
        KelIceMultimediaSessionConstruct(&iceA, &timers, a);
        KelIceMultimediaSessionSetOfferer(&iceA, true);
        KelIceMultimediaSessionConstruct(&iceB, &timers, a);
        KelIceMultimediaSessionSetOfferer(&iceB, false);
        KelRtpSessionTemplateConstruct(&properties, 1, RigOnRtp, RigOnRtcp, nullptr, RigOnProgress, RigOnComplete,
                                       &timers, 1000 * kMediaMs, 90000, &factory.base, a);
        ok = true;
    }
    ~MediaRig() {
        // The connections go first, while the template, transports, timers and engine they were
        // built on still exist. Each part has its own flag because a test may have built one side
        // only, or a side without an adjustment.
        for (MediaSide *s : {&sideA, &sideB}) {
            if (s->built) {
                KelMediaConnectionDestruct(&s->mc);
            }
            if (s->abaBuilt) {
                KelAbaDestruct(&s->aba);
            }
        }
        // Tears down in the reverse of the constructor's order, and only if the constructor got as
        // far as building these members.
        if (ok) {
            KelRtpSessionTemplateDestruct(&properties);
            KelIceMultimediaSessionDestruct(&iceB);
            KelIceMultimediaSessionDestruct(&iceA);
            SrtpFactoryDestruct(&factory);
            KelTcpTransportDestruct(&tcp);
            KelUdpTransportDestruct(&udp);
            KelTimerManagerDestruct(&timers);
            KelSocketEngineDestruct(&engine);
            KelRateShaperUninitialize();
            KelMediaPayloadUninitialize();
            SrtpPlugInUninitialize();
            KelIceUninitialize();
        }
        // Stands outside the ok check because the constructor sets the test clock before anything
        // can fail.
        if (testClock) {
            KelTimeSetTestClock_(false, 0);
        }
    }
    // The members hold each other's addresses, such as &engine and &timers, and a copy would still
    // point into the first rig.
    MediaRig(const MediaRig &) = delete;
    MediaRig &operator=(const MediaRig &) = delete;

    // ICE shares the UDP transport; only Tcp selects the other one.
    KelTransport *Transport() {
        return transport == MediaTransport::Tcp ? KelTcpTransportGetTransport(&tcp) : KelUdpTransportGetTransport(&udp);
    }

    // Polls without waiting until three passes in a row run no callback. If passes 1 and 2 deliver
    // something, passes 3 to 5 are quiet and the loop ends after five. The cap of 400 passes ends
    // it even when the two sides keep answering each other.
    void Pump() {
        int quiet = 0;
        for (int i = 0; i < 400 && quiet < 3; ++i) {
            KelSocketEngineExecute(&engine, 0);
            quiet = engine.callbackHasRun ? 0 : quiet + 1;
        }
    }
    // Timers and traffic, the clock jumping from one timer to the next (on
    // the real clock: waiting for traffic until the next timer).
    void Run(KelTime duration) {
        if (testClock) {
            keltest::RunTimersOnTestClock(&timers, duration, [this] { Pump(); });
            return;
        }
        const KelTime end = KelTimeGetCurrentMonotonicTime() + duration;
        for (;;) {
            Pump();
            // Runs the due timers and takes the next deadline, cut off at end. The exit test comes
            // afterwards, so even a zero duration pumps and runs timers once.
            const KelTime next = std::min(KelTimerManagerExecute(&timers, 0), end);
            if (KelTimeGetCurrentMonotonicTime() >= end) {
                return;
            }
            // The wait lasts until the next timer but at most 1 ms: a timer 20 ms away gives a 1
            // ms wait and another round, one 0.3 ms away gives 0.3 ms.
            KelSocketEngineExecute(&engine, std::min(next, KelTimeGetCurrentMonotonicTime() + kMediaMs));
        }
    }

    // A local description: RTP and RTCP components on loopback port 0 (with
    // AES-CM-128/HMAC-SHA1-80 when keyed), the three elements at ids
    // tfrcId, tfrcId + 1, tfrcId + 2 (0: none declared).
    void Describe(KelConnection *c, KelSourceType type, KelProfile profile, KelInt tfrcId) {
        // Constructs c, so the caller must pass an unconstructed object and destruct it
        // afterwards, as BuildDescribed does.
        KelConnectionConstruct(c, 1, type, profile, a);
        keltest::AddMediaComponents(c, Transport(), host + ":0", host + ":0", srtp, a);
        if (tfrcId) {
            KelVector_KelExtensionHeader headers;
            KelVectorConstructDefault(&headers, a);
            // The order of the array fixes the ids: with tfrcId 3, TFRC gets 3, the session
            // sequence 4 and energy 5.
            const char *uris[3] = {KelTfrcExtensionHeaderGetUri(), KelSessionSequenceExtensionHeaderGetUri(),
                                   KelEnergyExtensionHeaderGetUri()};
            for (KelInt i = 0; i < 3; ++i) {
                KelExtensionHeader h;
                KelExtensionHeaderConstruct(&h, uris[i], tfrcId + i, a);
                KelVectorPushBack(&headers, &h);
                KelExtensionHeaderDestruct(&h);
            }
            KelConnectionSetExtensionHeaders(c, &headers);
            KelVectorDestruct(&headers);
        }
    }

    // Any side other than &sideA is treated as B, which decides the names and the ICE session,
    // where A is the offerer. The result reports the media connection only; a failed adjustment
    // shows up in abaBuilt, and the side then runs without one.
    bool Build(MediaSide *side, const KelConnection *local, KelUint32 ssrc, bool withAba = true) {
        if (withAba) {
            side->abaBuilt =
                KelAbaConstruct(&side->aba, RigAbaFeedback, side == &sideA ? "A" : "B", side, a) != nullptr;
        }
        KelIceMultimediaSession *ice = transport != MediaTransport::Ice ? nullptr : side == &sideA ? &iceA : &iceB;
        side->built = KelMediaConnectionConstruct(&side->mc, &properties, local, side == &sideA ? "a@rig" : "b@rig",
                                                  "rig", ssrc, ice, nullptr, side, a) != nullptr;
        return side->built;
    }

    // Describe and Build in one step.
    bool BuildDescribed(MediaSide *side, KelSourceType type, KelProfile profile, KelInt tfrcId, KelUint32 ssrc,
                        bool withAba = true) {
        KelConnection local;
        Describe(&local, type, profile, tfrcId);
        const bool built = Build(side, &local, ssrc, withAba);
        KelConnectionDestruct(&local);
        return built;
    }

    // Both sides built from the same kind of description; connected both ways.
    bool Connect() {
        // Both sides must be built by now. The local descriptions are fetched after this run so
        // that gathering has had time to produce the candidates they carry.
        if (transport == MediaTransport::Ice) {
            Run(500 * kMediaMs);  // gathering
        }
        KelConnection da, db;
        if (!KelMediaConnectionGetLocalConnection(&sideA.mc, &da)) {
            return false;
        }
        if (!KelMediaConnectionGetLocalConnection(&sideB.mc, &db)) {
            KelConnectionDestruct(&da);
            return false;
        }
        bool done = KelMediaConnectionConnect(&sideA.mc, &db, true);
        Run(50 * kMediaMs);  // over TCP, B accepts A's connections first
        // The call stands left of && so that B connects even when A's attempt failed.
        done = KelMediaConnectionConnect(&sideB.mc, &da, true) && done;
        KelConnectionDestruct(&da);
        KelConnectionDestruct(&db);
        // Gives the connections time to establish, with ICE allowed 3 seconds instead of 100 ms.
        // The return value covers just the two Connect calls; whether the sessions completed must
        // be read from the sides, for example from completions.
        Run((transport == MediaTransport::Ice ? 3000 : 100) * kMediaMs);
        return done;
    }
};

}  // namespace keltest

#endif
