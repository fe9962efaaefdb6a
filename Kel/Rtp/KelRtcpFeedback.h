// The RTCP feedback records (RFC 4585, RFC 5104): transport-layer feedback
// (RTPFB, 205: generic NACK, TMMBR, TMMBN and the old-form bandwidth-adjustment
// feedback ABAFB), payload-specific feedback (PSFB, 206: PLI, SLI, RPSI, FIR,
// TSTR, TSTA) and the application-layer feedback carried in PSFB FMT 15 behind
// the tag "Tk" (ABAFB and the available link bit rate ALBR). Every record
// begins with the packet type, the feedback message type (FMT), the sender
// SSRC and the media source SSRC; FMTs without a record of their own are kept
// as raw bytes.
#ifndef KEL_RTP_KELRTCPFEEDBACK_H
#define KEL_RTP_KELRTCPFEEDBACK_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Rtp/KelRtcpType.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// The members every feedback record begins with.
struct KelRtcpFeedbackCommon {
    // These four fields must keep the same types and order in every record of the unions below,
    // because the union getters and setters reach them through common whichever record is held.
    KelUint32 type;  // 205 or 206
    KelUint32 fmt;   // 0-31
    KelUint32 sender;
    KelUint32 mediaSource;
};

// ============================ RTPFB ============================

enum KelRtcpRtpfbType : KelUint32 {
    KEL_RTCP_RTPFB_unknown = 0,
    // A new FMT needs more than a value here: KelRtcpRtpfbFeedbackMessageIsUnknown lists the known
    // ones by name, and the union needs a member for the record.
    KEL_RTCP_RTPFB_NACK = 1,
    KEL_RTCP_RTPFB_TMMBR = 2,
    KEL_RTCP_RTPFB_TMMBN = 3,
    KEL_RTCP_RTPFB_ABAFB = 30,
};

inline KelBool KelRtcpRtpfbFeedbackMessageIsUnknown(KelUint32 fmt) {
    // True for every number without a record of its own, 0 included: 15 is unknown here, 30 is
    // not.
    return fmt != KEL_RTCP_RTPFB_NACK && fmt != KEL_RTCP_RTPFB_TMMBR && fmt != KEL_RTCP_RTPFB_TMMBN &&
           fmt != KEL_RTCP_RTPFB_ABAFB;
}

// One PID and its bitmap: bit i-1 of the bitmap set means PID + i is lost too.
struct KelRtcpRtpfbNack {
    KelUint32 type, fmt, sender, mediaSource;
    // The PID is itself a lost packet, so one record covers up to 17 numbers. PID 100 with bitmap
    // 0x0005 reports 100, 101 and 103: bit 0 stands for PID + 1 and bit 2 for PID + 3.
    KelUint16 sequenceNumber;
    KelUint16 lostPacketBitmap;
};

struct KelRtcpRtpfbTmmbrEntry {
    KelUint32 ssrc;
    // A plain 32-bit number here, while RFC 5104 sends it as an exponent and a 17-bit mantissa. A
    // value such as 1,000,001, which needs 20 significant bits, therefore cannot cross the wire
    // exactly.
    KelUint32 maxBitrate;
};
KelRtcpRtpfbTmmbrEntry *KelRtcpRtpfbTmmbrEntryConstructFull(KelRtcpRtpfbTmmbrEntry *e, KelUint32 ssrc,
                                                            KelUint32 maxBitrate);
KelRtcpRtpfbTmmbrEntry *KelRtcpRtpfbTmmbrEntryConstructCopy(KelRtcpRtpfbTmmbrEntry *e,
                                                            const KelRtcpRtpfbTmmbrEntry *other);
KelRtcpRtpfbTmmbrEntry *KelRtcpRtpfbTmmbrEntryAssign(KelRtcpRtpfbTmmbrEntry *e, const KelRtcpRtpfbTmmbrEntry *other);
// An entry holds two plain numbers and owns nothing, so there is nothing to release.
inline void KelRtcpRtpfbTmmbrEntryDestruct(KelRtcpRtpfbTmmbrEntry *) {}
void KelRtcpRtpfbTmmbrEntrySwap(KelRtcpRtpfbTmmbrEntry *a, KelRtcpRtpfbTmmbrEntry *b);
KelBool KelRtcpRtpfbTmmbrEntryEqual(const KelRtcpRtpfbTmmbrEntry *a, const KelRtcpRtpfbTmmbrEntry *b);
KelBool KelRtcpRtpfbTmmbrEntryLess(const KelRtcpRtpfbTmmbrEntry *a, const KelRtcpRtpfbTmmbrEntry *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpRtpfbTmmbrEntry);
// Has to come before KelRtcpRtpfbTmmbr, which holds this vector type by value.
KEL_VECTOR_INSTANCE(KelRtcpRtpfbTmmbrEntry);
inline KelUint32 KelRtcpRtpfbTmmbrEntryGetSsrc(const KelRtcpRtpfbTmmbrEntry *e) { return e->ssrc; }
// The comma makes the result true whatever is stored; returning the assignment alone would report
// false for an SSRC of 0. The other one-line setters below work the same way. They cannot fail,
// and their result matches the setters that can.
inline KelBool KelRtcpRtpfbTmmbrEntrySetSsrc(KelRtcpRtpfbTmmbrEntry *e, KelUint32 v) { return e->ssrc = v, true; }
inline KelUint32 KelRtcpRtpfbTmmbrEntryGetMaxBitrate(const KelRtcpRtpfbTmmbrEntry *e) { return e->maxBitrate; }
inline KelBool KelRtcpRtpfbTmmbrEntrySetMaxBitrate(KelRtcpRtpfbTmmbrEntry *e, KelUint32 v) {
    return e->maxBitrate = v, true;
}

struct KelRtcpRtpfbTmmbr {
    KelUint32 type, fmt, sender, mediaSource;
    // This vector makes the record an owner of memory: copy and destroy it through the functions
    // below, not as raw bytes.
    KelVector_KelRtcpRtpfbTmmbrEntry fci;
};

