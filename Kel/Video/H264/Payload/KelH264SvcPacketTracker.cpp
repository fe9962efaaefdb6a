/*
 * Keeps a ring of the newest sequence numbers of an SVC stream, tells the owner by callback which
 * unseen packets to wait for and which to forget, and moves a completed point over what is
 * settled. A packet is recorded in its slot, gets the DQ bounds of temporal level 0 from an SSEI
 * or a neighbour, spreads them to later packets, and is compared with its nearest received
 * neighbours to close gaps. Requests for newly opened gaps come last, after these rules have run.
 * The latest slot fixes the number of the others; while it is unmentioned, no window is open.
 */
#include "Kel/Video/H264/Payload/KelH264SvcPacketTracker.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Utils/KelStdCLib.h"
#include "Kel/Video/H264/Common/KelH264SvcDqTable.h"

KelInt kelH264SvcPacketTrackerLogCategory = -1;

namespace {

using Tracker = KelH264SvcPacketTracker;
using Entry = KelH264SvcPacketTrackerEntry;

constexpr KelH264SvcPacketTrackerState kUnmentioned = KEL_H264_SVC_PACKET_TRACKER_UNMENTIONED;
constexpr KelH264SvcPacketTrackerState kMissing = KEL_H264_SVC_PACKET_TRACKER_MISSING;
constexpr KelH264SvcPacketTrackerState kTentative = KEL_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING;
constexpr KelH264SvcPacketTrackerState kReceived = KEL_H264_SVC_PACKET_TRACKER_RECEIVED;
constexpr KelH264SvcPacketTrackerState kNotNeeded = KEL_H264_SVC_PACKET_TRACKER_NOT_NEEDED;
constexpr KelUint32 kSearch = kelH264SvcPacketTrackerSearchLimit;

// a - b as a signed 16-bit distance: sequence numbers wrap at 2^16.
KelInt SeqDiff(KelUint16 a, KelUint16 b) { return static_cast<KelInt16>(static_cast<KelUint16>(a - b)); }

// Every walk over the ring steps with these, so slotVisits counts the work.
KelUint32 Prev(Tracker *t, KelUint32 k) {
    ++t->slotVisits;
    return k == 0 ? t->maxEntries - 1 : k - 1;
}
KelUint32 Next(Tracker *t, KelUint32 k) {
    ++t->slotVisits;
    return k + 1 == t->maxEntries ? 0 : k + 1;
}
Entry &At(Tracker *t, KelUint32 k) { return t->packetEntries[k]; }
KelUint16 LatestSeq(const Tracker *t) { return t->packetEntries[t->lastEntryIdx].seq; }
// The sequence number slot k stands for, relative to the latest packet.
KelUint16 SeqOfSlot(const Tracker *t, KelUint32 k) {
    // With 8 slots and the latest in slot 2, slot 7 is (2 + 8 - 7) % 8 = 3 numbers back. Adding
    // maxEntries first keeps the unsigned sum from going below zero.
    const KelUint32 back = (t->lastEntryIdx + t->maxEntries - k) % t->maxEntries;
    return static_cast<KelUint16>(LatestSeq(t) - back);
}
// The slot of a sequence number d (-maxEntries < d < maxEntries) after the latest.
KelUint32 SlotAt(const Tracker *t, KelInt d) {
    // The reverse: d = -3 from slot 2 of 8 gives (2 + 8 - 3) % 8 = 7. The 64-bit sum lets a
    // negative d be added without turning into a large unsigned value.
    return static_cast<KelUint32>((static_cast<KelInt64>(t->lastEntryIdx) + t->maxEntries + d) % t->maxEntries);
}
bool Waiting(const Entry &e) { return e.state == kMissing || e.state == kTentative; }
// Orders by did first: did 1 with qid 2 gives 18, above did 0 with qid 15, which gives 15.
KelUint8 DqOf(const Entry &e) { return static_cast<KelUint8>(16 * e.did + e.qid); }
// An entry without DQ bounds is neither start nor end, so the rules that ask for one wait until
// bounds are known.
bool FrameStart(const Entry &e) { return e.s && e.hasDqBounds && DqOf(e) == e.startDq; }
bool FrameEnd(const Entry &e) { return e.e && e.hasDqBounds && DqOf(e) == e.endDq; }

// The flag set here is what entitles the slot to a later not-needed callback; the slot's seq must
// be set before this is called.
void Needed(Tracker *t, KelUint32 k) {
    Entry &e = At(t, k);
    e.calledNeeded = true;
    t->neededCallback(t, e.seq);
}

void NotNeeded(Tracker *t, KelUint32 k, KelH264SvcPacketTrackerState reason) {
    Entry &e = At(t, k);
    if (!e.calledNeeded) {
        return;  // nobody was told it was needed
    }
    e.calledNeeded = false;
    t->notNeededCallback(t, e.seq, reason);
}

// Clearing neededPending matters for slots opened by the packet being handled: their request has
// not been made yet and is dropped here without a callback.
void GiveUp(Tracker *t, KelUint32 k) {
    Entry &e = At(t, k);
    e.state = kNotNeeded;
    e.neededPending = false;
    NotNeeded(t, k, kNotNeeded);
}

void ResetEntry(Entry &e) { e = Entry{}; }

// Empties the ring; with callbacks, every waiting packet is given up with
// reason (purged, or destructed when the tracker ends).
void Clear(Tracker *t, bool callbacks, bool destructing) {
    if (t->hasSsei) {
        KelH264SvcScalabilityInfoSeiDestruct(&t->ssei);
        t->hasSsei = false;
    }
    t->sseiInWindow = false;
    for (KelUint32 k = 0; k < t->maxEntries; ++k) {
        ++t->slotVisits;
        Entry &e = At(t, k);
        if (callbacks && e.state == kMissing) {
            NotNeeded(t, k, destructing ? KEL_H264_SVC_PACKET_TRACKER_DESTRUCTED : KEL_H264_SVC_PACKET_TRACKER_PURGED);
        } else if (callbacks && e.state == kTentative) {
            NotNeeded(t, k,
                      destructing ? KEL_H264_SVC_PACKET_TRACKER_DESTRUCTED : KEL_H264_SVC_PACKET_TRACKER_TENTATIVE_PURGED);
        }
        ResetEntry(e);
    }
    // With both indices at 0 and each slot reset the ring is as Construct left it, so the next
    // packet with layer information goes through FirstPacket.
    t->haveLastCompleted = false;
    t->lastEntryIdx = 0;
    t->lastCompletedIdx = 0;
}

// Marks slot k received from the packet's PACSI header. The LNP copy, the one step that can fail,
// runs first, so a failure leaves the slot's state as it was. Bounds are dropped here and have to
// be found again by ComputeDqBounds, CopyDqBounds or SpreadForward.
bool Record(Tracker *t, KelUint32 k, KelUint16 seq, const KelH264SvcPacsi *pacsi,
            const KelH264SvcScalabilityInfoLyrsNotPresentSei *lnp) {
    Entry &e = At(t, k);
    if (lnp != nullptr && KelH264SvcScalabilityInfoLyrsNotPresentSeiConstructCopy(&e.lnpSei, lnp) == nullptr) {
        KEL_LOG_ERROR(kelH264SvcPacketTrackerLogCategory, "Error constructing copy of LNP sei");
        return false;
    }
    const KelH264SvcPacsiHeader &h = pacsi->header;
    e.state = kReceived;
    e.seq = seq;
    e.neededPending = false;
    e.calledNeeded = false;
    e.hasDqBounds = false;
    e.hasLnpSei = lnp != nullptr;
    e.tl0PicIdx = h.tl0PicIdx;
    e.idrPicId = h.idrPicId;
    e.s = h.s != 0;
    e.e = h.e != 0;
    e.tid = h.svcHeader.tid;
    e.did = h.svcHeader.did;
    e.qid = h.svcHeader.qid;
    e.i = h.svcHeader.i != 0;
    return true;
}

// The first and last DQ id of temporal level 0, from the SSEI less the
// layers entry k's LNP SEI lists.
bool ComputeDqBounds(Tracker *t, KelUint32 k) {
    if (!t->hasSsei) {
        return false;
    }
    Entry &e = At(t, k);
    KelH264SvcDqTable table;
    if (KelH264SvcDqTableConstruct(&table) == nullptr) {
        KEL_LOG_ERROR(kelH264SvcPacketTrackerLogCategory, "Error constructing DQ table");
        return false;
    }
    // If level 0 has the DQ ids 0, 16 and 17, the bounds are 0 and 17; when the LNP SEI takes 17
    // out they are 0 and 16.
    KelH264SvcDqTableCreate(&table, &t->ssei, e.hasLnpSei ? &e.lnpSei : nullptr);
    const KelInt n = KelH264SvcDqTableGetNumSLyrs(&table, 0);
    if (n == 0) {
        KEL_LOG_ERROR(kelH264SvcPacketTrackerLogCategory, "Zero TL0 layers");
        return false;
    }
    const KelInt start = KelH264SvcDqTableGetDQId(&table, 0, 0);
    const KelInt end = KelH264SvcDqTableGetDQId(&table, 0, n - 1);
    // Tested before the narrowing below, where a -1 would turn into 255.
    if (start < 0 || end < 0) {
        KEL_LOG_ERROR(kelH264SvcPacketTrackerLogCategory, "Error getting start/end TL0 dq (start = %d, end = %d)",
                      static_cast<int>(start), static_cast<int>(end));
        return false;
    }
    e.hasDqBounds = true;
    e.startDq = static_cast<KelUint8>(start);
    e.endDq = static_cast<KelUint8>(end);
    return true;
}

bool TakeSsei(Tracker *t, KelUint32 k, const KelH264SvcScalabilityInfoSei *ssei) {
    const Entry &e = At(t, k);
    if (!e.i) {
        KEL_LOG_DEBUG(kelH264SvcPacketTrackerLogCategory, "Received packet %d has SSEI but is not Intra",
                      static_cast<int>(e.seq));
        return false;
    }
    // The sequence comparison is made only while the held SSEI's packet is in the window; after
    // that its number may have wrapped, and a new SSEI replaces it whatever the distance.
    if (t->hasSsei && t->sseiInWindow && SeqDiff(e.seq, t->sseiSeq) <= 0) {
        return true;  // a newer one is held already
    }
    if (t->hasSsei) {
        if (KelH264SvcScalabilityInfoSeiAssign(&t->ssei, ssei) == nullptr) {
            KEL_LOG_ERROR(kelH264SvcPacketTrackerLogCategory, "Error assigning copy of ssei");
            return false;
        }
    } else {
        if (KelH264SvcScalabilityInfoSeiConstructCopy(&t->ssei, ssei) == nullptr) {
            KEL_LOG_ERROR(kelH264SvcPacketTrackerLogCategory, "Error constructing copy of ssei");
            return false;
        }
        t->hasSsei = true;
    }
    t->sseiInWindow = true;
    t->sseiSeq = e.seq;
    return ComputeDqBounds(t, k);
}

// Entry k takes the bounds of the nearest received packet before it when both
// belong to the same temporal-level-0 run (or k starts the next one).
void CopyDqBounds(Tracker *t, KelUint32 k) {
    if (k == t->lastCompletedIdx) {
        return;
    }
    KelUint32 j = Prev(t, k);
    for (KelUint32 n = 1; At(t, j).state != kReceived; ++n) {
        if (j == t->lastCompletedIdx || n >= kSearch) {
            return;
        }
        j = Prev(t, j);
    }
    const Entry &r = At(t, j);
    Entry &e = At(t, k);
    if (!r.hasDqBounds || r.idrPicId != e.idrPicId) {
        return;
    }
    // FrameStart cannot be asked, as e has no bounds yet, so its DQ id is compared with r's start.
    // The cast makes the index wrap: the run after 255 is 0.
    const bool nextRunStart = e.tl0PicIdx == static_cast<KelUint8>(r.tl0PicIdx + 1) && e.tid == 0 && e.s &&
                              DqOf(e) == r.startDq;
    if (e.tl0PicIdx == r.tl0PicIdx || nextRunStart) {
        e.hasDqBounds = true;
        e.startDq = r.startDq;
        e.endDq = r.endDq;
    }
}

// Everything still waiting before an IDR picture's start is not needed.
void MarkBeforeIdrStart(Tracker *t, KelUint32 k) {
    // Without a completed point the walk goes from k back through the oldest slot and stops on
    // reaching the latest, which covers the older slots once. PacketReceived calls this before it
    // moves the completed point, so otherwise the walk ends at the old one.
    const KelUint32 limit = t->haveLastCompleted ? t->lastCompletedIdx : t->lastEntryIdx;
    for (KelUint32 j = Prev(t, k); j != limit; j = Prev(t, j)) {
        if (Waiting(At(t, j))) {
            GiveUp(t, j);
        }
    }
}

// Received packets a (earlier) and b: when b continues a's temporal-level-0
// run, or a ends one and b starts the next, nothing between them is needed.
void NotNeededBetween(Tracker *t, KelUint32 a, KelUint32 b) {
    const Entry &ea = At(t, a);
    const Entry &eb = At(t, b);
    if (a == b || b == Next(t, a) || ea.idrPicId != eb.idrPicId) {
        return;
    }
    if (ea.tid == 0 && !FrameEnd(ea)) {
        return;
    }
    // Say a has tl0PicIdx 7. A b above level 0 must also have 7, and a b that starts a level-0
    // frame must have 8; with 9 a run is missing in between and the gap is left as it is.
    KelUint8 expected = ea.tl0PicIdx;
    if (eb.tid == 0) {
        if (!FrameStart(eb)) {
            return;
        }
        expected = static_cast<KelUint8>(ea.tl0PicIdx + 1);
    }
    if (eb.tl0PicIdx != expected) {
        return;
    }
    for (KelUint32 j = Next(t, a); j != b; j = Next(t, j)) {
        if (At(t, j).state != kReceived) {
            GiveUp(t, j);
        }
    }
}

void NotNeededBackward(Tracker *t, KelUint32 k) {
    // The limit is one before the completed point so that the completed slot itself can serve as
    // the received neighbour.
    const KelUint32 limit = t->haveLastCompleted ? Prev(t, t->lastCompletedIdx) : t->lastEntryIdx;
    KelUint32 n = 0;
    for (KelUint32 j = Prev(t, k); j != limit && n < kSearch; j = Prev(t, j), ++n) {
        if (At(t, j).state == kReceived) {
            NotNeededBetween(t, j, k);
            return;
        }
    }
}

// Mirror of the backward search. The latest slot is examined before the loop stops at it, so the
// exit test stands at the end of the body.
void NotNeededForward(Tracker *t, KelUint32 k) {
    if (k == t->lastEntryIdx) {
        return;
    }
    KelUint32 n = 0;
    for (KelUint32 j = Next(t, k);; j = Next(t, j)) {
        if (At(t, j).state == kReceived) {
            NotNeededBetween(t, k, j);
            return;
        }
        if (j == t->lastEntryIdx || ++n >= kSearch) {
            return;
        }
    }
}

bool FirstPacket(Tracker *t, KelUint16 seq, const KelH264SvcPacsi *pacsi, const KelH264SvcScalabilityInfoSei *ssei,
                 const KelH264SvcScalabilityInfoLyrsNotPresentSei *lnp) {
    const KelUint32 k = t->lastEntryIdx;
    if (!Record(t, k, seq, pacsi, lnp)) {
        return false;
    }
    if (ssei != nullptr && !TakeSsei(t, k, ssei)) {
        return false;
    }
    const Entry &e = At(t, k);
    if (e.i && FrameStart(e)) {
        t->haveLastCompleted = true;
        t->lastCompletedIdx = k;
        MarkBeforeIdrStart(t, k);
        return true;
    }
    // Nothing is known of what came before: every earlier slot may be needed.
    KelUint16 before = seq;
    // Here lastCompletedIdx equals k, so the loop goes once round the ring. With 4 slots and seq
    // 1, slots 3, 2 and 1 stand for 0, 65535 and 65534.
    for (KelUint32 j = Prev(t, k); j != t->lastCompletedIdx; j = Prev(t, j)) {
        Entry &m = At(t, j);
        m.state = kTentative;
        m.seq = --before;
        Needed(t, j);
    }
    return true;
}

struct Run {
    KelUint8 startDq;
    KelUint8 endDq;
    KelUint8 tl0PicIdx;
    KelUint16 idrPicId;
};

// Carries entry k's bounds forward over the later received packets of its
// run. An inconsistency behind a loss only stops the spreading; with no loss
// in between it is a failure.
bool SpreadForward(Tracker *t, KelUint32 k) {
    const Entry &origin = At(t, k);
    if (origin.tid != 0 || !origin.hasDqBounds || k == t->lastEntryIdx) {
        return true;
    }
    Run cur{origin.startDq, origin.endDq, origin.tl0PicIdx, origin.idrPicId};
    bool gap = false;
    bool first = false;
    KelUint32 n = 0;
    for (KelUint32 j = Next(t, k);; j = Next(t, j)) {
        Entry &r = At(t, j);
        if (Waiting(r)) {
            gap = true;
        } else if (r.state == kReceived) {
            char why[200];
            why[0] = '\0';
            if (r.idrPicId == cur.idrPicId) {
                if (r.tl0PicIdx == cur.tl0PicIdx) {
                    first = false;
                } else if (r.tl0PicIdx == static_cast<KelUint8>(cur.tl0PicIdx + 1)) {
                    if (r.tid != 0) {
                        KelSNPrintf(why, sizeof why,
                                               "Packet %d has tl0 %d incremented from previous tl0 %d, but is t layer "
                                               "%d with no missing packets.",
                                               r.seq, r.tl0PicIdx, cur.tl0PicIdx, r.tid);
                    }
                    cur.tl0PicIdx = r.tl0PicIdx;
                    first = true;
                } else {
                    KelSNPrintf(why, sizeof why,
                                           "Packet %d has tl0 %d when previous tl0 was %d with no missing packets.",
                                           r.seq, r.tl0PicIdx, cur.tl0PicIdx);
                }
            } else if (!r.i) {
                KelSNPrintf(why, sizeof why,
                                       "Non-Intra packet %d has idr pic id %d when previous idr pic id was %d with no "
                                       "missing packets.",
                                       r.seq, r.idrPicId, cur.idrPicId);
            } else {
                cur.tl0PicIdx = r.tl0PicIdx;
                first = true;
            }
            // Bounds found on a packet end the walk with success, but only after its idrPicId and
            // tl0PicIdx were checked against the run.
            if (why[0] == '\0' && r.hasDqBounds) {
                break;
            }
            // A packet with its own LNP SEI may have another set of layers, so its bounds are
            // computed afresh and carried on from here instead of the origin's.
            if (why[0] == '\0' && r.hasLnpSei) {
                if (!ComputeDqBounds(t, j)) {
                    return false;
                }
                cur.startDq = r.startDq;
                cur.endDq = r.endDq;
            } else if (why[0] == '\0') {
                if (first && !r.s) {
                    KelSNPrintf(why, sizeof why,
                                           "Packet %d is first with tl0 %d / idr %d, but is not start with no missing "
                                           "packets",
                                           r.seq, r.tl0PicIdx, r.idrPicId);
                } else if (first && DqOf(r) != cur.startDq) {
                    KelSNPrintf(why, sizeof why,
                                           "Packet %d is first with tl0 %d / idr %d, but its d/q layers %d/%d do not "
                                           "match startDq 0x%02x with no missing packets",
                                           r.seq, r.tl0PicIdx, r.idrPicId, r.did, r.qid, cur.startDq);
                } else {
                    r.hasDqBounds = true;
                    r.startDq = cur.startDq;
                    r.endDq = cur.endDq;
                    // Only now, with bounds stored, can FrameStart and FrameEnd answer for r, so
                    // the gaps on either side of it are judged again.
                    if (r.tid == 0 && FrameStart(r)) {
                        NotNeededBackward(t, j);
                    }
                    if (r.tid == 0 && FrameEnd(r)) {
                        NotNeededForward(t, j);
                    }
                }
            }
            if (why[0] != '\0') {
                if (gap) {
                    return true;  // a lost packet may explain it
                }
                KEL_LOG_DEBUG(kelH264SvcPacketTrackerLogCategory, "%s", why);
                return false;
            }
            cur.idrPicId = r.idrPicId;
        }
        if (j == t->lastEntryIdx || ++n >= kSearch) {
            return true;
        }
    }
    return true;
}

// The window advances to slot k (sequence number seq, after the latest): the
// slots from the old latest to k now stand for new numbers, those between
// missing with their needed callback still to make.
void Advance(Tracker *t, KelUint32 k, KelUint16 seq) {
    // The SSEI's slot is worked out from the old latest packet; after lastEntryIdx moves the same
    // distance would point elsewhere.
    const bool sseiTracked = t->hasSsei && t->sseiInWindow;
    const KelUint32 sseiSlot = sseiTracked ? SlotAt(t, SeqDiff(t->sseiSeq, LatestSeq(t))) : 0;
    const KelUint32 oldLast = t->lastEntryIdx;
    KelUint16 slotSeq = seq;
    // With 8 slots, latest 100 in slot 6 and seq 103, k is 1: slot 1 stands for 103, slot 0 for
    // 102 and slot 7 for 101, and the last two become missing.
    for (KelUint32 j = k; j != oldLast; j = Prev(t, j), --slotSeq) {
        // The completed packet is being overwritten, so there is no completed point any more; the
        // index moves to the oldest slot that remains, the one after k.
        if (t->haveLastCompleted && j == t->lastCompletedIdx) {
            t->haveLastCompleted = false;
            t->lastCompletedIdx = Next(t, k);
        }
        Entry &e = At(t, j);
        if (e.state == kMissing) {
            NotNeeded(t, j, KEL_H264_SVC_PACKET_TRACKER_PURGED);
        } else if (e.state == kTentative) {
            NotNeeded(t, j, KEL_H264_SVC_PACKET_TRACKER_TENTATIVE_PURGED);
        }
        if (sseiTracked && j == sseiSlot) {
            // The SSEI stays in use for computing bounds; just its sequence number can no longer
            // be compared.
            t->sseiInWindow = false;
        }
        if (j != k) {
            ResetEntry(e);
            e.state = kMissing;
            e.seq = slotSeq;
            e.neededPending = true;
        }
    }
    t->lastEntryIdx = k;
}

}  // namespace

