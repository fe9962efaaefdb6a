// KelH264Depacketizer: RTP payloads (single NAL unit, STAP-A, FU-A) back into
// NAL units grouped by access unit. Packets are given in sequence order (the
// receiver reorders); a packet at or before the last one is dropped as late.
// An access unit ends at the marker bit, or when a packet with another
// timestamp arrives; it is handed over with a flag that says whether it is
// whole (no sequence gap, no unit abandoned, nothing refused, not cut at the
// unit or byte limit below).
//
// Everything read comes from the network: every length is checked against
// the bytes present. A FU-A unit is abandoned when a fragment is missing, a
// start bit comes while a unit is open, an end or middle fragment comes
// without a start, a fragment carries both bits, its type changes, or the
// reassembled unit passes the decoder's limit of 100,000 bytes. PACSI units
// are read by the SVC code and left out of the units handed over.
#ifndef KEL_VIDEO_H264_PAYLOAD_KELH264DEPACKETIZER_H
#define KEL_VIDEO_H264_PAYLOAD_KELH264DEPACKETIZER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"

// The largest NAL unit the decoder takes, and so the largest reassembled.
inline constexpr KelSizeT kelH264DepacketizerMaxNalBytes = 100000;
// An access unit is handed over (as not whole) when it reaches this many units,
// or when its next unit would take it past this many bytes: far above any real
// picture, and it keeps a sender that never sets the marker from holding
// thousands of units of the largest size.
inline constexpr KelSizeT kelH264DepacketizerMaxUnitsPerAccessUnit = 4096;
inline constexpr KelSizeT kelH264DepacketizerMaxAccessUnitBytes = 4 * 1024 * 1024;

// One access unit: its units in order (views valid during the call only),
// its RTP timestamp, whether it is whole and whether the marker ended it.
using KelH264DepacketizerAccessUnitFunc = void (*)(void *userData, const KelVector_KelDataBuffer *nals,
                                                   KelUint32 timestamp, KelBool whole, KelBool marker);

struct KelH264DepacketizerStats {
    KelUint64 packets;
    KelUint64 latePackets;       // at or before the last sequence number
    KelUint64 refusedPackets;    // malformed or of a type this mode does not take
    KelUint64 abandonedUnits;    // FU-A units given up
    KelUint64 accessUnits;
};

struct KelH264Depacketizer {
    KelAllocator *allocator;
    KelH264DepacketizerAccessUnitFunc deliver;
    void *userData;
    KelVector_KelDataBuffer nals;  // the access unit being gathered
    KelVector_KelDataBuffer stap;  // scratch for a STAP-A's units
    KelDataBuffer fuUnit;          // the FU-A unit being reassembled
    KelBool fuOpen;
    KelUint8 fuHeader;
    KelBool haveSeq;
    KelUint16 lastSeq;
    KelBool auOpen;
    KelUint32 auTimestamp;
    KelBool auWhole;
    KelSizeT auBytes;  // of the units gathered so far
    KelH264DepacketizerStats stats;
};

KelH264Depacketizer *KelH264DepacketizerConstruct(KelH264Depacketizer *depacketizer,
                                                  KelH264DepacketizerAccessUnitFunc deliver, void *userData,
                                                  KelAllocator *allocator);
void KelH264DepacketizerDestruct(KelH264Depacketizer *depacketizer);
// One received payload. False when the packet was refused or dropped (the
// reason is logged at DEBUG and counted); the depacketiser stays usable.
KelBool KelH264DepacketizerPushPacket(KelH264Depacketizer *depacketizer, KelUint16 seq, KelUint32 timestamp,
                                      KelBool marker, const KelDataBuffer *payload);
// Hands over the access unit being gathered, if any (as not whole when it
// did not end with the marker), and forgets an open FU-A unit.
void KelH264DepacketizerFlush(KelH264Depacketizer *depacketizer);
inline const KelH264DepacketizerStats *KelH264DepacketizerGetStats(const KelH264Depacketizer *depacketizer) {
    return &depacketizer->stats;
}

#endif
