// KelH264Packetizer: one access unit's NAL units into RTP payloads. A unit
// larger than the payload limit goes as FU-A fragments (at least two, none
// above the limit); the others go as single NAL unit packets, or, when
// aggregation is on, runs of consecutive units that fit together go as one
// STAP-A. The last payload of the access unit carries the marker bit.
#ifndef KEL_VIDEO_H264_PAYLOAD_KELH264PACKETIZER_H
#define KEL_VIDEO_H264_PAYLOAD_KELH264PACKETIZER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Payload/KelH264Payload.h"

// Called once per payload, in order, on the calling thread; payload is valid
// during the call only. Returning false stops the access unit.
using KelH264PacketizerSendFunc = KelBool (*)(void *userData, const KelDataBuffer *payload, KelBool marker);

struct KelH264Packetizer {
    KelAllocator *allocator;
    KelSizeT maxPayloadBytes;  // at least kelH264PacketizerMinPayloadBytes
    KelBool aggregate;
    KelH264PacketizerSendFunc send;
    void *userData;
    KelVector_KelDataBuffer run;  // units waiting to go out together
    KelDataBuffer packet;         // the payload being built, reused
};

// A FU-A fragment needs its two header bytes and at least one byte of the unit.
inline constexpr KelSizeT kelH264PacketizerMinPayloadBytes = 3;

// Null for a payload limit below 3 bytes or when memory runs out.
KelH264Packetizer *KelH264PacketizerConstruct(KelH264Packetizer *packetizer, KelSizeT maxPayloadBytes,
                                              KelBool aggregate, KelH264PacketizerSendFunc send, void *userData,
                                              KelAllocator *allocator);
void KelH264PacketizerDestruct(KelH264Packetizer *packetizer);
// Sends the access unit's units (each starting with its NAL header byte, no
// start code). False, after an ERROR line, for an empty unit, a unit of a
// type that cannot travel in RTP as it is (aggregates and fragments), when
// memory runs out, or when send refuses a payload.
KelBool KelH264PacketizerSendAccessUnit(KelH264Packetizer *packetizer, const KelVector_KelDataBuffer *nals);

#endif
