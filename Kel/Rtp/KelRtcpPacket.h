// KelRtcpPacket: a compound RTCP packet as an ordered vector of subpackets,
// one per individual RTCP packet of the datagram. It parses a received
// datagram, writes the packet back into bytes and splits a long packet into
// datagrams within a size limit. KelRtcpSubpacket is a tagged union over the
// report records (KelRtcpReports.h) and the feedback records
// (KelRtcpFeedback.h); every operation is dispatched through a table on the
// packet type.
//
// Readers of received bytes check every length against the bytes present and
// report malformed input as failure, never by assertion.
#ifndef KEL_RTP_KELRTCPPACKET_H
#define KEL_RTP_KELRTCPPACKET_H

#include "Kel/Rtp/KelRtcpFeedback.h"
#include "Kel/Rtp/KelRtcpReports.h"

union KelRtcpSubpacket {
    KelRtcpUnknown unk;  // its first member, the type, is every record's first member
    KelRtcpSr sr;
    KelRtcpRr rr;
    KelRtcpSdes sdes;
    KelRtcpBye bye;
    KelRtcpApp app;
    KelRtcpRtpfb rtpfb;
    KelRtcpPsfb psfb;
};

inline KelUint32 KelRtcpSubpacketGetType(const KelRtcpSubpacket *p) { return p->unk.type; }

// Through the type's table row; null when a copy fails.
KelRtcpSubpacket *KelRtcpSubpacketConstructCopy(KelRtcpSubpacket *p, const KelRtcpSubpacket *other);
KelRtcpSubpacket *KelRtcpSubpacketConstructCopyAllocator(KelRtcpSubpacket *p, const KelRtcpSubpacket *other,
                                                         KelAllocator *allocator);
void KelRtcpSubpacketDestruct(KelRtcpSubpacket *p);
// In place when the types share a layout, else rebuilt as a copy of other.
KelRtcpSubpacket *KelRtcpSubpacketAssign(KelRtcpSubpacket *p, const KelRtcpSubpacket *other);
KelAllocator *KelRtcpSubpacketGetAllocator(const KelRtcpSubpacket *p);
void KelRtcpSubpacketSwap(KelRtcpSubpacket *a, KelRtcpSubpacket *b);
// Network length in bytes, header included; 0 when it cannot be written.
KelSizeT KelRtcpSubpacketGetNetworkPacketLength(const KelRtcpSubpacket *p);
// Appends the subpacket's bytes; false when it cannot be written.
KelBool KelRtcpSubpacketWrite(const KelRtcpSubpacket *p, KelString *out, KelBool padding);
// Exist for the containers only: calling one is a programming error.
KelBool KelRtcpSubpacketEqual(const KelRtcpSubpacket *a, const KelRtcpSubpacket *b);
KelBool KelRtcpSubpacketLess(const KelRtcpSubpacket *a, const KelRtcpSubpacket *b);
KEL_ELEMENT_TRAITS_ORDERED(KelRtcpSubpacket);
KEL_VECTOR_INSTANCE(KelRtcpSubpacket);

// Typed views; each asserts the type.
KelRtcpSr *KelRtcpSubpacketGetSr(KelRtcpSubpacket *p);
KelRtcpRr *KelRtcpSubpacketGetRr(KelRtcpSubpacket *p);
KelRtcpSdes *KelRtcpSubpacketGetSdes(KelRtcpSubpacket *p);
KelRtcpBye *KelRtcpSubpacketGetBye(KelRtcpSubpacket *p);
KelRtcpApp *KelRtcpSubpacketGetApp(KelRtcpSubpacket *p);
KelRtcpRtpfb *KelRtcpSubpacketGetRtpfb(KelRtcpSubpacket *p);
KelRtcpPsfb *KelRtcpSubpacketGetPsfb(KelRtcpSubpacket *p);
KelRtcpUnknown *KelRtcpSubpacketGetUnknown(KelRtcpSubpacket *p);

