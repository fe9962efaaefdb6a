/*
 * Keeps an operating mode as three separate levels, each 1 after construction, in storage the
 * caller provides; the setters store a level exactly as given and leave the other two alone.
 */
#include "Kel/Video/H264/Codec/Encoder/KelOperatingMode.h"

KelOperatingMode *KelOperatingModeConstruct(KelOperatingMode *m) {
    *m = KelOperatingMode{1, 1, 1};
    return m;
}

KelOperatingMode *KelOperatingModeConstructCopy(KelOperatingMode *m, const KelOperatingMode *source) {
    // Copying onto itself must return before the construct step, which would reset the source's
    // own levels to 1, 1, 1 before they were read.
    if (m == source) return m;
    KelOperatingModeConstruct(m);
    return KelOperatingModeAssign(m, source);
}

KelOperatingMode *KelOperatingModeAssign(KelOperatingMode *m, const KelOperatingMode *source) {
    if (m != source) *m = *source;
    return m;
}

// Construction acquires nothing, so there is nothing to release, and the record's memory stays
// with the caller.
void KelOperatingModeDestruct(KelOperatingMode *) {}

KelUint32 KelOperatingModeGetComplexity(const KelOperatingMode *m) { return m->complexity; }
KelUint32 KelOperatingModeGetBitrate(const KelOperatingMode *m) { return m->bitrate; }
KelUint32 KelOperatingModeGetScalability(const KelOperatingMode *m) { return m->scalability; }
void KelOperatingModeSetComplexity(KelOperatingMode *m, KelUint32 level) { m->complexity = level; }
void KelOperatingModeSetBitrate(KelOperatingMode *m, KelUint32 level) { m->bitrate = level; }
void KelOperatingModeSetScalability(KelOperatingMode *m, KelUint32 level) { m->scalability = level; }
