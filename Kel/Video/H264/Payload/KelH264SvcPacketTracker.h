// KelH264SvcPacketTracker: watches the RTP sequence numbers of one received
// H.264 SVC stream and decides, for every packet that did not arrive, whether
// the decoder needs it (a retransmission is worth asking for) or can do
// without it. It judges by the layer information of the packets that did
// arrive: each aggregate's PACSI (idr flag, temporal, dependency and quality
// ids, S and E, TL0PICIDX, IDRPICID), the scalability information SEI of
// intra packets and the layers-not-present SEI, from which it knows the first
// and last layer (DQ id) of every temporal-level-0 access unit. A packet lost
// between the end of one base access unit and the start of the next, or
// between two packets of one temporal-level-0 picture run, is not needed.
//
// It reports through two callbacks, made synchronously from
// KelH264SvcPacketTrackerPacketReceived and KelH264SvcPacketTrackerDestruct:
// needed(seq), and notNeeded(seq, reason) for a packet whose needed callback
// was made (it arrived late, was given up, left the window, or the tracker
// ended).
//
// A ring of maxEntries slots covers the latest maxEntries sequence numbers,
// compared modulo 2^16. A duplicate or a packet older than the ring is
// reported as old; a jump of maxEntries or more clears the ring. Packets are
// judged against received packets at most kelH264SvcPacketTrackerSearchLimit
// slots away.
// Inconsistent input gives a false result after a DEBUG line; no state a
// packet sequence can reach asserts.
//
// No lock inside: the owner serialises every call; the callbacks must not
// call back into the tracker.
#ifndef KEL_VIDEO_H264_PAYLOAD_KELH264SVCPACKETTRACKER_H
#define KEL_VIDEO_H264_PAYLOAD_KELH264SVCPACKETTRACKER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoLyrsNotPresentSei.h"
#include "Kel/Video/H264/Common/KelH264SvcScalabilityInfoSei.h"
#include "Kel/Video/H264/Payload/KelH264SvcPacsi.h"

enum KelH264SvcPacketTrackerState {
    KEL_H264_SVC_PACKET_TRACKER_UNMENTIONED = 0,        // nothing known
    KEL_H264_SVC_PACKET_TRACKER_MISSING = 1,            // not received, needed
    KEL_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING = 2,  // not received, before the first packet
    KEL_H264_SVC_PACKET_TRACKER_RECEIVED = 3,
    KEL_H264_SVC_PACKET_TRACKER_NOT_NEEDED = 4,
    KEL_H264_SVC_PACKET_TRACKER_PURGED = 5,             // older than the window; as a reason: left it unreceived
    KEL_H264_SVC_PACKET_TRACKER_TENTATIVE_PURGED = 6,   // reason only
    KEL_H264_SVC_PACKET_TRACKER_DESTRUCTED = 7,         // reason only
};

struct KelH264SvcPacketTracker;
using KelH264SvcPacketTrackerNeededFunc = void (*)(KelH264SvcPacketTracker *tracker, KelUint16 seq);
using KelH264SvcPacketTrackerNotNeededFunc = void (*)(KelH264SvcPacketTracker *tracker, KelUint16 seq,
                                                      KelH264SvcPacketTrackerState reason);

struct KelH264SvcPacketTrackerEntry {
    KelH264SvcPacketTrackerState state;
    KelUint16 seq;
    KelBool neededPending;  // marked missing, needed callback still to make
    KelBool calledNeeded;   // needed callback made, no not-needed since
    KelBool hasLnpSei;
    KelBool hasDqBounds;
    KelH264SvcScalabilityInfoLyrsNotPresentSei lnpSei;
    KelUint8 startDq;  // 16 x DID + QID of the first and last layer of a temporal-level-0 access unit
    KelUint8 endDq;
    KelUint16 idrPicId;
    KelUint8 tl0PicIdx;
    KelBool s;
    KelBool e;
    KelBool i;
    KelUint8 tid;
    KelUint8 did;
    KelUint8 qid;
};

