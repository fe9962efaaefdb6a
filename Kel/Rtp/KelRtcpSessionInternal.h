// What the pieces of the RTCP session share (not part of the module's
// interface): member lookup, the session lock, and the steps of the report
// schedule that the receive and feedback paths start. The session, its
// hooks and members are in KelRtcpSession.cpp, the schedule and the building
// and sending of compound packets in KelRtcpSessionReports.cpp, and the
// feedback operations in KelRtcpSessionFeedback.cpp.
#ifndef KEL_RTP_KELRTCPSESSIONINTERNAL_H
#define KEL_RTP_KELRTCPSESSIONINTERNAL_H

#include "Kel/Rtp/KelRtcpSession.h"

#include <algorithm>

#include "Kel/Os/KelLog.h"
#include "Kel/Rtp/KelRtp.h"
#include "Kel/Utils/KelMisc.h"

namespace kelrtcpsession {

constexpr KelTime kEarlyFeedbackDelay = 5000000;  // 5 ms
constexpr KelSizeT kMaxDatagram = 1300;           // counted overhead included
constexpr KelSizeT kSdesBudget = 1292;            // the same, less an RR of 8 bytes
constexpr KelSizeT kMaxBlocksPerReport = 15;
constexpr KelSizeT kMaxChunksPerSdes = 15;
constexpr KelSizeT kMaxSourcesPerBye = 15;
constexpr KelSizeT kSdesForEveryoneLimit = 64;
constexpr KelSizeT kStuckFeedback = 100;

KelTime Now();
long long Secs(KelTime t);
long Nanos(KelTime t);
unsigned long Ul(KelUint64 v);
void Lock(KelRtcpSession *s);
void Unlock(KelRtcpSession *s);
KelRtcpRemoteMember *GetOrAddRemoteMember(KelRtcpSession *s, KelUint32 ssrc);
KelRtcpLocalMember *GetLocalReceiver(KelRtcpSession *s);
// Removes the member and tells the owner (remoteSourceRemoved), as a BYE does.
void EraseRemoteMember(KelRtcpSession *s, KelRtcpRemoteMember *m);
void CalcNextRegularRtcpTime(KelRtcpSession *s);
KelBool CalcRtcpFeedbackTime(KelRtcpSession *s);
KelBool ArmFeedbackTimer(KelRtcpSession *s);
void SendRegularRtcp(KelTimer *, void *userData);
void SendRtcpFeedback(KelTimer *, void *userData);
void StopRtcp(KelRtcpSession *s);
KelBool SendBye(KelRtcpSession *s);

template <typename V>
V *FindMember(KelUnordered<KelRtpSourceId, V> *map, KelUint32 ssrc) {
    const KelRtpSourceId key = {ssrc};
    auto it = KelUnorderedFind(map, &key);
    if (it.node == KelUnorderedEnd(map).node) {
        return nullptr;
    }
    return &KelListIteratorContentOf(it)->second;
}

// Calls f(member) for every member in table order; f may not erase.
template <typename V, typename F>
void ForEachMember(KelUnordered<KelRtpSourceId, V> *map, F f) {
    const KelListLink *end = KelUnorderedEnd(map).node;
    for (KelListLink *n = KelUnorderedBegin(map).node; n != end; n = n->next) {
        f(&KelListElementOf_<KelPair<KelRtpSourceId, V>>(n)->second);
    }
}

}  // namespace kelrtcpsession

#endif
