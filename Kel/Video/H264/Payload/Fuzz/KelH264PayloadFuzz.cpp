// libFuzzer target for H.264 RTP reception: the input is a sequence of
// records (a 16-bit sequence-number step, a flag byte, a 16-bit length and
// that many payload bytes) fed to the depacketiser, the payload readers and
// the SVC packet tracker, the way a receiver would. Flag bit 0 is the marker,
// bit 1 a new timestamp, bit 2 hands the tracker a two-layer scalability SEI
// with the packet. Checks, for every input:
// - every unit the depacketiser hands over is non-empty and within the limit;
// - a STAP-A that parses has units whose sizes add up to its length;
// - the tracker gives up packets only for the reasons it has, and nothing
//   asserts on the way.
#include <cstdint>
#include <cstdlib>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Video/H264/Payload/KelH264Depacketizer.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"
#include "Kel/Video/H264/Payload/KelH264PayloadModule.h"
#include "Kel/Video/H264/Payload/KelH264SvcHeader.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacketTracker.h"

namespace {

KelAllocator *allocator;
constexpr KelUint32 kEntries = 64;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void Deliver(void *, const KelVector_KelDataBuffer *nals, KelUint32, KelBool, KelBool) {
    for (const KelDataBuffer *n = nals->begin; n != nals->end; ++n) {
        Check(KelDataBufferGetLength(n) > 0 && KelDataBufferGetLength(n) <= kelH264DepacketizerMaxNalBytes);
    }
}

void Needed(KelH264SvcPacketTracker *, KelUint16) {}
void NotNeeded(KelH264SvcPacketTracker *, KelUint16, KelH264SvcPacketTrackerState reason) {
    Check(reason >= KEL_H264_SVC_PACKET_TRACKER_RECEIVED && reason <= KEL_H264_SVC_PACKET_TRACKER_DESTRUCTED);
}

void CheckStapA(const KelDataBuffer *payload) {
    KelVector_KelDataBuffer units;
    KelVectorConstructDefault(&units, allocator);
    if (KelH264RtpPacketParseStapA(payload, &units)) {
        KelSizeT total = 1;
        for (const KelDataBuffer *u = units.begin; u != units.end; ++u) {
            total += 2 + KelDataBufferGetLength(u);
        }
        Check(total == KelDataBufferGetLength(payload));
    }
    KelVectorDestruct(&units);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    KelH264PayloadInitialize();
    allocator = KelMallocAllocatorGetDefault();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KelH264Depacketizer d;
    if (KelH264DepacketizerConstruct(&d, Deliver, nullptr, allocator) == nullptr) {
        return 0;
    }
    KelH264SvcPacketTracker t;
    if (KelH264SvcPacketTrackerConstruct(&t, kEntries, Needed, NotNeeded, nullptr, allocator) == nullptr) {
        KelH264DepacketizerDestruct(&d);
        return 0;
    }
    KelH264SvcScalabilityInfoSei ssei;
    KelH264SvcScalabilityInfoSeiConstruct(&ssei, 2, allocator);
    KelH264SvcScalabilityInfoSeiLyrCfgSetDId(KelH264SvcScalabilityInfoSeiGetLyrCfg(&ssei, 1), 1);
    KelH264SvcScalabilityInfoSeiLyrCfgSetTId(KelH264SvcScalabilityInfoSeiGetLyrCfg(&ssei, 1), 0);
    KelUint16 seq = 0;
    KelUint32 ts = 0;
    size_t pos = 0;
    while (pos + 5 <= size) {
        seq = static_cast<KelUint16>(seq + (data[pos] << 8 | data[pos + 1]));
        const KelUint8 flags = data[pos + 2];
        size_t length = static_cast<size_t>(data[pos + 3] << 8 | data[pos + 4]);
        pos += 5;
        length = length < size - pos ? length : size - pos;
        if ((flags & 2) != 0) {
            ts += 3000;
        }
        KelDataBuffer payload;
        KelDataBufferConstruct(&payload, length, allocator);
        KelDataBufferWriteBytes(&payload, data + pos, length);
        KelDataBufferSetBitPosition(&payload, 0);
        pos += length;

        KelH264DepacketizerPushPacket(&d, seq, ts, (flags & 1) != 0, &payload);
        KelH264RtpPacketContainsIntraOrParameterSet(&payload);
        KelH264SvcRtpPacketGetLayerInfo(&payload, nullptr, nullptr, nullptr);
        CheckStapA(&payload);

        // What the decoder side gives the tracker: the PACSI leading an aggregate.
        KelVector_KelDataBuffer units;
        KelVectorConstructDefault(&units, allocator);
        KelH264SvcPacsi pacsi;
        if (KelH264RtpPacketParseStapA(&payload, &units) && KelVectorSize(&units) > 0 &&
            KelH264RtpPacketGetNalUnitType(units.begin) == kelH264NalTypePacsi &&
            KelH264SvcPacsiConstructFromBuffer(&pacsi, units.begin, allocator) != nullptr) {
            KelBool isOld = false;
            KelH264SvcPacketTrackerPacketReceived(&t, seq, &pacsi, (flags & 4) != 0 ? &ssei : nullptr, nullptr,
                                                  &isOld);
            KelH264SvcPacketTrackerGetPacketState(&t, static_cast<KelUint16>(seq - 1));
            KelH264SvcPacsiDestruct(&pacsi);
        }
        KelVectorDestruct(&units);
        KelDataBufferDestruct(&payload);
    }
    KelH264DepacketizerFlush(&d);
    KelH264SvcScalabilityInfoSeiDestruct(&ssei);
    KelH264SvcPacketTrackerDestruct(&t);
    KelH264DepacketizerDestruct(&d);
    return 0;
}