KelBool KelH264SvcPacketTrackerInit(void) {
    kelH264SvcPacketTrackerLogCategory = KelLogRegisterCategory(
        "KelH264SvcPacketTracker", "State of received and non-received packets in an H.264 SVC RTP stream");
    return kelH264SvcPacketTrackerLogCategory != -1;
}

void KelH264SvcPacketTrackerUninit(void) {}

const char *KelH264SvcPacketTrackerStateGetString(KelInt state) {
    static const char *const texts[] = {"unmentioned", "missing",  "tentative missing", "received",
                                        "not needed",  "purged",   "tentative purged",  "tracker destructed"};
    return state >= 0 && state < 8 ? texts[state] : "unknown reason";
}

KelH264SvcPacketTracker *KelH264SvcPacketTrackerConstruct(KelH264SvcPacketTracker *t, KelUint32 maxEntries,
                                                          KelH264SvcPacketTrackerNeededFunc needed,
                                                          KelH264SvcPacketTrackerNotNeededFunc notNeeded,
                                                          void *userData, KelAllocator *allocator) {
    if (maxEntries == 0 || maxEntries > kelH264SvcPacketTrackerMaxEntries) {
        return nullptr;
    }
    void *ring = KelAllocatorAllocateArray_(allocator, maxEntries, sizeof(Entry));
    if (ring == nullptr) {
        return nullptr;
    }
    t->packetEntries = static_cast<Entry *>(ring);
    for (KelUint32 k = 0; k < maxEntries; ++k) {
        t->packetEntries[k] = Entry{};
    }
    t->neededCallback = needed;
    t->notNeededCallback = notNeeded;
    t->sseiSeq = 0;
    t->sseiInWindow = false;
    t->hasSsei = false;
    t->haveLastCompleted = false;
    t->lastEntryIdx = 0;
    t->lastCompletedIdx = 0;
    t->maxEntries = maxEntries;
    t->slotVisits = 0;
    t->userData = userData;
    t->allocator = allocator;
    return t;
}