struct KelRtcpRtpfbTmmbn {
    KelUint32 type, fmt, sender, mediaSource;
    // One bit rate rather than a list of entries, so this record needs no allocator.
    KelUint32 maxBitrate;
};

// The delay storage holds the delay in microseconds, or (calculated delay)
// the monotonic reference time the delay is measured from when written.
struct KelRtcpRtpfbAbafb {
    KelUint32 type, fmt, sender, mediaSource;
    // A 32-bit count of microseconds wraps after about 71.6 minutes, so two stamps can be compared
    // only modulo 2^32.
    KelUint32 timestamp;  // echoed send time stamp, microseconds of the media sender's clock
    union {
        // Only one of the two members is live, and calculatedDelay tells which. They differ in
        // unit and width: delay is 32 bits of microseconds, referenceTime a 64-bit KelTime. Read
        // the delay through KelRtcpRtpfbAbafbGetDelay rather than from either member.
        KelUint32 delay;
        KelTime referenceTime;
    };
    KelUint32 dataRate;     // bits per second
    // A loss of 1 % is stored as about 42,949,673. The largest value stands for just under 1, so a
    // loss of exactly 100 % has no value of its own.
    KelUint32 lossRate;     // loss event rate, value / 2^32
    KelUint32 abaDataRate;  // requested send rate, bits per second
    KelBool calculatedDelay;
};

struct KelRtcpRtpfbUnknown {
    KelUint32 type, fmt, sender, mediaSource;
    // The multiple of 4 comes from RTCP itself, whose length field counts 32-bit words.
    KelString data;  // the FCI bytes, a multiple of 4
};

// The union has no tag beside the records: common.fmt says which member is held, and each FMT that
// KelRtcpRtpfbFeedbackMessageIsUnknown accepts means unknown.
union KelRtcpRtpfb {
    KelRtcpFeedbackCommon common;
    KelRtcpRtpfbNack nack;
    KelRtcpRtpfbTmmbr tmmbr;
    KelRtcpRtpfbTmmbn tmmbn;
    KelRtcpRtpfbAbafb abafb;
    KelRtcpRtpfbUnknown unknown;
};

// Dispatch on the FMT.
KelRtcpRtpfb *KelRtcpRtpfbConstructCopy(KelRtcpRtpfb *r, const KelRtcpRtpfb *other);
// The allocator can matter only for the TMMBR entries and the unknown record's bytes; the other
// records are plain numbers.
KelRtcpRtpfb *KelRtcpRtpfbConstructCopyAllocator(KelRtcpRtpfb *r, const KelRtcpRtpfb *other, KelAllocator *allocator);
// The destination must already be constructed, unlike the raw storage a copy constructor takes.
// The two sides may hold different FMTs, so this is more than copying the fields of one record.
KelRtcpRtpfb *KelRtcpRtpfbAssign(KelRtcpRtpfb *r, const KelRtcpRtpfb *other);
// The FMT decides which member is destroyed, so it must still match the record that was
// constructed. TMMBR and unknown records are the ones that hold a vector or a string.
void KelRtcpRtpfbDestruct(KelRtcpRtpfb *r);
KelAllocator *KelRtcpRtpfbGetAllocator(const KelRtcpRtpfb *r);
// There is no matching setter on the union: a changed FMT would make the dispatching functions
// treat the bytes as another record.
inline KelUint32 KelRtcpRtpfbGetFeedbackMessageType(const KelRtcpRtpfb *r) { return r->common.fmt; }
inline KelUint32 KelRtcpRtpfbGetSender(const KelRtcpRtpfb *r) { return r->common.sender; }
inline KelBool KelRtcpRtpfbSetSender(KelRtcpRtpfb *r, KelUint32 v) { return r->common.sender = v, true; }
inline KelUint32 KelRtcpRtpfbGetMediaSource(const KelRtcpRtpfb *r) { return r->common.mediaSource; }
inline KelBool KelRtcpRtpfbSetMediaSource(KelRtcpRtpfb *r, KelUint32 v) { return r->common.mediaSource = v, true; }
// Look at the FMT before choosing one of these getters, since the union holds one record at a
// time. An FMT of 2, for example, calls for the TMMBR getter, and one of 7 for the unknown getter.
KelRtcpRtpfbNack *KelRtcpRtpfbGetNack(KelRtcpRtpfb *r);
KelRtcpRtpfbTmmbr *KelRtcpRtpfbGetTmmbr(KelRtcpRtpfb *r);
KelRtcpRtpfbTmmbn *KelRtcpRtpfbGetTmmbn(KelRtcpRtpfb *r);
KelRtcpRtpfbAbafb *KelRtcpRtpfbGetAbafb(KelRtcpRtpfb *r);
KelRtcpRtpfbUnknown *KelRtcpRtpfbGetUnknown(KelRtcpRtpfb *r);

// The record constructors work on storage the caller provides, which may be the matching member of
// a KelRtcpRtpfb.
KelRtcpRtpfbNack *KelRtcpRtpfbNackConstructDefault(KelRtcpRtpfbNack *n);
KelRtcpRtpfbNack *KelRtcpRtpfbNackConstructFull(KelRtcpRtpfbNack *n, KelUint32 sender, KelUint32 mediaSource,
                                                KelUint16 sequenceNumber, KelUint16 lostPacketBitmap);
inline KelUint16 KelRtcpRtpfbNackGetSequenceNumber(const KelRtcpRtpfbNack *n) { return n->sequenceNumber; }
inline KelBool KelRtcpRtpfbNackSetSequenceNumber(KelRtcpRtpfbNack *n, KelUint16 v) {
    return n->sequenceNumber = v, true;
}
inline KelUint16 KelRtcpRtpfbNackGetLostPacketBitmap(const KelRtcpRtpfbNack *n) { return n->lostPacketBitmap; }
inline KelBool KelRtcpRtpfbNackSetLostPacketBitmap(KelRtcpRtpfbNack *n, KelUint16 v) {
    return n->lostPacketBitmap = v, true;
}

