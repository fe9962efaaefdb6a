// What the media session's sources share: the bandwidth manager's tracker
// numbers, the caller guard, and the decoder cache kept by the receive path
// and emptied when receivers go.
#ifndef KEL_CLIENT_KELCLIENTMEDIASESSIONINTERNAL_H
#define KEL_CLIENT_KELCLIENTMEDIASESSIONINTERNAL_H

#include "Kel/Client/KelClientMediaSession.h"

namespace KelClientMediaSessionInternal {

inline constexpr KelTime kOneSecond = 1000000000LL;
inline constexpr KelTime kRtcpInterval = 5 * kOneSecond;
inline constexpr KelUint32 kOverheadBits = 8 * kelMediaConnectionPacketOverhead;  // 224
inline constexpr KelUint32 kCategoryNew = 1;
inline constexpr KelUint32 kCategoryRetransmission = 2;
// Bandwidth-manager trackers.
inline constexpr KelUint32 kTrackerReceived = 0;
inline constexpr KelUint32 kTrackerRetransmitted = 1;
inline constexpr KelUint32 kTrackerSent = 2;
inline constexpr KelUint32 kTrackerOffered = 8;

// Rates times rates or percentages, without overflow.
inline KelUint64 Mul(KelUint64 a, KelUint64 b) { return a * b; }

// Runs call inside the caller guard; false when the guard refuses (the
// session is being destroyed).
template <typename Call>
KelBool Guarded(KelClientMediaSession *s, Call call) {
    if (!KelCallerGuardEnterCallback(&s->callerGuard)) {
        return false;
    }
    call();
    KelCallerGuardLeaveCallback(&s->callerGuard);
    return true;
}

inline KelBool IsSecondaryOf(const KelSource *src, KelUint32 id) {
    return src->hasSecondaryId && src->secondaryId == id && src->id != id;
}

// The decoder cache (video and application receivers, most recently used
// first). Clear and Remove run under the receiver lock; Touch takes it.
void ClearCache(KelClientMediaSession *s);
void TouchDecoderCache(KelClientMediaSession *s, KelClientReceiver *r);
void RemoveFromCache(KelClientMediaSession *s, KelClientReceiver *r);

}  // namespace KelClientMediaSessionInternal

#endif
