// The RTCP report records (RFC 3550 section 6): sender report, receiver report
// with their report blocks, source description with chunks and items, BYE,
// APP, and packets of types this system does not know. They are members of the
// subpacket union of KelRtcpPacket.h; each begins with its packet type.
#ifndef KEL_RTP_KELRTCPREPORTS_H
#define KEL_RTP_KELRTCPREPORTS_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Rtp/KelRtcpType.h"
#include "Kel/Rtp/KelRtpSourceId.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelString.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// ---- report block ----

struct KelRtcpReportBlock {
    KelUint32 source;
    KelUint8 lossFraction;     // lost fraction × 256
    KelUint32 packetsLost;     // cumulative loss in its 24-bit two's-complement form
    KelUint32 extendedSequenceNumber;
    KelUint32 jitter;          // RTP timestamp units
    KelUint32 lastSrTime;      // middle 32 bits of the last SR's NTP timestamp
    KelUint32 delaySinceLastSr;  // 1/65536 s
};

KelRtcpReportBlock *KelRtcpReportBlockConstructDefault(KelRtcpReportBlock *b);
KelRtcpReportBlock *KelRtcpReportBlockConstructCopy(KelRtcpReportBlock *b, const KelRtcpReportBlock *other);
KelRtcpReportBlock *KelRtcpReportBlockAssign(KelRtcpReportBlock *b, const KelRtcpReportBlock *other);
inline void KelRtcpReportBlockDestruct(KelRtcpReportBlock *) {}
void KelRtcpReportBlockSwap(KelRtcpReportBlock *a, KelRtcpReportBlock *b);
// Exist for the containers only: calling one is a programming error.
KelBool KelRtcpReportBlockEqual(const KelRtcpReportBlock *a, const KelRtcpReportBlock *b);
KelBool KelRtcpReportBlockLess(const KelRtcpReportBlock *a, const KelRtcpReportBlock *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpReportBlock);
KEL_VECTOR_INSTANCE(KelRtcpReportBlock);

inline KelUint32 KelRtcpReportBlockGetSource(const KelRtcpReportBlock *b) { return b->source; }
inline KelBool KelRtcpReportBlockSetSource(KelRtcpReportBlock *b, KelUint32 v) { return b->source = v, true; }
inline KelUint8 KelRtcpReportBlockGetLossFraction(const KelRtcpReportBlock *b) { return b->lossFraction; }
inline KelBool KelRtcpReportBlockSetLossFraction(KelRtcpReportBlock *b, KelUint8 v) { return b->lossFraction = v, true; }
// Sign-extended from bit 23.
KelInt32 KelRtcpReportBlockGetPacketsLost(const KelRtcpReportBlock *b);
// Clamped to the 24-bit range -8,388,608 to 8,388,607.
KelBool KelRtcpReportBlockSetPacketsLost(KelRtcpReportBlock *b, KelInt32 v);
inline KelUint32 KelRtcpReportBlockGetExtendedSequenceNumber(const KelRtcpReportBlock *b) {
    return b->extendedSequenceNumber;
}
inline KelBool KelRtcpReportBlockSetExtendedSequenceNumber(KelRtcpReportBlock *b, KelUint32 v) {
    return b->extendedSequenceNumber = v, true;
}
inline KelUint32 KelRtcpReportBlockGetJitter(const KelRtcpReportBlock *b) { return b->jitter; }
inline KelBool KelRtcpReportBlockSetJitter(KelRtcpReportBlock *b, KelUint32 v) { return b->jitter = v, true; }
inline KelUint32 KelRtcpReportBlockGetLastSrTime(const KelRtcpReportBlock *b) { return b->lastSrTime; }
inline KelBool KelRtcpReportBlockSetLastSrTime(KelRtcpReportBlock *b, KelUint32 v) { return b->lastSrTime = v, true; }
inline KelUint32 KelRtcpReportBlockGetDelaySinceLastSr(const KelRtcpReportBlock *b) { return b->delaySinceLastSr; }
inline KelBool KelRtcpReportBlockSetDelaySinceLastSr(KelRtcpReportBlock *b, KelUint32 v) {
    return b->delaySinceLastSr = v, true;
}

// Reads count 24-byte report blocks from *position (advanced), emptying the
// vector first; false when a block does not fit before end or the buffer's end.
KelBool KelRtcpAssignReportBlockFromBuffer(KelSizeT *position, const KelString *buffer, KelSizeT end, KelUint count,
                                           KelVector_KelRtcpReportBlock *blocks);
