// KelUlpFecPacket: one ULP FEC packet (RFC 5109, protection level 0) in the
// making or as received: the set of protected sequence numbers (up to 48
// within a span of 48), the XOR sums of their header fields and of their
// protected byte strings, its FEC payload encoding and parsing, and the
// rebuilding of the one packet it still protects.
//
// A media packet's protected byte string is its encoded RTP header less the
// 12 fixed bytes (CSRCs and extension block), followed by its payload; the
// XOR of strings of different lengths pads the shorter one with zero bytes.
// Sequence numbers are compared modulo 2^16.
#ifndef KEL_MEDIAPAYLOAD_KELULPFECPACKET_H
#define KEL_MEDIAPAYLOAD_KELULPFECPACKET_H

#include "Kel/Os/KelAllocator.h"
#include "Kel/Os/KelDataBuffer.h"
#include "Kel/Rtp/KelRtpHeader.h"
#include "Kel/Utils/KelElementTraits.h"
#include "Kel/Utils/KelSharedPtr.h"
#include "Kel/Utils/KelTypes.h"
#include "Kel/Utils/KelVector.h"

// Most sequence numbers one FEC packet spans.
inline constexpr KelUint kelUlpFecMaxProtected = 48;
// A media packet whose encoded header is this long or longer takes no part in FEC.
inline constexpr KelSizeT kelUlpFecMaxHeaderLength = 76;

struct KelUlpFecPacket {
    KelUint16 snBase;     // sequence number of offset 0
    KelUint64 snMask;     // bit 47 - o set when snBase + o is protected; bits 48-63 clear
    KelUint8 pRecovery;   // XOR of the padding bits
    KelUint8 xRecovery;   // XOR of the extension bits
    KelUint8 ccRecovery;  // XOR of the CSRC counts
    KelUint8 mRecovery;   // XOR of the marker bits
    KelUint8 ptRecovery;  // XOR of the payload types
    KelUint32 tsRecovery;
    KelUint16 lengthRecovery;  // XOR of the protected lengths
    KelDataBuffer payload;     // XOR of the protected strings; its length is the protection length
    KelAllocator *allocator;
};

using KelUlpFecPacketPtr = KelSharedPtr<KelUlpFecPacket>;
using KelVector_KelUlpFecPacketPtr = KelVector<KelUlpFecPacketPtr>;

// Empty: nothing protected, every sum 0, empty payload.
KelUlpFecPacket *KelUlpFecPacketConstruct(KelUlpFecPacket *packet, KelAllocator *allocator);
void KelUlpFecPacketDestruct(KelUlpFecPacket *packet);
// Parses a received FEC payload; the packet's payload becomes a view of the
// received bytes. Null for a malformed payload (nothing to destruct then).
KelUlpFecPacket *KelUlpFecPacketConstructFromPayload(KelUlpFecPacket *packet, const KelDataBuffer *fecPayload,
                                                     KelAllocator *allocator);

// Protection length + 14, or + 18 when an offset from 16 to 47 is protected.
KelSizeT KelUlpFecPacketGetEncodedLength(const KelUlpFecPacket *packet);
// Writes the FEC payload into out (made exclusive; its old bytes dropped).
// False for a protection length above 65,535 or when allocation fails.
KelBool KelUlpFecPacketEncodePayload(const KelUlpFecPacket *packet, KelDataBuffer *out, KelAllocator *allocator);

// True when seq is not protected yet and the span of protected sequence
// numbers, seq included, stays within 48.
KelBool KelUlpFecPacketCanAddSeq(const KelUlpFecPacket *packet, KelUint16 seq);
// XORs the media packet in. False (nothing changed) when its sequence number
// is not admitted, its encoded header is 76 bytes or longer, or memory runs out.
KelBool KelUlpFecPacketAddMediaPacket(KelUlpFecPacket *packet, const KelRtpHeader *header,
                                      const KelDataBuffer *payload);
// XORs a protected media packet out again and forgets its sequence number.
// False (nothing changed) when it is not protected, its header is too long,
// or the payload cannot be made exclusive.
KelBool KelUlpFecPacketSubtractMediaPacket(KelUlpFecPacket *packet, const KelRtpHeader *header,
                                           const KelDataBuffer *payload);
// Replaces a protected packet's header sums: from oldHeader's to newHeader's.
// False (nothing changed) when oldHeader's sequence number is not protected,
// the two sequence numbers or encoded lengths differ, or a header is too long.
KelBool KelUlpFecPacketUpdateMediaHeader(KelUlpFecPacket *packet, const KelRtpHeader *oldHeader,
                                         const KelRtpHeader *newHeader);
// Rebuilds the one packet still protected: header (a constructed header,
// overwritten) with mediaSsrc as its SSRC, payload (a constructed buffer)
// a view of this packet's payload. False when more or less than one sequence
// number is protected or the sums do not describe a packet that fits.
KelBool KelUlpFecPacketGetRecoveredMediaPacket(KelUlpFecPacket *packet, KelUint32 mediaSsrc, KelRtpHeader *header,
                                               KelDataBuffer *payload);

KelBool KelUlpFecPacketContainsSeq(const KelUlpFecPacket *packet, KelUint16 seq);
KelBool KelUlpFecPacketContainsOneSeq(const KelUlpFecPacket *packet);
KelBool KelUlpFecPacketContainsAnySeq(const KelUlpFecPacket *packet);
// snBase when nothing is protected.
KelUint16 KelUlpFecPacketGetFirstProtectedSeq(const KelUlpFecPacket *packet);
KelUint16 KelUlpFecPacketGetLastProtectedSeq(const KelUlpFecPacket *packet);
// Last protected - 47 (snBase - 47 when empty); first protected + 47 (snBase + 47 when empty).
KelUint16 KelUlpFecPacketGetFirstAddableSeq(const KelUlpFecPacket *packet);
KelUint16 KelUlpFecPacketGetLastAddableSeq(const KelUlpFecPacket *packet);
// Mask bit of an offset below 48.
KelUint64 KelUlpFecPacketFecMaskBit_(KelUint offset);

// A new empty packet from allocator, owned by p; null when memory runs out.
KelUlpFecPacketPtr *KelUlpFecPacketPtrConstructNew(KelUlpFecPacketPtr *p, KelAllocator *allocator);

// Shared FEC packet pointers as container elements: copies take a new reference.
template <>
struct KelElementTraits<KelUlpFecPacketPtr> {
    static KelUlpFecPacketPtr *ConstructCopy(KelUlpFecPacketPtr *dst, const KelUlpFecPacketPtr *src) {
        return KelSharedPtrConstructCopy(dst, src);
    }
    static void Destruct(KelUlpFecPacketPtr *p) { KelSharedPtrDestruct(p); }
    static KelUlpFecPacketPtr *Assign(KelUlpFecPacketPtr *dst, const KelUlpFecPacketPtr *src) {
        return KelSharedPtrAssign(dst, src);
    }
    static KelBool Equal(const KelUlpFecPacketPtr *a, const KelUlpFecPacketPtr *b) { return KelSharedPtrEqual(a, b); }
    static KelBool Less(const KelUlpFecPacketPtr *a, const KelUlpFecPacketPtr *b) { return KelSharedPtrLess(a, b); }
    static void Swap(KelUlpFecPacketPtr *a, KelUlpFecPacketPtr *b) { KelSharedPtrSwap(a, b); }
};

template <>
struct KelElementTraits<KelUlpFecPacket> {
    static void Destruct(KelUlpFecPacket *p) { KelUlpFecPacketDestruct(p); }
};

#endif