struct KelH264SvcPacketTracker {
    KelH264SvcPacketTrackerEntry *packetEntries;
    KelH264SvcPacketTrackerNeededFunc neededCallback;
    KelH264SvcPacketTrackerNotNeededFunc notNeededCallback;
    KelH264SvcScalabilityInfoSei ssei;  // valid when hasSsei
    KelUint16 sseiSeq;
    KelBool sseiInWindow;
    KelBool hasSsei;
    KelBool haveLastCompleted;
    KelUint32 lastEntryIdx;      // slot of the latest sequence number
    KelUint32 lastCompletedIdx;  // every packet up to it is accounted for (or the earliest the ring relates to)
    KelUint32 maxEntries;
    KelUint32 slotVisits;  // ring slots the latest call looked at (its work)
    void *userData;
    KelAllocator *allocator;
};

inline constexpr KelUint32 kelH264SvcPacketTrackerMaxEntries = 32767;
// How far (in slots) the tracker looks from a packet for the received packets
// around it. A loss burst longer than this is not judged: its packets stay
// needed until they arrive or leave the window, and layer bounds do not
// spread across it. So a call visits at most a small multiple of this many
// slots besides the ones it opens or clears, however a sender orders its
// sequence numbers (slotVisits counts them).
inline constexpr KelUint32 kelH264SvcPacketTrackerSearchLimit = 256;

// The category "KelH264SvcPacketTracker"; -1 until the payload module started.
extern KelInt kelH264SvcPacketTrackerLogCategory;
KelBool KelH264SvcPacketTrackerInit(void);
void KelH264SvcPacketTrackerUninit(void);

// "unmentioned", "missing", ..., "tracker destructed"; "unknown reason" above 7.
const char *KelH264SvcPacketTrackerStateGetString(KelInt state);

// Null for 0 or more than 32,767 entries, or when the ring cannot be allocated.
KelH264SvcPacketTracker *KelH264SvcPacketTrackerConstruct(KelH264SvcPacketTracker *tracker, KelUint32 maxEntries,
                                                          KelH264SvcPacketTrackerNeededFunc needed,
                                                          KelH264SvcPacketTrackerNotNeededFunc notNeeded,
                                                          void *userData, KelAllocator *allocator);
// Gives every packet still waiting a not-needed callback (reason destructed).
void KelH264SvcPacketTrackerDestruct(KelH264SvcPacketTracker *tracker);
// Records one received packet with its PACSI (header fields only) and the
// SSEI and LNP SEI found among its units (each may be null). isOld is set for
// a duplicate or a packet older than the ring. False: the stream does not
// agree with what the tracker knows (the owner asks for an intra picture).
KelBool KelH264SvcPacketTrackerPacketReceived(KelH264SvcPacketTracker *tracker, KelUint16 seq,
                                              const KelH264SvcPacsi *pacsi, const KelH264SvcScalabilityInfoSei *ssei,
                                              const KelH264SvcScalabilityInfoLyrsNotPresentSei *lnpSei, KelBool *isOld);
// Records a packet that arrived without layer information (a single NAL
// unit or FU-A packet carries no PACSI): it is never asked for (a request
// already made is withdrawn, reason received), while for the rules it stays
// a packet of unknown layer, as if lost. A packet after the latest moves the
// window on, the packets it passed over being asked for until the packets
// around them tell otherwise. Before the first packet with a PACSI it
// changes nothing; it never reports a packet as old.
void KelH264SvcPacketTrackerPacketReceivedWithoutLayerInfo(KelH264SvcPacketTracker *tracker, KelUint16 seq);
KelH264SvcPacketTrackerState KelH264SvcPacketTrackerGetPacketState(const KelH264SvcPacketTracker *tracker,
                                                                   KelUint16 seq);
inline void *KelH264SvcPacketTrackerGetUserData(const KelH264SvcPacketTracker *tracker) { return tracker->userData; }

#endif