void KelH264SvcPacketTrackerDestruct(KelH264SvcPacketTracker *t) {
    // Runs while the ring still exists, because it walks the slots and calls back for requests
    // still open.
    Clear(t, true, true);
    KelAllocatorDeallocate(t->allocator, t->packetEntries, t->maxEntries * sizeof(Entry));
    t->packetEntries = nullptr;
}

KelH264SvcPacketTrackerState KelH264SvcPacketTrackerGetPacketState(const KelH264SvcPacketTracker *t, KelUint16 seq) {
    if (t->packetEntries[t->lastEntryIdx].state == kUnmentioned) {
        return kUnmentioned;
    }
    const KelInt d = SeqDiff(seq, LatestSeq(t));
    // With 8 slots and latest 100, the oldest number still answered from the ring is 93; 92 is
    // reported as purged.
    if (d < -static_cast<KelInt>(t->maxEntries - 1)) {
        return KEL_H264_SVC_PACKET_TRACKER_PURGED;
    }
    if (d > 0) {
        return kUnmentioned;
    }
    return t->packetEntries[SlotAt(t, d)].state;
}

// False is returned for a failed copy or bounds computation, for headers that contradict each
// other with no loss to explain it, for a packet without bounds right after the completed ones,
// and when there is no completed point and nothing earlier left to wait for. The packet may have
// been recorded even so.
KelBool KelH264SvcPacketTrackerPacketReceived(KelH264SvcPacketTracker *t, KelUint16 seq, const KelH264SvcPacsi *pacsi,
                                              const KelH264SvcScalabilityInfoSei *ssei,
                                              const KelH264SvcScalabilityInfoLyrsNotPresentSei *lnpSei,
                                              KelBool *isOld) {
    *isOld = false;
    t->slotVisits = 0;
    if (At(t, t->lastEntryIdx).state == kUnmentioned) {
        return FirstPacket(t, seq, pacsi, ssei, lnpSei);
    }
    const KelInt d = SeqDiff(seq, LatestSeq(t));
    const KelInt window = static_cast<KelInt>(t->maxEntries);
    if (d < 0 && -d >= window) {
        *isOld = true;
        return true;
    }
    // The jump would replace each slot anyway, so open requests are ended as purged, the held SSEI
    // is dropped and this packet starts a new window.
    if (d > 0 && d >= window) {
        Clear(t, true, false);
        return FirstPacket(t, seq, pacsi, ssei, lnpSei);
    }
    const KelUint32 k = SlotAt(t, d);
    if (d < 0 && At(t, k).state == kNotNeeded) {
        // Given up on, and here after all: keep it, change nothing else.
        if (!Record(t, k, seq, pacsi, lnpSei)) {
            return false;
        }
        CopyDqBounds(t, k);
        return true;
    }
    // The number is compared too: for d > 0 the slot still holds an entry from one turn of the
    // ring earlier, which may be received without being this packet.
    if (At(t, k).state == kReceived && At(t, k).seq == seq) {
        *isOld = true;
        return true;
    }
    if (d < 0) {
        // Must come before Record, which clears calledNeeded and with it the knowledge that a
        // request is open.
        NotNeeded(t, k, kReceived);
    }
    bool opened = false;
    KelUint32 firstOpened = 0;
    if (d > 0) {
        opened = d > 1;
        // Taken before Advance moves lastEntryIdx; with d == 1 nothing lies between and opened
        // stays false.
        firstOpened = Next(t, t->lastEntryIdx);
        Advance(t, k, seq);
    }
    if (!Record(t, k, seq, pacsi, lnpSei)) {
        return false;
    }
    // Bounds come from the first source at hand: an SSEI in this packet, else the held SSEI less
    // this packet's LNP layers, else a received neighbour.
    if (ssei != nullptr) {
        if (!TakeSsei(t, k, ssei)) {
            return false;
        }
    } else if (lnpSei != nullptr && t->hasSsei) {
        if (!ComputeDqBounds(t, k)) {
            return false;
        }
    } else {
        CopyDqBounds(t, k);
    }
    if (!SpreadForward(t, k)) {
        return false;
    }
    const Entry &e = At(t, k);
    if (e.i && FrameStart(e) &&
        (!t->haveLastCompleted || SeqDiff(seq, SeqOfSlot(t, t->lastCompletedIdx)) > 0)) {
        MarkBeforeIdrStart(t, k);
        // The completion walk below stops at a missing slot but refuses a tentative one, so no
        // tentative slot may remain between the new completed point and the latest packet.
        if (!t->haveLastCompleted && k != t->lastEntryIdx) {
            // Their needed callbacks were made when the first packet came.
            for (KelUint32 j = Next(t, k); j != t->lastEntryIdx; j = Next(t, j)) {
                if (At(t, j).state == kTentative) {
                    At(t, j).state = kMissing;
                }
            }
        }
        t->haveLastCompleted = true;
        t->lastCompletedIdx = k;
    }
    NotNeededBackward(t, k);
    NotNeededForward(t, k);

    KelBool result = true;
    // If 100 is completed, 101 received, 102 missing and 103 received, the point stops at 101;
    // once 102 arrives and has bounds it can move on to 103. Slots given up are passed over, but
    // the point rests only on received packets.
    if (t->haveLastCompleted) {
        for (KelUint32 j = t->lastCompletedIdx; j != t->lastEntryIdx && result;) {
            j = Next(t, j);
            const Entry &r = At(t, j);
            if (r.state == kMissing) {
                break;
            }
            if (r.state == kReceived && r.hasDqBounds) {
                t->lastCompletedIdx = j;
            } else if (r.state == kReceived) {
                KEL_LOG_DEBUG(kelH264SvcPacketTrackerLogCategory,
                              "Received packet %d with no earlier missing packets does not have bounding DQ info",
                              static_cast<int>(r.seq));
                result = false;
            } else if (r.state != kNotNeeded) {
                // Unreachable by the rules above; refused rather than trusted.
                KEL_LOG_ERROR(kelH264SvcPacketTrackerLogCategory, "Packet %d is %s after the completed point",
                              static_cast<int>(SeqOfSlot(t, j)), KelH264SvcPacketTrackerStateGetString(r.state));
                result = false;
            }
        }
    } else {
        // Until there is a completed point lastCompletedIdx marks the earliest received packet, so
        // a packet older than that takes it over.
        if (SeqDiff(seq, SeqOfSlot(t, t->lastCompletedIdx)) < 0) {
            t->lastCompletedIdx = k;
        }
        result = false;
        // Walks from there back past the oldest slot to the latest. A slot still waited for may
        // yet bring the missing beginning, so one is enough to make the result true.
        for (KelUint32 j = t->lastCompletedIdx; j != t->lastEntryIdx; j = Prev(t, j)) {
            if (Waiting(At(t, j))) {
                result = true;
                break;
            }
        }
        if (!result) {
            KEL_LOG_DEBUG(kelH264SvcPacketTrackerLogCategory,
                          "No space for missing or tentative-missing packet found before earliest received packet %d "
                          "when no completed packets",
                          static_cast<int>(SeqOfSlot(t, t->lastCompletedIdx)));
        }
    }
    // Only the slots this packet opened can wait for their needed callback
    // (every earlier one was called or given up), and none of them lies
    // before the completed point: the completion walk stops at a missing one.
    for (KelUint32 j = firstOpened; opened && j != t->lastEntryIdx; j = Next(t, j)) {
        Entry &m = At(t, j);
        if (m.neededPending) {
            m.neededPending = false;
            Needed(t, j);
        }
    }
    return result;
}

