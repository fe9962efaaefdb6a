// The SVC decoder's operations shared between its sources: intake and the
// receive cache, decode scheduling, NAL decoding with the layer state, and
// display. Every operation here runs with the decoder's mutex held unless it
// says otherwise.
#ifndef KEL_VIDEO_H264_PLUGIN_CLIENT_KELSVCDECODERINTERNAL__H
#define KEL_VIDEO_H264_PLUGIN_CLIENT_KELSVCDECODERINTERNAL__H

#include "Kel/Video/H264/PlugIn/Client/KelSvcDecoder.h"

namespace KelSvcDecoderInternal_ {

// A before b modulo 2^16 / 2^32: b - a, read as signed, is positive.
inline bool SeqLess(KelUint16 a, KelUint16 b) { return static_cast<KelInt16>(static_cast<KelUint16>(b - a)) > 0; }
inline bool TimestampLess(KelUint32 a, KelUint32 b) {
    return static_cast<KelInt32>(static_cast<KelUint32>(b - a)) > 0;
}
inline KelSvcDecoderCacheEntry *Slot(KelSvcDecoder *d, KelUint16 seq) {
    return &d->cache[seq % kelSvcDecoderCacheSize];
}
inline bool SlotHolds(KelSvcDecoder *d, KelUint16 seq) {
    const KelSvcDecoderCacheEntry *e = Slot(d, seq);
    return e->isValid && e->rtpSeq == seq;
}
// The two characters naming a packet's layer in messages.
char LayerChar(KelUint8 dependencyId);
inline char LevelChar(const KelSvcDecoderCacheEntry *e) {
    return e->isIntra ? 'I' : static_cast<char>('0' + e->tLevel);
}
void ReleaseData(KelSvcDecoderCacheEntry *e);

// The received-packet record of an intake task.
struct ReceivedPacket {
    KelSvcDecoder *decoder;
    KelUint16 rtpSeq;
    KelUint32 rtpTimestamp;
    KelDataBuffer payload;  // shares the received payload's storage
    KelTime receiveTime;
    KelBool isIntra;
};

// Intake task (frees the record).
void ProcessReceivedPacket(void *record);
void CheckAndPurgeCacheEntry(KelSvcDecoderCacheEntry *entry, KelSvcDecoder *d, KelUint16 seq);
KelBool FragmentMatch(KelSvcDecoder *d, const KelSvcDecoderCacheEntry *packet, const KelSvcDecoderCacheEntry *other,
                      const char *direction);
void DecoderReset(KelSvcDecoder *d);

// Decode scheduling.
void ProcessCachedPackets(KelSvcDecoder *d, KelUint16 startSeq, KelSvcDecoderCacheEntry *packet, KelBool newPacket);
void ProcessWakeup(void *decoder);
KelInt32 GetDecSLyr(KelSvcDecoder *d, KelUint8 tLevel, KelUint8 dLevel, KelUint8 qLevel);
// Counts the finished task and wakes destruction when it was the last.
void TaskFinished(KelSvcDecoder *d);

// NAL decoding and layer state.
KelBool DefragmentAndDecode(KelSvcDecoderCacheEntry *entry, KelSvcDecoder *d, KelBool isLateTl0, KelUint16 lastSeq,
                            KelUint32 reassemblySize);
void MarkPacketDecoded(KelSvcDecoder *d, KelUint16 seq, KelBool subsequentFragment);
void WakeupDispatcher(KelSvcDecoder *d);

enum DecoderAction : KelUint32 {
    kActionNalUnit = 0,
    kActionDisplayLayer = 1,
    kActionReset = 2,
    kActionFrameDisplayed = 3,
    kActionSetLayers = 4,
};
// Writes one action record (the NAL unit action takes nal and entry, the
// display-layer and set-layers actions their values); only called with a
// callback registered.
void SerializeDecoderAction(KelSvcDecoder *d, DecoderAction action, const KelDataBuffer *nal = nullptr,
                            const KelSvcDecoderCacheEntry *entry = nullptr, KelUint32 value0 = 0,
                            KelUint32 value1 = 0);

// Display.
void DisplayOrResetCurrentFrame(KelSvcDecoder *d);

}  // namespace KelSvcDecoderInternal_

#endif
