// KelRtpHeader: the decoded RTP fixed header (RFC 3550 section 5.1) with its
// contributing sources and header-extension block, and its wire reader and
// writer. The version (always 2) is not stored. Parsing copies only the fixed
// fields: the extension data and the payload are views sharing the packet's
// storage.
#ifndef KEL_RTP_KELRTPHEADER_H
#define KEL_RTP_KELRTPHEADER_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Utils/KelTypes.h"

inline constexpr KelUint32 kelRtpMaxContributingSources = 15;
inline constexpr KelSizeT kelRtpFixedHeaderLength = 12;

struct KelRtpHeader {
    KelBool padding;
    KelBool extension;
    KelBool marker;
    KelUint8 payloadType;  // 7 significant bits
    KelUint16 sequenceNumber;
    KelUint16 extensionProfile;
    KelUint32 timestamp;
    KelUint32 sourceId;
    KelUint32 contributingSourceCount;  // 0 to 15
    KelUint32 *contributingSources;     // 15 entries, allocated on first use, owned
    KelDataBuffer extensionData;        // body of the extension block; a multiple of 4 bytes
    KelAllocator *allocator;
    KelTime creationTime;  // KEL_TIME_INFINITE: not set
};

// Flags, payload type, contributing sources and extension cleared, creation
// time now; sequence number, timestamp, source id and extension profile are
// for the caller to set.
KelRtpHeader *KelRtpHeaderConstruct(KelRtpHeader *h, KelAllocator *allocator);
// The extension data is shared; the contributing sources are copied into a
// new array from the source's allocator. Null when that allocation fails.
KelRtpHeader *KelRtpHeaderConstructCopy(KelRtpHeader *h, const KelRtpHeader *other);
// Keeps the destination's allocator; null when the contributing-source array
// cannot be allocated (the destination is then partly assigned).
KelRtpHeader *KelRtpHeaderAssign(KelRtpHeader *h, const KelRtpHeader *other);
void KelRtpHeaderDestruct(KelRtpHeader *h);

// Sets the extension flag and profile. Data whose length is a multiple of 4
// is shared; other data is copied and padded with zero bytes to the next
// multiple of 4. False when that copy cannot be allocated.
KelBool KelRtpHeaderSetExtension(KelRtpHeader *h, KelUint16 profile, const KelDataBuffer *data);
// False when the extension flag is clear; else the profile and a shared
// reference to the data (data must be a constructed buffer).
KelBool KelRtpHeaderGetExtension(const KelRtpHeader *h, KelUint16 *profile, KelDataBuffer *data);
inline void KelRtpHeaderRemoveExtension(KelRtpHeader *h) { h->extension = false; }

// False when 15 are present or the array cannot be allocated.
KelBool KelRtpHeaderAddContributingSource(KelRtpHeader *h, KelUint32 csrc);
inline void KelRtpHeaderClearContributingSources(KelRtpHeader *h) { h->contributingSourceCount = 0; }
inline KelUint32 KelRtpHeaderGetNumContributingSources(const KelRtpHeader *h) { return h->contributingSourceCount; }
KelUint32 KelRtpHeaderGetContributingSource(const KelRtpHeader *h, KelUint32 index);

inline KelBool KelRtpHeaderHasPadding(const KelRtpHeader *h) { return h->padding; }
inline void KelRtpHeaderSetPadding(KelRtpHeader *h, KelBool padding) { h->padding = padding; }
inline KelBool KelRtpHeaderHasExtension(const KelRtpHeader *h) { return h->extension; }
inline KelBool KelRtpHeaderHasMarker(const KelRtpHeader *h) { return h->marker; }
inline void KelRtpHeaderSetMarker(KelRtpHeader *h, KelBool marker) { h->marker = marker; }
inline KelUint8 KelRtpHeaderGetPayloadType(const KelRtpHeader *h) { return h->payloadType; }
inline void KelRtpHeaderSetPayloadType(KelRtpHeader *h, KelUint8 pt) { h->payloadType = pt & 0x7F; }
inline KelUint16 KelRtpHeaderGetSequenceNumber(const KelRtpHeader *h) { return h->sequenceNumber; }
inline void KelRtpHeaderSetSequenceNumber(KelRtpHeader *h, KelUint16 seq) { h->sequenceNumber = seq; }
inline void KelRtpHeaderIncrementSequenceNumber(KelRtpHeader *h) {
    h->sequenceNumber = static_cast<KelUint16>(h->sequenceNumber + 1);
}
inline KelUint32 KelRtpHeaderGetTimestamp(const KelRtpHeader *h) { return h->timestamp; }
inline void KelRtpHeaderSetTimestamp(KelRtpHeader *h, KelUint32 ts) { h->timestamp = ts; }
inline void KelRtpHeaderAdvanceTimestamp(KelRtpHeader *h, KelUint32 step) { h->timestamp += step; }
inline KelUint32 KelRtpHeaderGetSourceId(const KelRtpHeader *h) { return h->sourceId; }
inline void KelRtpHeaderSetSourceId(KelRtpHeader *h, KelUint32 ssrc) { h->sourceId = ssrc; }
inline KelTime KelRtpHeaderGetCreationTime(const KelRtpHeader *h) { return h->creationTime; }
inline void KelRtpHeaderSetCreationTime(KelRtpHeader *h, KelTime t) { h->creationTime = t; }
inline KelAllocator *KelRtpHeaderGetAllocator(const KelRtpHeader *h) { return h->allocator; }

// 12 + 4 × contributing sources, plus 4 + the extension data with an extension.
KelSizeT KelRtpHeaderGetEncodedLength(const KelRtpHeader *h);
// Writes the header at position (which has room for the encoded length) and
// returns the position after it. Only the P bit is written: padding bytes
// belong to the payload.
KelUint8 *KelRtpHeaderToBuf(const KelRtpHeader *h, KelUint8 *position);
// Parses packet into the header; payload (a constructed buffer) becomes the
// view of the bytes after the header, less the padding when the padding count
// is smaller than the payload. False for a malformed packet (the fields decoded
// so far are then overwritten).
KelBool KelRtpHeaderFromBuf(KelRtpHeader *h, const KelDataBuffer *packet, KelDataBuffer *payload);

#endif