struct KelRtcpPacket {
    KelVector_KelRtcpSubpacket subpackets;  // datagram order
};

KelRtcpPacket *KelRtcpPacketConstructDefault(KelRtcpPacket *packet, KelAllocator *allocator);
KelRtcpPacket *KelRtcpPacketConstructCopy(KelRtcpPacket *packet, const KelRtcpPacket *other);
KelRtcpPacket *KelRtcpPacketAssign(KelRtcpPacket *packet, const KelRtcpPacket *other);
void KelRtcpPacketDestruct(KelRtcpPacket *packet);
inline KelAllocator *KelRtcpPacketGetAllocator(const KelRtcpPacket *packet) { return packet->subpackets.allocator; }
void KelRtcpPacketReset(KelRtcpPacket *packet);
KelRtcpPacket *KelRtcpPacketConstructFromSubpackets(KelRtcpPacket *packet, const KelVector_KelRtcpSubpacket *subpackets,
                                                    KelAllocator *allocator);
// False unless the vector is non-empty and begins with an SR or an RR.
KelBool KelRtcpPacketSetSubpackets(KelRtcpPacket *packet, const KelVector_KelRtcpSubpacket *subpackets);
inline const KelVector_KelRtcpSubpacket *KelRtcpPacketGetSubpackets(const KelRtcpPacket *packet) {
    return &packet->subpackets;
}
inline KelSizeT KelRtcpPacketGetSubpacketCount(const KelRtcpPacket *packet) {
    return KelVectorSize(&packet->subpackets);
}
// Null past the end.
KelRtcpSubpacket *KelRtcpPacketGetSubpacket(KelRtcpPacket *packet, KelSizeT index);
// A smaller count removes the subpackets beyond it; a larger one only reserves room.
KelBool KelRtcpPacketSetSubpacketCount(KelRtcpPacket *packet, KelSizeT count);
// Assigns in place at an existing index, appends at index == count; false beyond.
KelBool KelRtcpPacketSetSubpacket(KelRtcpPacket *packet, KelSizeT index, const KelRtcpSubpacket *subpacket);
KelBool KelRtcpPacketAppendSubpacket(KelRtcpPacket *packet, const KelRtcpSubpacket *subpacket);
KelBool KelRtcpPacketAppendSubpackets(KelRtcpPacket *packet, const KelRtcpSubpacket *first,
                                      const KelRtcpSubpacket *last);

// An empty packet filled by KelRtcpPacketParseNetworkPacket; null (nothing
// left to destruct) when the bytes do not parse.
KelRtcpPacket *KelRtcpPacketConstructFromNetworkPacket(KelRtcpPacket *packet, const KelString *bytes,
                                                       KelAllocator *allocator);
// Parses a datagram, reusing the packet's subpacket records; false for
// malformed input (the packet is then to be reset or reparsed).
KelBool KelRtcpPacketParseNetworkPacket(KelRtcpPacket *packet, const KelString *bytes);
// The sum of the subpackets' lengths; 0 when the packet is empty, does not
// begin with an SR or an RR, or holds a subpacket that cannot be written.
KelSizeT KelRtcpPacketGetNetworkPacketLength(const KelRtcpPacket *packet);
// Empties out and writes every subpacket; false when the packet is empty,
// does not begin with an SR or an RR, or a write fails.
KelBool KelRtcpPacketGetNetworkPacket(const KelRtcpPacket *packet, KelString *out);
// Writes the prefix packet (when not null or empty), then the subpackets from
// first on while the output stays within maxSize (the subpacket at first is
// written even when it alone exceeds it, with a WARNING). next receives the
// index of the first subpacket not written. False when first is not below the
// count, the datagram would not begin with an SR or an RR, or a write fails.
KelBool KelRtcpPacketGetPartialNetworkPacket(const KelRtcpPacket *packet, KelString *out, KelSizeT first,
                                             KelSizeT maxSize, const KelRtcpPacket *prefix, KelSizeT *next);

#endif