// The record starts from an allocator because of its vector; entries are then added through
// KelRtcpRtpfbTmmbrGetFci.
KelRtcpRtpfbTmmbr *KelRtcpRtpfbTmmbrConstructDefault(KelRtcpRtpfbTmmbr *t, KelAllocator *allocator);
// Points into the record, so changes to the vector change the record, and the pointer must not
// outlive it.
inline KelVector_KelRtcpRtpfbTmmbrEntry *KelRtcpRtpfbTmmbrGetFci(KelRtcpRtpfbTmmbr *t) { return &t->fci; }

KelRtcpRtpfbTmmbn *KelRtcpRtpfbTmmbnConstructDefault(KelRtcpRtpfbTmmbn *t);
KelRtcpRtpfbTmmbn *KelRtcpRtpfbTmmbnConstructFull(KelRtcpRtpfbTmmbn *t, KelUint32 sender, KelUint32 mediaSource,
                                                  KelUint32 maxBitrate);
inline KelUint32 KelRtcpRtpfbTmmbnGetMaxBitrate(const KelRtcpRtpfbTmmbn *t) { return t->maxBitrate; }
inline KelBool KelRtcpRtpfbTmmbnSetMaxBitrate(KelRtcpRtpfbTmmbn *t, KelUint32 v) { return t->maxBitrate = v, true; }

KelRtcpRtpfbAbafb *KelRtcpRtpfbAbafbConstructDefault(KelRtcpRtpfbAbafb *a);
// There is no media source parameter here or in the calculated-delay form. When the record lies in
// a KelRtcpRtpfb, KelRtcpRtpfbSetMediaSource reaches that field.
KelRtcpRtpfbAbafb *KelRtcpRtpfbAbafbConstructFull(KelRtcpRtpfbAbafb *a, KelUint32 sender, KelUint32 timestamp,
                                                  KelUint32 delay, KelUint32 dataRate, KelUint32 lossRate,
                                                  KelUint32 abaDataRate);
// For a report that waits before it is sent: the delay is measured from referenceTime when it is
// asked for, so the waiting time is included. With a reference 2,500,000 ns in the past the delay
// is 2,500 microseconds.
KelRtcpRtpfbAbafb *KelRtcpRtpfbAbafbConstructWithCalculatedDelay(KelRtcpRtpfbAbafb *a, KelUint32 sender,
                                                                 KelUint32 timestamp, KelTime referenceTime,
                                                                 KelUint32 dataRate, KelUint32 lossRate,
                                                                 KelUint32 abaDataRate);
inline KelUint32 KelRtcpRtpfbAbafbGetTimestamp(const KelRtcpRtpfbAbafb *a) { return a->timestamp; }
inline KelBool KelRtcpRtpfbAbafbSetTimestamp(KelRtcpRtpfbAbafb *a, KelUint32 v) { return a->timestamp = v, true; }
inline KelUint32 KelRtcpRtpfbAbafbGetDataRate(const KelRtcpRtpfbAbafb *a) { return a->dataRate; }
inline KelBool KelRtcpRtpfbAbafbSetDataRate(KelRtcpRtpfbAbafb *a, KelUint32 v) { return a->dataRate = v, true; }
inline KelUint32 KelRtcpRtpfbAbafbGetLossRate(const KelRtcpRtpfbAbafb *a) { return a->lossRate; }
inline KelBool KelRtcpRtpfbAbafbSetLossRate(KelRtcpRtpfbAbafb *a, KelUint32 v) { return a->lossRate = v, true; }
inline KelUint32 KelRtcpRtpfbAbafbGetAbaDataRate(const KelRtcpRtpfbAbafb *a) { return a->abaDataRate; }
inline KelBool KelRtcpRtpfbAbafbSetAbaDataRate(KelRtcpRtpfbAbafb *a, KelUint32 v) { return a->abaDataRate = v, true; }
// The stored delay, or the microseconds elapsed since the reference time.
KelUint32 KelRtcpRtpfbAbafbGetDelay(const KelRtcpRtpfbAbafb *a);
// Gives the delay as a fixed number of microseconds; KelRtcpRtpfbAbafbSetTimestampTime is the way
// to give it as a reference time instead.
KelBool KelRtcpRtpfbAbafbSetDelay(KelRtcpRtpfbAbafb *a, KelUint32 delay);
// The argument is the monotonic time the delay is measured from. The echoed time stamp is a
// different field, set with KelRtcpRtpfbAbafbSetTimestamp.
KelBool KelRtcpRtpfbAbafbSetTimestampTime(KelRtcpRtpfbAbafb *a, KelTime referenceTime);

KelRtcpRtpfbUnknown *KelRtcpRtpfbUnknownConstructDefault(KelRtcpRtpfbUnknown *u, KelAllocator *allocator);
// Null (after an ERROR log) for a known FMT, data not a multiple of 4 bytes or an FMT of 32 or more.
KelRtcpRtpfbUnknown *KelRtcpRtpfbUnknownConstructFull(KelRtcpRtpfbUnknown *u, KelUint32 fmt, KelUint32 sender,
                                                      KelUint32 mediaSource, const KelString *data,
                                                      KelAllocator *allocator);
inline const KelString *KelRtcpRtpfbUnknownGetData(const KelRtcpRtpfbUnknown *u) { return &u->data; }
// The rule for the data is the same as at construction, whole 32-bit words, so the result needs
// checking.
KelBool KelRtcpRtpfbUnknownSetData(KelRtcpRtpfbUnknown *u, const KelString *data);
// The number must stay below 32 and have no record of its own. Dispatch goes by the FMT, so with a
// 1 here the string would be taken for a NACK.
KelBool KelRtcpRtpfbUnknownSetFeedbackMessageType(KelRtcpRtpfbUnknown *u, KelUint32 fmt);

