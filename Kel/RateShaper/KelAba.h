// KelAba: automatic bandwidth adjustment for one media session, both ways.
//
// Receive side: every RTP packet (with its TFRC send time and session
// sequence number) feeds the delay-difference and loss-event trackers and
// the interarrival jitter; at most once per round-trip time (at once on a new
// loss event), and not during the first second, the receive algorithm
// computes the rate the remote sender should use and the feedback callback
// hands it to the call engine, which sends it as ABA feedback.
// Send side: received feedback runs the send algorithm on the measurements
// it carries and sets the local send bandwidth.
//
// Threads: packets and feedback arrive on the socket/timer loop thread;
// getters and setters may come from any thread. Every operation holds the
// recursive mutex; the feedback callback runs after it was released, with
// values copied before.
#ifndef KEL_RATESHAPER_KELABA_H
#define KEL_RATESHAPER_KELABA_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelMutex.h"
#include "Kel/Os/KelTime.h"
#include "Kel/RateShaper/KelAbaAlgorithm.h"
#include "Kel/RateShaper/KelDelayDiffTracker.h"
#include "Kel/RateShaper/KelLossEventTracker.h"
#include "Kel/Rtp/KelRtcpFeedback.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelInt64 KEL_ABA_RATE_UNSET = -1;
inline constexpr KelUint32 KEL_ABA_DEFAULT_RATE = 100000000;

// Called without the mutex; the result is ignored. Times in microseconds;
// rates in bits/s; lossRate p x 2^32; feedbackType as set by the call engine.
using KelAbaFeedbackCallback = KelBool (*)(void *userData, KelUint32 senderTime, KelUint32 delay,
                                           KelUint32 receiveRate, KelUint32 lossRate, KelUint32 newAbaRate,
                                           KelInt32 averageDelayDifference, KelUint32 averageArrivalDifference,
                                           KelUint32 feedbackType);

// The values the TFRC header extension carries.
struct KelAbaTfrcValues {
    KelUint32 rtt;         // microseconds
    KelUint32 senderTime;  // microseconds
};

struct KelAba {
    KelMutex mutex;
    KelInt64 sendBandwidth;     // bits/s, or KEL_ABA_RATE_UNSET
    KelInt64 receiveAbaRate;    // last rate asked of the remote sender, or KEL_ABA_RATE_UNSET
    KelBool enabledOnSend;
    KelBool enabledOnReceive;
    KelTime lastFeedbackTime;
    KelUint32 remoteLossEventRate;
    KelInt32 remoteDelayDifference;  // microseconds
    KelDelayDiffTracker delayDiffTracker;
    KelLossEventTracker lossEventTracker;
    KelAbaAlgorithm receiveAlgorithm;
    KelAbaAlgorithm sendAlgorithm;
    KelUint32 rtt;              // microseconds
    KelUint32 sessionSequence;  // last handed out
    KelBool feedbackSent;
    KelBool feedbackReceived;
    KelBool transitSet;
    KelUint32 lastTransit;
    KelUint32 jitter;  // x 16, microseconds
    KelTime firstPacketTime;
    KelBool starting;
    KelUint32 feedbackType;
    KelBool useReceiverBandwidth;
    char name[64];
    KelAbaFeedbackCallback feedbackCallback;
    void *userData;
};

// Registers "KelAba", "KelAbaAlgorithm", "KelDelayDiffTracker" and
// "KelTfrcLoss" (the category variables belong to the payload module, which
// registers the same names); false when one cannot be registered.
KelBool KelAbaInitialize(void);
void KelAbaUninitialize(void);
extern KelInt kelAbaLogCategory;

// Null after undoing what was built.
KelAba *KelAbaConstruct(KelAba *aba, KelAbaFeedbackCallback callback, const char *name, void *userData,
                        KelAllocator *allocator);
void KelAbaDestruct(KelAba *aba);
KelBool KelAbaReset(KelAba *aba);
// Both algorithms take the level; the tracker takes a level above 2 as 0.
void KelAbaSetDelayDifferenceThresh(KelAba *aba, KelUint32 level);

// sessionSequence may be null (the packet carried none); network may be null.
void KelAbaRtpPacketReceived(KelAba *aba, const KelAbaTfrcValues *tfrc, const KelUint32 *sessionSequence,
                             KelTime arrivalTime, KelUint32 receiveRate, const KelDelayDiffTrackerNetworkRecord *network);
KelBool KelAbaFeedbackReceived(KelAba *aba, const KelRtcpPsfbAfbAbafb *feedback);
KelBool KelAbaOldFeedbackReceived(KelAba *aba, const KelRtcpRtpfbAbafb *feedback);

KelInt64 KelAbaGetSendBandwidth(KelAba *aba);     // KEL_ABA_RATE_UNSET when disabled on send
KelInt64 KelAbaGetReceiveBandwidth(KelAba *aba);  // KEL_ABA_RATE_UNSET when disabled on receive
void KelAbaSetSendBandwidth(KelAba *aba, KelInt64 rate);
KelUint32 KelAbaGetRtt(KelAba *aba);
KelUint32 KelAbaGetSendLossEventRate(KelAba *aba);
KelUint32 KelAbaGetReceiveLossEventRate(KelAba *aba);
KelInt32 KelAbaGetAverageDelayDifference(KelAba *aba);
KelInt32 KelAbaSendAlgoGetAverageDelayDifference(KelAba *aba);
KelInt64 KelAbaSendAlgoGetAvgLongTermBandwidth(KelAba *aba);
KelUint32 KelAbaSendAlgoGetHardCap(KelAba *aba);
KelUint32 KelAbaSendAlgoGetSoftCap(KelAba *aba);
KelBool KelAbaIsEnabledOnSend(KelAba *aba);
KelBool KelAbaIsEnabledOnReceive(KelAba *aba);
void KelAbaEnableOnSend(KelAba *aba);
void KelAbaEnableOnReceive(KelAba *aba);
void KelAbaDisableOnSend(KelAba *aba);
void KelAbaDisableOnReceive(KelAba *aba);
void KelAbaSetFeedbackType(KelAba *aba, KelUint32 type);
void KelAbaUseReceiverProvidedBandwidth(KelAba *aba);
KelUint64 KelAbaGetPacketsReceived(KelAba *aba);
KelUint64 KelAbaGetPacketsExpected(KelAba *aba);
KelUint32 KelAbaGetReceiveJitter(KelAba *aba);  // microseconds
// (last + 1) mod 2^24: 1 after construction or reset.
KelUint32 KelAbaIncrementAndGetSessionSequence(KelAba *aba);

#endif