// Takes a packet whose number is known but whose layer is not: it settles an open request for that
// number, or opens the slots up to it, and judges no gap.
void KelH264SvcPacketTrackerPacketReceivedWithoutLayerInfo(KelH264SvcPacketTracker *t, KelUint16 seq) {
    t->slotVisits = 0;
    if (At(t, t->lastEntryIdx).state == kUnmentioned) {
        return;  // the first packet with layer information starts the window
    }
    const KelInt d = SeqDiff(seq, LatestSeq(t));
    const KelInt window = static_cast<KelInt>(t->maxEntries);
    if ((d < 0 && -d >= window) || d == 0) {
        return;
    }
    if (d >= window) {
        Clear(t, true, false);
        return;
    }
    // Its slot stays missing for the rules (nothing tells its layer, so it
    // is a gap that may explain what follows), but it is never asked for.
    const KelUint32 k = SlotAt(t, d);
    if (d < 0) {
        Entry &e = At(t, k);
        if (Waiting(e)) {
            // The state stays missing, so the same number arriving later with layer information is
            // still recorded as new.
            e.neededPending = false;
            NotNeeded(t, k, kReceived);
        }
        return;
    }
    const KelUint32 firstOpened = Next(t, t->lastEntryIdx);
    Advance(t, k, seq);
    Entry &e = At(t, k);
    ResetEntry(e);
    // Missing rather than unmentioned keeps the window open, because an unmentioned latest slot is
    // taken for an empty ring; seq is needed since the latest number is read from this slot.
    e.state = kMissing;
    e.seq = seq;
    // Nothing tells whether the packets it passed over are needed: they are
    // asked for, and given up when the packets around them say so.
    for (KelUint32 j = firstOpened; j != k; j = Next(t, j)) {
        Entry &m = At(t, j);
        if (m.neededPending) {
            m.neededPending = false;
            Needed(t, j);
        }
    }
}
