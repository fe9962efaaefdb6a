/*
 * Fills, copies and reads a statistics record in memory the caller supplies; nothing is allocated,
 * and the pointers read or written through must not be null.
 */
#include "Kel/AppFramework/KelAppCapturerStats.h"

// Overwrites the record without reading it, so raw memory will do.
KelAppCapturerStats *KelAppCapturerStatsConstruct(KelAppCapturerStats *stats) {
    *stats = KelAppCapturerStats{};
    return stats;
}
KelAppCapturerStats *KelAppCapturerStatsConstructCopy(KelAppCapturerStats *stats, const KelAppCapturerStats *other) {
    *stats = *other;
    return stats;
}
// A whole-record assignment, so assigning a record to itself changes nothing.
KelAppCapturerStats *KelAppCapturerStatsAssign(KelAppCapturerStats *stats, const KelAppCapturerStats *other) {
    *stats = *other;
    return stats;
}
void KelAppCapturerStatsDestruct(KelAppCapturerStats *) {}
KelUint32 KelAppCapturerStatsGetSendBitRate(const KelAppCapturerStats *s) { return s->sendBitRate; }
KelUint32 KelAppCapturerStatsGetCaptureFrameRate(const KelAppCapturerStats *s) { return s->captureFrameRate; }
KelUint32 KelAppCapturerStatsGetEncodeFrameRate(const KelAppCapturerStats *s) { return s->encodeFrameRate; }
KelUint32 KelAppCapturerStatsGetSendFrameRate(const KelAppCapturerStats *s) { return s->sendFrameRate; }
KelUint32 KelAppCapturerStatsGetIFramesSent(const KelAppCapturerStats *s) { return s->iFramesSent; }
