/*
 * Splits, passes on or gathers the units of one access unit and gives the resulting payloads to
 * the send callback. Units that may share a STAP-A wait in run, and FlushRun sends them before
 * anything that must follow, which keeps the units in order. STAP-A and FU-A payloads are both
 * built in packet, so one has to be sent before the next is built.
 */
#include "Kel/Video/H264/Payload/KelH264Packetizer.h"

#include "Kel/Os/KelLog.h"

namespace {

// Sends the waiting run: one unit as it is, more as one STAP-A.
bool FlushRun(KelH264Packetizer *p, bool marker) {
    const KelSizeT count = KelVectorSize(&p->run);
    if (count == 0) {
        return true;
    }
    bool ok;
    if (count == 1) {
        ok = p->send(p->userData, p->run.begin, marker);
    } else {
        ok = KelH264RtpPacketBuildStapA(&p->run, &p->packet, p->allocator) && p->send(p->userData, &p->packet, marker);
    }
    // Cleared even when sending failed, so the next access unit does not start with leftovers.
    KelVectorClear(&p->run);
    return ok;
}

// Fragments of at most maxPayloadBytes: the first carries the unit's bytes
// after its header, every fragment two header bytes.
bool SendFragments(KelH264Packetizer *p, const KelDataBuffer *nal, bool marker) {
    const KelSizeT length = KelDataBufferGetLength(nal);
    // At least 1, because the constructor refuses a limit below 3; with 0 the loop would never
    // advance.
    const KelSizeT chunk = p->maxPayloadBytes - 2;
    KelSizeT start = 0;
    while (start < length) {
        // The first fragment skips the header byte, so it ends one byte further on.
        const KelSizeT from = start == 0 ? 1 : start;
        // Example: a 10-byte unit with a limit of 6 gives the ranges 0-5, 5-9 and 9-10, carrying
        // 4, 4 and 1 bytes.
        const KelSizeT end = length - from > chunk ? from + chunk : length;
        if (!KelH264RtpPacketBuildFuA(nal, start, end, &p->packet, p->allocator) ||
            !p->send(p->userData, &p->packet, marker && end == length)) {
            return false;
        }
        start = end;
    }
    return true;
}

}  // namespace

KelH264Packetizer *KelH264PacketizerConstruct(KelH264Packetizer *p, KelSizeT maxPayloadBytes, KelBool aggregate,
                                              KelH264PacketizerSendFunc send, void *userData, KelAllocator *allocator) {
    if (maxPayloadBytes < kelH264PacketizerMinPayloadBytes) {
        KEL_LOG_ERROR(kelH264PayloadLogCategory, "Payload limit %lu is below %lu bytes",
                      static_cast<unsigned long>(maxPayloadBytes),
                      static_cast<unsigned long>(kelH264PacketizerMinPayloadBytes));
        return nullptr;
    }
    p->allocator = allocator;
    p->maxPayloadBytes = maxPayloadBytes;
    p->aggregate = aggregate;
    p->send = send;
    p->userData = userData;
    if (KelVectorConstructDefault(&p->run, allocator) == nullptr) {
        return nullptr;
    }
    if (KelDataBufferConstruct(&p->packet, 0, allocator) == nullptr) {
        KelVectorDestruct(&p->run);
        return nullptr;
    }
    return p;
}

void KelH264PacketizerDestruct(KelH264Packetizer *p) {
    KelDataBufferDestruct(&p->packet);
    KelVectorDestruct(&p->run);
}

KelBool KelH264PacketizerSendAccessUnit(KelH264Packetizer *p, const KelVector_KelDataBuffer *nals) {
    const KelSizeT count = KelVectorSize(nals);
    // The types are checked for the whole list before the first send, so a unit that cannot travel
    // fails the call with nothing sent.
    for (KelSizeT i = 0; i < count; ++i) {
        const KelDataBuffer *nal = &nals->begin[i];
        const KelH264RtpPacketType type = KelH264RtpPacketClassify(nal);
        if (type != KEL_H264_RTP_PACKET_TYPE_SINGLE_VCL && type != KEL_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL) {
            KEL_LOG_ERROR(kelH264PayloadLogCategory, "Cannot send NAL unit %lu of type %d (%s)",
                          static_cast<unsigned long>(i), static_cast<int>(KelH264RtpPacketGetNalUnitType(nal)),
                          KelH264RtpPacketTypeGetString(type));
            return false;
        }
    }
    KelVectorClear(&p->run);
    KelSizeT runBytes = 1;  // the STAP-A header
    for (KelSizeT i = 0; i < count; ++i) {
        const KelDataBuffer *nal = &nals->begin[i];
        const KelSizeT length = KelDataBufferGetLength(nal);
        const bool last = i + 1 == count;
        if (length > p->maxPayloadBytes) {
            // The run goes first to keep the order, and without the marker because this unit still
            // follows.
            if (!FlushRun(p, false) || !SendFragments(p, nal, last)) {
                return false;
            }
            runBytes = 1;
            continue;
        }
        if (!p->aggregate) {
            if (!p->send(p->userData, nal, last)) {
                return false;
            }
            continue;
        }
        // Example with a limit of 1200: units of 500 and 600 make 1 + 502 + 602 = 1105, and a
        // further 100 would make 1207, so the first two leave. An empty run takes even a unit of
        // 1199 bytes, although 1202 is past the limit, because a run of one goes out without the
        // STAP-A bytes.
        if (KelVectorSize(&p->run) > 0 && runBytes + 2 + length > p->maxPayloadBytes) {
            if (!FlushRun(p, false)) {
                return false;
            }
            runBytes = 1;
        }
        if (!KelVectorPushBack(&p->run, nal)) {
            KelVectorClear(&p->run);
            return false;
        }
        runBytes += 2 + length;
    }
    // The run is empty here when the last unit has already gone out with the marker, or when there
    // were no units; then nothing is sent.
    return FlushRun(p, true);
}