// Appends every block in the 24-byte layout.
KelBool KelRtcpWriteReportBlockToBuffer(const KelVector_KelRtcpReportBlock *blocks, KelString *out);

// ---- SR and RR ----

struct KelRtcpSr {
    KelUint32 type;  // 200
    KelUint32 source;
    KelUint64 ntpTimestamp;  // seconds since 1900 in the high word, fraction in the low
    KelUint32 rtpTimestamp;
    KelUint32 senderPacketCount;
    KelUint32 senderOctetCount;
    KelVector_KelRtcpReportBlock reportBlocks;
    KelString profileSpecificExt;  // a multiple of 4 bytes
};

struct KelRtcpRr {
    KelUint32 type;  // 201
    KelUint32 source;
    KelVector_KelRtcpReportBlock reportBlocks;
    KelString profileSpecificExt;
};

KelRtcpSr *KelRtcpSrConstructDefault(KelRtcpSr *sr, KelAllocator *allocator);
KelRtcpSr *KelRtcpSrConstructCopy(KelRtcpSr *sr, const KelRtcpSr *other);
KelRtcpSr *KelRtcpSrAssign(KelRtcpSr *sr, const KelRtcpSr *other);
void KelRtcpSrDestruct(KelRtcpSr *sr);
inline KelAllocator *KelRtcpSrGetAllocator(const KelRtcpSr *sr) { return sr->reportBlocks.allocator; }
inline KelUint32 KelRtcpSrGetSource(const KelRtcpSr *sr) { return sr->source; }
inline KelBool KelRtcpSrSetSource(KelRtcpSr *sr, KelUint32 v) { return sr->source = v, true; }
inline KelUint64 KelRtcpSrGetNtpTimestamp(const KelRtcpSr *sr) { return sr->ntpTimestamp; }
inline KelBool KelRtcpSrSetNtpTimestamp(KelRtcpSr *sr, KelUint64 v) { return sr->ntpTimestamp = v, true; }
inline KelUint32 KelRtcpSrGetRtpTimestamp(const KelRtcpSr *sr) { return sr->rtpTimestamp; }
inline KelBool KelRtcpSrSetRtpTimestamp(KelRtcpSr *sr, KelUint32 v) { return sr->rtpTimestamp = v, true; }
inline KelUint32 KelRtcpSrGetSenderPacketCount(const KelRtcpSr *sr) { return sr->senderPacketCount; }
inline KelBool KelRtcpSrSetSenderPacketCount(KelRtcpSr *sr, KelUint32 v) { return sr->senderPacketCount = v, true; }
inline KelUint32 KelRtcpSrGetSenderOctetCount(const KelRtcpSr *sr) { return sr->senderOctetCount; }
inline KelBool KelRtcpSrSetSenderOctetCount(KelRtcpSr *sr, KelUint32 v) { return sr->senderOctetCount = v, true; }
inline KelVector_KelRtcpReportBlock *KelRtcpSrGetReportBlocks(KelRtcpSr *sr) { return &sr->reportBlocks; }
KelBool KelRtcpSrSetReportBlocks(KelRtcpSr *sr, const KelVector_KelRtcpReportBlock *blocks);
inline const KelString *KelRtcpSrGetProfileSpecificExt(const KelRtcpSr *sr) { return &sr->profileSpecificExt; }
// False for a length that is not a multiple of 4.
KelBool KelRtcpSrSetProfileSpecificExt(KelRtcpSr *sr, const KelString *ext);

KelRtcpRr *KelRtcpRrConstructDefault(KelRtcpRr *rr, KelAllocator *allocator);
KelRtcpRr *KelRtcpRrConstructCopy(KelRtcpRr *rr, const KelRtcpRr *other);
KelRtcpRr *KelRtcpRrAssign(KelRtcpRr *rr, const KelRtcpRr *other);
void KelRtcpRrDestruct(KelRtcpRr *rr);
inline KelAllocator *KelRtcpRrGetAllocator(const KelRtcpRr *rr) { return rr->reportBlocks.allocator; }
inline KelUint32 KelRtcpRrGetSource(const KelRtcpRr *rr) { return rr->source; }
inline KelBool KelRtcpRrSetSource(KelRtcpRr *rr, KelUint32 v) { return rr->source = v, true; }
inline KelVector_KelRtcpReportBlock *KelRtcpRrGetReportBlocks(KelRtcpRr *rr) { return &rr->reportBlocks; }
KelBool KelRtcpRrSetReportBlocks(KelRtcpRr *rr, const KelVector_KelRtcpReportBlock *blocks);
inline const KelString *KelRtcpRrGetProfileSpecificExt(const KelRtcpRr *rr) { return &rr->profileSpecificExt; }
KelBool KelRtcpRrSetProfileSpecificExt(KelRtcpRr *rr, const KelString *ext);

