// libFuzzer target for a media connection's receive path as the call engine
// drives it: a stream of datagrams (each a 16-bit length, then the bytes)
// parsed as RTP and taken through KelMediaConnectionReceiveRtp (header
// extension elements, receive tracker, bandwidth adjustment), then by payload
// type into a ULP FEC receiver (97: FEC payload; 99: RTX, unwrapped to its
// original sequence number; others: media) or the RED decoder (98). Checks,
// for every input:
// - decoded elements only ever come from a one-byte-form extension and hold
//   what their wire form can carry (24-bit RTT and session sequence, a 7-bit
//   energy magnitude and a 0/1 speech flag);
// - every rebuilt packet is of the media source and encodes within the
//   sizes the FEC packet could describe;
// - the bandwidth adjustment never asks for less than 50,000 bit/s.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Kel/MediaPayload/KelEnergyExtensionHeader.h"
#include "Kel/MediaPayload/KelRedRtp.h"
#include "Kel/MediaPayload/KelRtxPacket.h"
#include "Kel/MediaPayload/KelSessionSequenceExtensionHeader.h"
#include "Kel/MediaPayload/KelTfrcExtensionHeader.h"
#include "Kel/MediaPayload/KelUlpFecReceiver.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/RateShaper/KelMediaConnection.h"
#include "Kel/RateShaper/KelRateShaper.h"
#include "Kel/Transport/KelSocketEngine.h"
#include "Kel/Transport/KelUdpTransport.h"