// ============================ PSFB ============================

enum KelRtcpPsfbType : KelUint32 {
    KEL_RTCP_PSFB_unknown = 0,
    KEL_RTCP_PSFB_PLI = 1,
    KEL_RTCP_PSFB_SLI = 2,
    KEL_RTCP_PSFB_RPSI = 3,
    KEL_RTCP_PSFB_FIR = 4,
    KEL_RTCP_PSFB_TSTR = 5,
    KEL_RTCP_PSFB_TSTA = 6,
    KEL_RTCP_PSFB_AFB = 15,
};

inline KelBool KelRtcpPsfbFeedbackMessageIsUnknown(KelUint32 fmt) {
    // The range test relies on PLI to TSTA being the consecutive values 1 to 6. So 0 and 7 are
    // unknown and 15 is known, even when the application-layer type inside it is not;
    // KelRtcpPsfbAfbTypeIsUnknown answers that second question.
    return !((fmt >= KEL_RTCP_PSFB_PLI && fmt <= KEL_RTCP_PSFB_TSTA) || fmt == KEL_RTCP_PSFB_AFB);
}

struct KelRtcpPsfbPli {
    // A PLI has no data of its own: the media source SSRC already says whose picture was lost.
    KelUint32 type, fmt, sender, mediaSource;
};

struct KelRtcpPsfbSliItem {
    KelUint16 firstLostMblock;  // 13 bits on the wire
    KelUint16 numLostMblocks;   // 13 bits on the wire
    // The three wire widths add up to 32 bits, so an item takes one word in the packet.
    KelUint8 pictureId;         // 6 bits
};
KelRtcpPsfbSliItem *KelRtcpPsfbSliItemConstructFull(KelRtcpPsfbSliItem *i, KelUint16 first, KelUint16 number,
                                                    KelUint8 pictureId);
KelRtcpPsfbSliItem *KelRtcpPsfbSliItemConstructCopy(KelRtcpPsfbSliItem *i, const KelRtcpPsfbSliItem *other);
KelRtcpPsfbSliItem *KelRtcpPsfbSliItemAssign(KelRtcpPsfbSliItem *i, const KelRtcpPsfbSliItem *other);
inline void KelRtcpPsfbSliItemDestruct(KelRtcpPsfbSliItem *) {}
void KelRtcpPsfbSliItemSwap(KelRtcpPsfbSliItem *a, KelRtcpPsfbSliItem *b);
KelBool KelRtcpPsfbSliItemEqual(const KelRtcpPsfbSliItem *a, const KelRtcpPsfbSliItem *b);
KelBool KelRtcpPsfbSliItemLess(const KelRtcpPsfbSliItem *a, const KelRtcpPsfbSliItem *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpPsfbSliItem);
KEL_VECTOR_INSTANCE(KelRtcpPsfbSliItem);
inline KelUint16 KelRtcpPsfbSliItemGetFirstLostMblock(const KelRtcpPsfbSliItem *i) { return i->firstLostMblock; }
inline KelUint16 KelRtcpPsfbSliItemGetNumLostMblocks(const KelRtcpPsfbSliItem *i) { return i->numLostMblocks; }
inline KelUint8 KelRtcpPsfbSliItemGetPictureId(const KelRtcpPsfbSliItem *i) { return i->pictureId; }
// False above 2,047 (first, number) or 63 (picture ID).
KelBool KelRtcpPsfbSliItemSetFirstLostMblock(KelRtcpPsfbSliItem *i, KelUint16 v);
KelBool KelRtcpPsfbSliItemSetNumLostMblocks(KelRtcpPsfbSliItem *i, KelUint16 v);
KelBool KelRtcpPsfbSliItemSetPictureId(KelRtcpPsfbSliItem *i, KelUint8 v);

struct KelRtcpPsfbSli {
    KelUint32 type, fmt, sender, mediaSource;
    // One record can report several separate runs of lost macroblocks, one per item.
    KelVector_KelRtcpPsfbSliItem items;
};

// For a non-empty bit string the unused bits are those of its last byte
// (0-7); for an empty one the field holds the whole PB value read.
struct KelRtcpPsfbRpsi {
    KelUint32 type, fmt, sender, mediaSource;
    // A 20-bit string takes 3 bytes and leaves 4 bits unused, so the field is 4. The PB value in
    // the packet also counts the padding bytes up to the next 32-bit word: 16 bits of PB and
    // payload type plus 20 bits need 28 more to reach 64, and 28 is 3 whole bytes and those 4
    // bits.
    KelUint8 unusedBits;
    KelUint8 pt;
    KelString rpsi;
};

struct KelRtcpPsfbFirEntry {
    KelUint32 ssrc;
    // Eight bits, so it goes from 255 back to 0. RFC 5104 uses it to tell a repeated request,
    // which keeps its number, from a new one.
    KelUint8 sequenceNumber;
};
KelRtcpPsfbFirEntry *KelRtcpPsfbFirEntryConstructFull(KelRtcpPsfbFirEntry *e, KelUint32 ssrc, KelUint8 seq);
KelRtcpPsfbFirEntry *KelRtcpPsfbFirEntryConstructCopy(KelRtcpPsfbFirEntry *e, const KelRtcpPsfbFirEntry *other);
KelRtcpPsfbFirEntry *KelRtcpPsfbFirEntryAssign(KelRtcpPsfbFirEntry *e, const KelRtcpPsfbFirEntry *other);
inline void KelRtcpPsfbFirEntryDestruct(KelRtcpPsfbFirEntry *) {}
void KelRtcpPsfbFirEntrySwap(KelRtcpPsfbFirEntry *a, KelRtcpPsfbFirEntry *b);
KelBool KelRtcpPsfbFirEntryEqual(const KelRtcpPsfbFirEntry *a, const KelRtcpPsfbFirEntry *b);
KelBool KelRtcpPsfbFirEntryLess(const KelRtcpPsfbFirEntry *a, const KelRtcpPsfbFirEntry *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpPsfbFirEntry);
KEL_VECTOR_INSTANCE(KelRtcpPsfbFirEntry);
inline KelUint32 KelRtcpPsfbFirEntryGetSsrc(const KelRtcpPsfbFirEntry *e) { return e->ssrc; }
inline KelBool KelRtcpPsfbFirEntrySetSsrc(KelRtcpPsfbFirEntry *e, KelUint32 v) { return e->ssrc = v, true; }
inline KelUint8 KelRtcpPsfbFirEntryGetSequenceNumber(const KelRtcpPsfbFirEntry *e) { return e->sequenceNumber; }
inline KelBool KelRtcpPsfbFirEntrySetSequenceNumber(KelRtcpPsfbFirEntry *e, KelUint8 v) {
    return e->sequenceNumber = v, true;
}