// ---- SDES ----

enum KelRtcpSdesItemType : KelUint8 {
    KEL_RTCP_SDES_CNAME = 1,
    KEL_RTCP_SDES_NAME = 2,
    KEL_RTCP_SDES_EMAIL = 3,
    KEL_RTCP_SDES_PHONE = 4,
    KEL_RTCP_SDES_LOC = 5,
    KEL_RTCP_SDES_TOOL = 6,
    KEL_RTCP_SDES_NOTE = 7,
    KEL_RTCP_SDES_PRIV = 8,
};

struct KelRtcpSdesItem {
    KelUint8 type;
    KelString text;  // at most 255 bytes
};

KelRtcpSdesItem *KelRtcpSdesItemConstructDefault(KelRtcpSdesItem *item, KelAllocator *allocator);
KelRtcpSdesItem *KelRtcpSdesItemConstructCopy(KelRtcpSdesItem *item, const KelRtcpSdesItem *other);
KelRtcpSdesItem *KelRtcpSdesItemAssign(KelRtcpSdesItem *item, const KelRtcpSdesItem *other);
void KelRtcpSdesItemDestruct(KelRtcpSdesItem *item);
void KelRtcpSdesItemSwap(KelRtcpSdesItem *a, KelRtcpSdesItem *b);
KelBool KelRtcpSdesItemEqual(const KelRtcpSdesItem *a, const KelRtcpSdesItem *b);
KelBool KelRtcpSdesItemLess(const KelRtcpSdesItem *a, const KelRtcpSdesItem *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpSdesItem);
KEL_VECTOR_INSTANCE(KelRtcpSdesItem);
inline KelAllocator *KelRtcpSdesItemGetAllocator(const KelRtcpSdesItem *item) { return item->text.allocator; }
inline KelUint8 KelRtcpSdesItemGetType(const KelRtcpSdesItem *item) { return item->type; }
inline KelBool KelRtcpSdesItemSetType(KelRtcpSdesItem *item, KelUint type) {
    return item->type = static_cast<KelUint8>(type), true;
}
inline const char *KelRtcpSdesItemGetText(const KelRtcpSdesItem *item) { return KelStringGetCStr(&item->text); }
inline const KelString *KelRtcpSdesItemGetTextString(const KelRtcpSdesItem *item) { return &item->text; }
// False for 256 bytes or more.
KelBool KelRtcpSdesItemSetText(KelRtcpSdesItem *item, const char *text);
KelBool KelRtcpSdesItemSetTextLen(KelRtcpSdesItem *item, const char *bytes, KelSizeT n);
inline KelSizeT KelRtcpSdesItemGetSize(const KelRtcpSdesItem *item) { return item->text.length; }

// The decoded value of a PRIV item: prefix length, prefix, value.
struct KelRtcpSdesItemPriv {
    KelUint8 prefixLen;
    KelString prefix;
    KelString text;
};