namespace {

// Media packets and unwrapped retransmissions must carry this source id, and each rebuilt packet
// is checked against it. FEC, RED and RTX packets are routed by payload type alone, whatever their
// source.
constexpr KelUint32 kMediaSsrc = 0x11223344;
constexpr KelUint8 kFecPt = 97;
constexpr KelUint8 kRedPt = 98;
constexpr KelUint8 kRtxPt = 99;

// Aborts rather than using assert, so a failed check also stops builds that define NDEBUG, and
// libFuzzer records the abort as a crash with its input.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

KelBool Feedback(void *, KelUint32, KelUint32, KelUint32, KelUint32, KelUint32 newRate, KelInt32, KelUint32,
                 KelUint32) {
    Check(newRate >= 50000);
    return true;
}

void Rebuilt(KelUlpFecReceiver *, void *, const KelRtpHeader *header, const KelDataBuffer *payload) {
    Check(header->sourceId == kMediaSsrc);
    Check(KelRtpHeaderGetEncodedLength(header) < kelUlpFecMaxHeaderLength + 4);
    Check(KelDataBufferGetLength(payload) <= 65535);
}

// One media connection on a loopback socket, built once: the receive path
// is what the input reaches, not the sockets.
struct Fixture {
    KelAllocator *a = KelMallocAllocatorGet();
    KelSocketEngine engine;
    KelUdpTransport udp;
    KelTimerManager timers;
    KelRtpSessionTemplate properties;
    KelMediaConnection mc;
    int userData = 0;
    // Stays false when a start-up step fails and the constructor returns early, leaving later
    // members unconstructed, or when the media connection cannot be constructed; the fuzz entry
    // checks it before touching any other member.
    bool ok = false;
    Fixture() {
        if (!KelMediaPayloadInitialize() || !KelRateShaperInitialize() || !KelSocketEngineConstruct(&engine, a)) {
            return;
        }
        KelUdpTransportConstruct(&udp, &engine, a);
        KelTimerManagerConstruct(&timers, 16, 1, a);
        KelRtpSessionTemplateConstruct(&properties, 1, nullptr, nullptr, nullptr, nullptr, nullptr, &timers,
                                       KelTimeSecs(1), 90000, nullptr, a);
        KelConnection local;
        KelConnectionConstruct(&local, 1, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, a);
        // RTP and RTCP each get a component with a loopback address on port 0, so the system picks
        // free ports and fuzzers running in parallel do not collide.
        for (KelInt type : {KEL_COMPONENT_RTP, KEL_COMPONENT_RTCP}) {
            KelVector_KelTransportAddress addresses;
            KelVectorConstructDefault(&addresses, a);
            KelTransportAddress any;
            const char text[] = "127.0.0.1:0";
            KelTransportAddressConstructFromString(&any, KelUdpTransportGetTransport(&udp), text, sizeof text - 1);
            KelVectorPushBack(&addresses, &any);
            KelTransportAddressDestruct(&any);
            KelComponent component;
            KelComponentConstruct(&component, type, &addresses, a);
            KelConnectionAddComponent(&local, &component);
            KelComponentDestruct(&component);
            KelVectorDestruct(&addresses);
        }
        KelVector_KelExtensionHeader headers;
        KelVectorConstructDefault(&headers, a);
        const char *uris[3] = {KelTfrcExtensionHeaderGetUri(), KelSessionSequenceExtensionHeaderGetUri(),
                               KelEnergyExtensionHeaderGetUri()};
        // The ids become 1 for TFRC, 2 for session sequence and 3 for energy, all within the 1 to
        // 14 that the one-byte extension form can carry.
        for (KelInt i = 0; i < 3; ++i) {
            KelExtensionHeader h;
            KelExtensionHeaderConstruct(&h, uris[i], 1 + i, a);
            KelVectorPushBack(&headers, &h);
            KelExtensionHeaderDestruct(&h);
        }
        KelConnectionSetExtensionHeaders(&local, &headers);
        KelVectorDestruct(&headers);
        ok = KelMediaConnectionConstruct(&mc, &properties, &local, "fuzz", "fuzz", 1, nullptr, nullptr, &userData,
                                         a) != nullptr;
        KelConnectionDestruct(&local);
    }
};

// Returns false when the payload has no description for the key. The stored length is checked
// before the copy, so a description of another size aborts instead of overrunning out.
bool DescriptionHolds(KelMediaPayload *mp, KelMediaFormatKey key, void *out, size_t size) {
    KelMediaDescription *d = KelMediaPayloadFindMediaDescriptionByFormat(mp, key);
    if (!d) {
        return false;
    }
    Check(KelMediaDescriptionGetDataLen(d) == size);
    memcpy(out, KelMediaDescriptionGetDataPtrConst(d), size);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The allocator has to be started before the static fixture below is built, because its first
    // member initializer already fetches the allocator. Both statics are set up on the first input
    // only.
    static const bool started = KelMallocAllocatorInitialize();
    Check(started);
    // Each input starts again at 1000 seconds, so its timing does not depend on the wall clock or
    // on earlier inputs.
    KelTimeSetTestClock_(true, KelTimeSecs(1000));
    static Fixture f;
    Check(f.ok);
    KelAllocator *a = f.a;
    // The bandwidth adjustment, FEC receiver and RED decoder are built anew for each input, while
    // the media connection in the fixture lives on across inputs.
    KelAba aba;
    Check(KelAbaConstruct(&aba, Feedback, "fuzz", nullptr, a) != nullptr);
    KelUlpFecReceiver fec;
    Check(KelUlpFecReceiverConstruct(&fec, kMediaSsrc, 64, Rebuilt, nullptr, a) != nullptr);
    KelRedRtp red;
    Check(KelRedRtpConstruct(&red, a) != nullptr);
    size_t at = 0;
    // A record needs its two length bytes; a single byte left at the end is ignored.
    while (at + 2 <= size) {
        // The modulo keeps lengths within 0 to 1499: bytes 05 DC (1500) give 0, and FF FF (65535)
        // gives 1035.
        const size_t length = (size_t{data[at]} << 8 | data[at + 1]) % 1500;
        at += 2;
        // Cuts the last record to what is left: a length of 1000 with 10 bytes remaining gives 10.
        // The loop condition guarantees at <= size here, so the subtraction cannot wrap.
        const size_t n = length < size - at ? length : size - at;
        KelDataBuffer packet, payload;
        KelDataBufferConstruct(&packet, n, a);
        if (n) {
            memcpy(KelDataBufferGetData(&packet), data + at, n);
        }
        KelDataBufferSetLength(&packet, n);
        KelDataBufferConstruct(&payload, 0, a);
        at += n;
        // Time moves 10 us per byte before the packet is received, so 1200 bytes take 12 ms and an
        // empty datagram arrives at the same instant as the one before.
        KelTimeAdvanceTestClock_(static_cast<KelTime>(n) * 10000);
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, a);
        if (KelRtpHeaderFromBuf(&h, &packet, &payload)) {
            KelMediaPayload mp;
            // A fresh payload object per packet means that any description found below came from
            // this packet.
            KelMediaPayloadConstructDefault(&mp, a);
            // A refusal skips only the element checks; the packet is still routed by payload type
            // below.
            if (KelMediaConnectionReceiveRtp(&f.mc, &h, &payload, nullptr, &aba, &mp)) {
                const bool oneByteForm = h.extension && h.extensionProfile == kelRtpExtensionHeaderOneByteProfile;
                KelUint32 tfrc[2], ssq;
                KelUint8 energy[2];
                if (DescriptionHolds(&mp, kelMediaFormatKeyTfrc, tfrc, sizeof tfrc)) {
                    Check(oneByteForm && tfrc[0] <= kelTfrcExtensionHeaderMaxRtt);
                }
                if (DescriptionHolds(&mp, kelMediaFormatKeySessionSeq, &ssq, sizeof ssq)) {
                    Check(oneByteForm && ssq <= kelSessionSequenceExtensionHeaderMax);
                }
                if (DescriptionHolds(&mp, kelMediaFormatKeyEnergy, energy, sizeof energy)) {
                    Check(oneByteForm && energy[0] <= 127 && energy[1] <= 1);
                }
            }
            KelMediaPayloadDestruct(&mp);
            // Payload type is tested before source, so a packet of type 97 goes in as FEC even
            // when it carries the media source id.
            if (h.payloadType == kFecPt) {
                KelUlpFecReceiverFecPacketReceived(&fec, &payload);
            } else if (h.payloadType == kRedPt) {
                // The decoder is reused for the whole input, so blocks of the previous packet are
                // cleared first. The decode result is ignored because malformed payloads are
                // expected input.
                KelRedRtpClearBlocks(&red);
                KelRedRtpDecodeFromBuf(&red, &payload);
            } else if (h.payloadType == kRtxPt) {
                KelRtxPacket rtx;
                // Only a successfully constructed packet is destructed; a payload that cannot be
                // unwrapped is dropped.
                if (KelRtxPacketConstructFromPayload(&rtx, &payload)) {
                    // A retransmission travels under its own sequence number and source, so both
                    // are rewritten before the FEC receiver sees the header. The number comes from
                    // the first two payload bytes: 12 34 gives 0x1234.
                    h.sequenceNumber = KelRtxPacketGetOriginalSequenceNumber(&rtx);
                    h.sourceId = kMediaSsrc;
                    KelUlpFecReceiverMediaPacketReceived(&fec, &h, KelRtxPacketGetOriginalPayload(&rtx));
                    KelRtxPacketDestruct(&rtx);
                }
            } else if (h.sourceId == kMediaSsrc) {
                // Packets of any other source are dropped here, as the receiver was constructed
                // for the media source only.
                KelUlpFecReceiverMediaPacketReceived(&fec, &h, &payload);
            }
        }
        KelRtpHeaderDestruct(&h);
        KelDataBufferDestruct(&payload);
        KelDataBufferDestruct(&packet);
    }
    KelRedRtpDestruct(&red);
    KelUlpFecReceiverDestruct(&fec);
    KelAbaDestruct(&aba);
    KelTimeSetTestClock_(false, 0);
    return 0;
}