struct KelRtcpPsfbFir {
    KelUint32 type, fmt, sender, mediaSource;
    // Each entry names its target by its own SSRC, so one record can ask several senders for a
    // full picture.
    KelVector_KelRtcpPsfbFirEntry fci;
};

// Entries of TSTR and TSTA.
struct KelRtcpPsfbTstrEntry {
    KelUint32 ssrc;
    // Together with the SSRC this pairs a TSTA answer with the TSTR request it belongs to.
    KelUint8 sequenceNumber;
    // Five bits on the wire, which is where the limit of 31 comes from.
    KelUint8 index;  // 0-31
};
using KelRtcpPsfbTstaEntry = KelRtcpPsfbTstrEntry;
KelRtcpPsfbTstrEntry *KelRtcpPsfbTstrEntryConstructFull(KelRtcpPsfbTstrEntry *e, KelUint32 ssrc, KelUint8 seq,
                                                        KelUint8 index);
KelRtcpPsfbTstrEntry *KelRtcpPsfbTstrEntryConstructCopy(KelRtcpPsfbTstrEntry *e, const KelRtcpPsfbTstrEntry *other);
KelRtcpPsfbTstrEntry *KelRtcpPsfbTstrEntryAssign(KelRtcpPsfbTstrEntry *e, const KelRtcpPsfbTstrEntry *other);
inline void KelRtcpPsfbTstrEntryDestruct(KelRtcpPsfbTstrEntry *) {}
void KelRtcpPsfbTstrEntrySwap(KelRtcpPsfbTstrEntry *a, KelRtcpPsfbTstrEntry *b);
KelBool KelRtcpPsfbTstrEntryEqual(const KelRtcpPsfbTstrEntry *a, const KelRtcpPsfbTstrEntry *b);
KelBool KelRtcpPsfbTstrEntryLess(const KelRtcpPsfbTstrEntry *a, const KelRtcpPsfbTstrEntry *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpPsfbTstrEntry);
KEL_VECTOR_INSTANCE(KelRtcpPsfbTstrEntry);
inline KelUint32 KelRtcpPsfbTstrEntryGetSsrc(const KelRtcpPsfbTstrEntry *e) { return e->ssrc; }
inline KelBool KelRtcpPsfbTstrEntrySetSsrc(KelRtcpPsfbTstrEntry *e, KelUint32 v) { return e->ssrc = v, true; }
inline KelUint8 KelRtcpPsfbTstrEntryGetSequenceNumber(const KelRtcpPsfbTstrEntry *e) { return e->sequenceNumber; }
inline KelBool KelRtcpPsfbTstrEntrySetSequenceNumber(KelRtcpPsfbTstrEntry *e, KelUint8 v) {
    return e->sequenceNumber = v, true;
}
inline KelUint8 KelRtcpPsfbTstrEntryGetIndex(const KelRtcpPsfbTstrEntry *e) { return e->index; }
// False above 31.
KelBool KelRtcpPsfbTstrEntrySetIndex(KelRtcpPsfbTstrEntry *e, KelUint8 v);
// TSTA entries have the layout of TSTR entries; their operations are the same.
inline KelRtcpPsfbTstaEntry *KelRtcpPsfbTstaEntryConstructFull(KelRtcpPsfbTstaEntry *e, KelUint32 ssrc, KelUint8 seq,
                                                               KelUint8 index) {
    // The TSTA functions forward to the TSTR ones, so a change to the shared entry type has to be
    // made in one place only. Because the two names are one type, the compiler does not notice
    // when one is passed for the other.
    return KelRtcpPsfbTstrEntryConstructFull(e, ssrc, seq, index);
}
inline KelUint32 KelRtcpPsfbTstaEntryGetSsrc(const KelRtcpPsfbTstaEntry *e) { return KelRtcpPsfbTstrEntryGetSsrc(e); }
inline KelBool KelRtcpPsfbTstaEntrySetSsrc(KelRtcpPsfbTstaEntry *e, KelUint32 v) {
    return KelRtcpPsfbTstrEntrySetSsrc(e, v);
}
inline KelUint8 KelRtcpPsfbTstaEntryGetSequenceNumber(const KelRtcpPsfbTstaEntry *e) {
    return KelRtcpPsfbTstrEntryGetSequenceNumber(e);
}
inline KelBool KelRtcpPsfbTstaEntrySetSequenceNumber(KelRtcpPsfbTstaEntry *e, KelUint8 v) {
    return KelRtcpPsfbTstrEntrySetSequenceNumber(e, v);
}
inline KelUint8 KelRtcpPsfbTstaEntryGetIndex(const KelRtcpPsfbTstaEntry *e) { return KelRtcpPsfbTstrEntryGetIndex(e); }
inline KelBool KelRtcpPsfbTstaEntrySetIndex(KelRtcpPsfbTstaEntry *e, KelUint8 v) {
    // The limit of 31 holds here too, and the result passes on a refusal.
    return KelRtcpPsfbTstrEntrySetIndex(e, v);
}