KelRtcpSdesItemPriv *KelRtcpSdesItemPrivConstructDefault(KelRtcpSdesItemPriv *priv, KelAllocator *allocator);
// Decodes an item's text; null when it is shorter than 2 bytes or its prefix
// length exceeds the bytes present.
KelRtcpSdesItemPriv *KelRtcpSdesItemPrivConstructItem(KelRtcpSdesItemPriv *priv, const KelRtcpSdesItem *item);
void KelRtcpSdesItemPrivDestruct(KelRtcpSdesItemPriv *priv);
// Replaces the item's text with the encoded form (type unchanged); false when
// it would not fit 255 bytes or memory runs out.
KelBool KelRtcpSdesItemPrivWriteToItem(const KelRtcpSdesItemPriv *priv, KelRtcpSdesItem *item);
inline KelUint8 KelRtcpSdesItemPrivGetPrefixLen(const KelRtcpSdesItemPriv *priv) { return priv->prefixLen; }
inline const KelString *KelRtcpSdesItemPrivGetPrefix(const KelRtcpSdesItemPriv *priv) { return &priv->prefix; }
inline const KelString *KelRtcpSdesItemPrivGetText(const KelRtcpSdesItemPriv *priv) { return &priv->text; }
// The prefix setters also set the prefix length; false above 255 bytes.
KelBool KelRtcpSdesItemPrivSetPrefix(KelRtcpSdesItemPriv *priv, const KelString *prefix);
KelBool KelRtcpSdesItemPrivSetPrefixCStr(KelRtcpSdesItemPriv *priv, const char *prefix);
KelBool KelRtcpSdesItemPrivSetText(KelRtcpSdesItemPriv *priv, const KelString *text);
KelBool KelRtcpSdesItemPrivSetTextCStr(KelRtcpSdesItemPriv *priv, const char *text);

struct KelRtcpSdesChunk {
    KelUint32 source;
    KelVector_KelRtcpSdesItem items;
};

KelRtcpSdesChunk *KelRtcpSdesChunkConstructDefault(KelRtcpSdesChunk *chunk, KelAllocator *allocator);
KelRtcpSdesChunk *KelRtcpSdesChunkConstructCopy(KelRtcpSdesChunk *chunk, const KelRtcpSdesChunk *other);
KelRtcpSdesChunk *KelRtcpSdesChunkAssign(KelRtcpSdesChunk *chunk, const KelRtcpSdesChunk *other);
void KelRtcpSdesChunkDestruct(KelRtcpSdesChunk *chunk);
void KelRtcpSdesChunkSwap(KelRtcpSdesChunk *a, KelRtcpSdesChunk *b);
KelBool KelRtcpSdesChunkEqual(const KelRtcpSdesChunk *a, const KelRtcpSdesChunk *b);
KelBool KelRtcpSdesChunkLess(const KelRtcpSdesChunk *a, const KelRtcpSdesChunk *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpSdesChunk);
KEL_VECTOR_INSTANCE(KelRtcpSdesChunk);
inline KelAllocator *KelRtcpSdesChunkGetAllocator(const KelRtcpSdesChunk *c) { return c->items.allocator; }
inline KelUint32 KelRtcpSdesChunkGetSource(const KelRtcpSdesChunk *c) { return c->source; }
inline KelBool KelRtcpSdesChunkSetSource(KelRtcpSdesChunk *c, KelUint32 v) { return c->source = v, true; }
inline KelVector_KelRtcpSdesItem *KelRtcpSdesChunkGetItems(KelRtcpSdesChunk *c) { return &c->items; }
KelBool KelRtcpSdesChunkSetItems(KelRtcpSdesChunk *c, const KelVector_KelRtcpSdesItem *items);

struct KelRtcpSdes {
    KelUint32 type;  // 202
    KelVector_KelRtcpSdesChunk chunks;
};

KelRtcpSdes *KelRtcpSdesConstructDefault(KelRtcpSdes *sdes, KelAllocator *allocator);
KelRtcpSdes *KelRtcpSdesConstructCopy(KelRtcpSdes *sdes, const KelRtcpSdes *other);
KelRtcpSdes *KelRtcpSdesAssign(KelRtcpSdes *sdes, const KelRtcpSdes *other);
void KelRtcpSdesDestruct(KelRtcpSdes *sdes);
inline KelAllocator *KelRtcpSdesGetAllocator(const KelRtcpSdes *sdes) { return sdes->chunks.allocator; }
inline KelVector_KelRtcpSdesChunk *KelRtcpSdesGetChunks(KelRtcpSdes *sdes) { return &sdes->chunks; }
KelBool KelRtcpSdesSetChunks(KelRtcpSdes *sdes, const KelVector_KelRtcpSdesChunk *chunks);

// ---- BYE ----

KEL_VECTOR_INSTANCE(KelUint32);

struct KelRtcpBye {
    KelUint32 type;  // 203
    KelVector_KelUint32 sources;  // 1 to 31 SSRCs
    KelString reason;             // at most 255 bytes, may be empty
};