struct KelRtcpPsfbTstr {
    KelUint32 type, fmt, sender, mediaSource;
    // Requests and notifications share this struct, so only fmt tells them apart: 5 for TSTR, 6
    // for TSTA.
    KelVector_KelRtcpPsfbTstrEntry fci;
};
using KelRtcpPsfbTsta = KelRtcpPsfbTstr;

struct KelRtcpPsfbUnknown {
    KelUint32 type, fmt, sender, mediaSource;
    // The counterpart of the RTPFB unknown record: the bytes after the media source SSRC, in whole
    // 32-bit words.
    KelString data;
};

// ---- application-layer feedback (PSFB FMT 15) ----

enum KelRtcpPsfbAfbType : KelUint32 {
    // A second level of types: it counts only when the FMT is 15, and its numbers are unrelated to
    // the FMT values above.
    KEL_RTCP_PSFB_AFB_unknown = 0,
    KEL_RTCP_PSFB_AFB_ABAFB = 1,
    KEL_RTCP_PSFB_AFB_ALBR = 2,
};

inline KelBool KelRtcpPsfbAfbTypeIsUnknown(KelUint32 type) {
    return type != KEL_RTCP_PSFB_AFB_ABAFB && type != KEL_RTCP_PSFB_AFB_ALBR;
}

struct KelRtcpPsfbAfbCommon {
    KelUint32 type, fmt, sender, mediaSource;
    // Fifth field in each of the application-layer records, at the same place, so that it can be
    // read through common before the record's type is known.
    KelUint32 afbType;
};

struct KelRtcpPsfbAfbAbafb {
    KelUint32 type, fmt, sender, mediaSource;
    KelUint32 afbType;
    KelUint32 timestamp;
    // The same two forms of the delay as in the RTPFB record, again told apart by calculatedDelay.
    union {
        KelUint32 delay;
        KelTime referenceTime;
    };
    KelUint32 dataRate;
    KelUint32 lossRate;
    KelUint32 abaDataRate;
    // Signed, unlike the arrival difference below, because a delay can fall as well as rise.
    KelInt32 averageDelayDifference;  // microseconds
    KelBool calculatedDelay;
    KelUint32 averageArrivalDifference;  // microseconds
};

struct KelRtcpPsfbAfbAlbr {
    KelUint32 type, fmt, sender, mediaSource;
    KelUint32 afbType;
    // Thirty-two bits reach to about 4.29 Gbit/s.
    KelUint32 availableLinkBitRate;  // bits per second
};

struct KelRtcpPsfbAfbUnknown {
    KelUint32 type, fmt, sender, mediaSource;
    KelUint32 afbType;
    // Since the tag and type are part of these bytes, the string alone holds the complete feedback
    // data, unlike the ABAFB and ALBR records, which keep only the values.
    KelString data;  // every FCI byte, tag and type included
};

// Told apart by common.afbType, as the outer union is by common.fmt. Copying or destroying a PSFB
// record can therefore take two choices: FMT 15 leads here, and afbType picks the member.
union KelRtcpPsfbAfb {
    KelRtcpPsfbAfbCommon common;
    KelRtcpPsfbAfbAbafb abafb;
    KelRtcpPsfbAfbAlbr albr;
    KelRtcpPsfbAfbUnknown unknown;
};

union KelRtcpPsfb {
    KelRtcpFeedbackCommon common;
    KelRtcpPsfbPli pli;
    KelRtcpPsfbSli sli;
    KelRtcpPsfbRpsi rpsi;
    KelRtcpPsfbFir fir;
    KelRtcpPsfbTstr tstr;
    // The same type as tstr, so the two members are two names for the same bytes; the separate
    // name lets code say which FMT it deals with.
    KelRtcpPsfbTsta tsta;
    KelRtcpPsfbAfb afb;
    KelRtcpPsfbUnknown unknown;
};

KelRtcpPsfb *KelRtcpPsfbConstructCopy(KelRtcpPsfb *r, const KelRtcpPsfb *other);
// The allocator can matter for the records with a vector or a string, which are all except PLI,
// ABAFB and ALBR.
KelRtcpPsfb *KelRtcpPsfbConstructCopyAllocator(KelRtcpPsfb *r, const KelRtcpPsfb *other, KelAllocator *allocator);
// Both sides must already be constructed, and they may hold different FMTs.
KelRtcpPsfb *KelRtcpPsfbAssign(KelRtcpPsfb *r, const KelRtcpPsfb *other);
// Relies on the FMT, and for FMT 15 also on the application-layer type, still naming the record
// that was constructed.
void KelRtcpPsfbDestruct(KelRtcpPsfb *r);
KelAllocator *KelRtcpPsfbGetAllocator(const KelRtcpPsfb *r);
inline KelUint32 KelRtcpPsfbGetFeedbackMessageType(const KelRtcpPsfb *r) { return r->common.fmt; }
inline KelUint32 KelRtcpPsfbGetSender(const KelRtcpPsfb *r) { return r->common.sender; }
inline KelBool KelRtcpPsfbSetSender(KelRtcpPsfb *r, KelUint32 v) { return r->common.sender = v, true; }
inline KelUint32 KelRtcpPsfbGetMediaSource(const KelRtcpPsfb *r) { return r->common.mediaSource; }
inline KelBool KelRtcpPsfbSetMediaSource(KelRtcpPsfb *r, KelUint32 v) { return r->common.mediaSource = v, true; }
// The FMT picks the getter: 4 means FIR and 9 the unknown record. For 15 take the AFB union first
// and then ask KelRtcpPsfbAfbGetType which of its records it holds.
KelRtcpPsfbPli *KelRtcpPsfbGetPli(KelRtcpPsfb *r);
KelRtcpPsfbSli *KelRtcpPsfbGetSli(KelRtcpPsfb *r);
KelRtcpPsfbRpsi *KelRtcpPsfbGetRpsi(KelRtcpPsfb *r);
KelRtcpPsfbFir *KelRtcpPsfbGetFir(KelRtcpPsfb *r);
KelRtcpPsfbTstr *KelRtcpPsfbGetTstr(KelRtcpPsfb *r);
KelRtcpPsfbTsta *KelRtcpPsfbGetTsta(KelRtcpPsfb *r);
KelRtcpPsfbAfb *KelRtcpPsfbGetAfb(KelRtcpPsfb *r);
KelRtcpPsfbUnknown *KelRtcpPsfbGetUnknown(KelRtcpPsfb *r);

KelRtcpPsfbPli *KelRtcpPsfbPliConstructDefault(KelRtcpPsfbPli *p);
KelRtcpPsfbPli *KelRtcpPsfbPliConstructFull(KelRtcpPsfbPli *p, KelUint32 sender, KelUint32 mediaSource);
KelRtcpPsfbSli *KelRtcpPsfbSliConstructDefault(KelRtcpPsfbSli *s, KelAllocator *allocator);
// Points at the record's own vector, which is how items are added and read; it is valid no longer
// than the record.
inline KelVector_KelRtcpPsfbSliItem *KelRtcpPsfbSliGetItems(KelRtcpPsfbSli *s) { return &s->items; }
KelRtcpPsfbRpsi *KelRtcpPsfbRpsiConstructDefault(KelRtcpPsfbRpsi *r, KelAllocator *allocator);
inline KelUint8 KelRtcpPsfbRpsiGetPt(const KelRtcpPsfbRpsi *r) { return r->pt; }
// False for 128 or more.
KelBool KelRtcpPsfbRpsiSetPt(KelRtcpPsfbRpsi *r, KelUint8 pt);
inline const KelString *KelRtcpPsfbRpsiGetRpsi(const KelRtcpPsfbRpsi *r) { return &r->rpsi; }
// The bits come as whole bytes, so the string cannot say how many bits of its last byte count;
// KelRtcpPsfbRpsiSetUnusedBits carries that number.
KelBool KelRtcpPsfbRpsiSetRpsi(KelRtcpPsfbRpsi *r, const KelString *bits);
inline KelUint8 KelRtcpPsfbRpsiGetUnusedBits(const KelRtcpPsfbRpsi *r) { return r->unusedBits; }
// Stores v as given, so the caller keeps to 0-7 for a non-empty string.
inline KelBool KelRtcpPsfbRpsiSetUnusedBits(KelRtcpPsfbRpsi *r, KelUint8 v) { return r->unusedBits = v, true; }
KelRtcpPsfbFir *KelRtcpPsfbFirConstructDefault(KelRtcpPsfbFir *f, KelAllocator *allocator);
inline KelVector_KelRtcpPsfbFirEntry *KelRtcpPsfbFirGetFci(KelRtcpPsfbFir *f) { return &f->fci; }
// TSTR and TSTA have separate constructors although the struct is shared, since the record's FMT
// is what later tells a request from a notification.
KelRtcpPsfbTstr *KelRtcpPsfbTstrConstructDefault(KelRtcpPsfbTstr *t, KelAllocator *allocator);
KelRtcpPsfbTsta *KelRtcpPsfbTstaConstructDefault(KelRtcpPsfbTsta *t, KelAllocator *allocator);
inline KelVector_KelRtcpPsfbTstrEntry *KelRtcpPsfbTstrGetFci(KelRtcpPsfbTstr *t) { return &t->fci; }
inline KelVector_KelRtcpPsfbTstrEntry *KelRtcpPsfbTstaGetFci(KelRtcpPsfbTsta *t) { return &t->fci; }
KelRtcpPsfbUnknown *KelRtcpPsfbUnknownConstructDefault(KelRtcpPsfbUnknown *u, KelAllocator *allocator);
// Null (after an ERROR log) for a known FMT, data not a multiple of 4 bytes or an FMT of 32 or more.
KelRtcpPsfbUnknown *KelRtcpPsfbUnknownConstructFull(KelRtcpPsfbUnknown *u, KelUint32 fmt, KelUint32 sender,
                                                    KelUint32 mediaSource, const KelString *data,
                                                    KelAllocator *allocator);
inline const KelString *KelRtcpPsfbUnknownGetData(const KelRtcpPsfbUnknown *u) { return &u->data; }
// The data must again be whole 32-bit words, and the result tells whether it was taken.
KelBool KelRtcpPsfbUnknownSetData(KelRtcpPsfbUnknown *u, const KelString *data);
// Keep to numbers below 32 for which KelRtcpPsfbFeedbackMessageIsUnknown is true, because copying
// and destruction choose the record by this number.
KelBool KelRtcpPsfbUnknownSetFeedbackMessageType(KelRtcpPsfbUnknown *u, KelUint32 fmt);

// Works on the inner union alone, for code that holds a KelRtcpPsfbAfb outside a KelRtcpPsfb.
KelRtcpPsfbAfb *KelRtcpPsfbAfbConstructCopy(KelRtcpPsfbAfb *r, const KelRtcpPsfbAfb *other);
KelRtcpPsfbAfb *KelRtcpPsfbAfbAssign(KelRtcpPsfbAfb *r, const KelRtcpPsfbAfb *other);
void KelRtcpPsfbAfbDestruct(KelRtcpPsfbAfb *r);
KelAllocator *KelRtcpPsfbAfbGetAllocator(const KelRtcpPsfbAfb *r);
// Meaningful only for a record with FMT 15; in other PSFB records these bytes belong to something
// else or are unused.
inline KelUint32 KelRtcpPsfbAfbGetType(const KelRtcpPsfbAfb *r) { return r->common.afbType; }
// Choose by KelRtcpPsfbAfbGetType: 1 for ABAFB, 2 for ALBR, anything else for the unknown record.
KelRtcpPsfbAfbAbafb *KelRtcpPsfbAfbGetAbafb(KelRtcpPsfbAfb *r);
KelRtcpPsfbAfbAlbr *KelRtcpPsfbAfbGetAlbr(KelRtcpPsfbAfb *r);
KelRtcpPsfbAfbUnknown *KelRtcpPsfbAfbGetUnknown(KelRtcpPsfbAfb *r);