KelRtcpBye *KelRtcpByeConstructDefault(KelRtcpBye *bye, KelAllocator *allocator);
// Null (after an ERROR log) unless there are 1 to 31 sources and the reason has at most 255 bytes.
KelRtcpBye *KelRtcpByeConstructFull(KelRtcpBye *bye, const KelVector_KelUint32 *sources, const KelString *reason,
                                    KelAllocator *allocator);
KelRtcpBye *KelRtcpByeConstructCopy(KelRtcpBye *bye, const KelRtcpBye *other);
KelRtcpBye *KelRtcpByeAssign(KelRtcpBye *bye, const KelRtcpBye *other);
void KelRtcpByeDestruct(KelRtcpBye *bye);
inline KelAllocator *KelRtcpByeGetAllocator(const KelRtcpBye *bye) { return bye->sources.allocator; }
inline const KelVector_KelUint32 *KelRtcpByeGetSources(const KelRtcpBye *bye) { return &bye->sources; }
KelBool KelRtcpByeSetSources(KelRtcpBye *bye, const KelVector_KelUint32 *sources);
inline const KelString *KelRtcpByeGetReason(const KelRtcpBye *bye) { return &bye->reason; }
KelBool KelRtcpByeSetReason(KelRtcpBye *bye, const KelString *reason);

// ---- APP ----

struct KelRtcpApp {
    KelUint32 type;  // 204
    KelUint32 source;
    KelString name;  // exactly 4 bytes
    KelString data;
};

KelRtcpApp *KelRtcpAppConstructDefault(KelRtcpApp *app, KelAllocator *allocator);
// Null (after an ERROR log) unless the name has exactly 4 bytes.
KelRtcpApp *KelRtcpAppConstructFull(KelRtcpApp *app, KelUint32 source, const KelString *name, const KelString *data,
                                    KelAllocator *allocator);
KelRtcpApp *KelRtcpAppConstructCopy(KelRtcpApp *app, const KelRtcpApp *other);
KelRtcpApp *KelRtcpAppAssign(KelRtcpApp *app, const KelRtcpApp *other);
void KelRtcpAppDestruct(KelRtcpApp *app);
inline KelAllocator *KelRtcpAppGetAllocator(const KelRtcpApp *app) { return app->name.allocator; }
inline KelUint32 KelRtcpAppGetSource(const KelRtcpApp *app) { return app->source; }
inline KelBool KelRtcpAppSetSource(KelRtcpApp *app, KelUint32 v) { return app->source = v, true; }
inline const KelString *KelRtcpAppGetName(const KelRtcpApp *app) { return &app->name; }
KelBool KelRtcpAppSetName(KelRtcpApp *app, const KelString *name);
inline const KelString *KelRtcpAppGetData(const KelRtcpApp *app) { return &app->data; }
KelBool KelRtcpAppSetData(KelRtcpApp *app, const KelString *data);

// ---- unknown types ----

struct KelRtcpUnknown {
    KelUint32 type;  // the received type code
    KelUint8 subtype;  // the 5-bit count field
    KelString data;    // the body after the header, a multiple of 4 bytes
};

KelRtcpUnknown *KelRtcpUnknownConstructDefault(KelRtcpUnknown *u, KelAllocator *allocator);
// Null (after an ERROR log) for a known type, data not a multiple of 4 bytes or a subtype of 32 or more.
KelRtcpUnknown *KelRtcpUnknownConstructFull(KelRtcpUnknown *u, KelUint32 type, KelUint subtype, const KelString *data,
                                            KelAllocator *allocator);
KelRtcpUnknown *KelRtcpUnknownConstructCopy(KelRtcpUnknown *u, const KelRtcpUnknown *other);
KelRtcpUnknown *KelRtcpUnknownAssign(KelRtcpUnknown *u, const KelRtcpUnknown *other);
void KelRtcpUnknownDestruct(KelRtcpUnknown *u);
inline KelAllocator *KelRtcpUnknownGetAllocator(const KelRtcpUnknown *u) { return u->data.allocator; }
inline KelUint8 KelRtcpUnknownGetSubtype(const KelRtcpUnknown *u) { return u->subtype; }
KelBool KelRtcpUnknownSetSubtype(KelRtcpUnknown *u, KelUint subtype);
inline const KelString *KelRtcpUnknownGetData(const KelRtcpUnknown *u) { return &u->data; }
KelBool KelRtcpUnknownSetData(KelRtcpUnknown *u, const KelString *data);

#endif