KelRtcpPsfbAfbAbafb *KelRtcpPsfbAfbAbafbConstructDefault(KelRtcpPsfbAfbAbafb *a);
// Takes a delay that is already known. As in the RTPFB form there is no media source parameter;
// the field is reached through the setter of the outer union.
KelRtcpPsfbAfbAbafb *KelRtcpPsfbAfbAbafbConstructFull(KelRtcpPsfbAfbAbafb *a, KelUint32 sender, KelUint32 timestamp,
                                                      KelUint32 delay, KelUint32 dataRate, KelUint32 lossRate,
                                                      KelUint32 abaDataRate, KelInt32 averageDelayDifference,
                                                      KelUint32 averageArrivalDifference);
KelRtcpPsfbAfbAbafb *KelRtcpPsfbAfbAbafbConstructWithCalculatedDelay(
    KelRtcpPsfbAfbAbafb *a, KelUint32 sender, KelUint32 timestamp, KelTime referenceTime, KelUint32 dataRate,
    KelUint32 lossRate, KelUint32 abaDataRate, KelInt32 averageDelayDifference, KelUint32 averageArrivalDifference);
inline KelUint32 KelRtcpPsfbAfbAbafbGetTimestamp(const KelRtcpPsfbAfbAbafb *a) { return a->timestamp; }
inline KelBool KelRtcpPsfbAfbAbafbSetTimestamp(KelRtcpPsfbAfbAbafb *a, KelUint32 v) { return a->timestamp = v, true; }
inline KelUint32 KelRtcpPsfbAfbAbafbGetDataRate(const KelRtcpPsfbAfbAbafb *a) { return a->dataRate; }
inline KelBool KelRtcpPsfbAfbAbafbSetDataRate(KelRtcpPsfbAfbAbafb *a, KelUint32 v) { return a->dataRate = v, true; }
inline KelUint32 KelRtcpPsfbAfbAbafbGetLossRate(const KelRtcpPsfbAfbAbafb *a) { return a->lossRate; }
inline KelBool KelRtcpPsfbAfbAbafbSetLossRate(KelRtcpPsfbAfbAbafb *a, KelUint32 v) { return a->lossRate = v, true; }
inline KelUint32 KelRtcpPsfbAfbAbafbGetAbaDataRate(const KelRtcpPsfbAfbAbafb *a) { return a->abaDataRate; }
inline KelBool KelRtcpPsfbAfbAbafbSetAbaDataRate(KelRtcpPsfbAfbAbafb *a, KelUint32 v) {
    return a->abaDataRate = v, true;
}
inline KelInt32 KelRtcpPsfbAfbAbafbGetAverageDelayDifference(const KelRtcpPsfbAfbAbafb *a) {
    return a->averageDelayDifference;
}
inline KelBool KelRtcpPsfbAfbAbafbSetAverageDelayDifference(KelRtcpPsfbAfbAbafb *a, KelInt32 v) {
    return a->averageDelayDifference = v, true;
}
inline KelUint32 KelRtcpPsfbAfbAbafbGetAverageArrivalDifference(const KelRtcpPsfbAfbAbafb *a) {
    return a->averageArrivalDifference;
}
inline KelBool KelRtcpPsfbAfbAbafbSetAverageArrivalDifference(KelRtcpPsfbAfbAbafb *a, KelUint32 v) {
    return a->averageArrivalDifference = v, true;
}
// With a calculated delay the answer grows from call to call, so read it once when the same value
// is needed twice.
KelUint32 KelRtcpPsfbAfbAbafbGetDelay(const KelRtcpPsfbAfbAbafb *a);
KelBool KelRtcpPsfbAfbAbafbSetDelay(KelRtcpPsfbAfbAbafb *a, KelUint32 delay);
// Sets the start point of a calculated delay, not the echoed time stamp, which has
// KelRtcpPsfbAfbAbafbSetTimestamp.
KelBool KelRtcpPsfbAfbAbafbSetTimestampTime(KelRtcpPsfbAfbAbafb *a, KelTime referenceTime);

KelRtcpPsfbAfbAlbr *KelRtcpPsfbAfbAlbrConstructDefault(KelRtcpPsfbAfbAlbr *a);
// The record is plain numbers, so it needs neither an allocator nor a failure path for memory.
KelRtcpPsfbAfbAlbr *KelRtcpPsfbAfbAlbrConstructFull(KelRtcpPsfbAfbAlbr *a, KelUint32 sender, KelUint32 bitRate);
inline KelUint32 KelRtcpPsfbAfbAlbrGetAvailableLinkBitRate(const KelRtcpPsfbAfbAlbr *a) {
    return a->availableLinkBitRate;
}
inline KelBool KelRtcpPsfbAfbAlbrSetAvailableLinkBitRate(KelRtcpPsfbAfbAlbr *a, KelUint32 v) {
    return a->availableLinkBitRate = v, true;
}

// The allocator is for the data string, the one member of this record that owns memory.
KelRtcpPsfbAfbUnknown *KelRtcpPsfbAfbUnknownConstructDefault(KelRtcpPsfbAfbUnknown *u, KelAllocator *allocator);
// Null (no log) when the data is not a multiple of 4 bytes.
KelRtcpPsfbAfbUnknown *KelRtcpPsfbAfbUnknownConstructFull(KelRtcpPsfbAfbUnknown *u, KelUint32 sender,
                                                          KelUint32 mediaSource, const KelString *data);
inline const KelString *KelRtcpPsfbAfbUnknownGetData(const KelRtcpPsfbAfbUnknown *u) { return &u->data; }
// Pass the complete feedback data, tag and type included, as a multiple of 4 bytes; the record has
// no other place for those leading bytes.
KelBool KelRtcpPsfbAfbUnknownSetData(KelRtcpPsfbAfbUnknown *u, const KelString *data);

#endif
