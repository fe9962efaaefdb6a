// KelRtpSender: the send state of one RTP stream. Its header is the template
// of the next packet; the SSRC, the initial sequence number (below 32768) and
// the initial timestamp are drawn from the secure random generator.
#ifndef KEL_RTP_KELRTPSENDER_H
#define KEL_RTP_KELRTPSENDER_H

#include "Kel/Rtp/KelRtpHeader.h"

struct KelRtpSender {
    KelRtpHeader header;
    KelUint32 initialTimestamp;
    KelUint16 initialSequenceNumber;
};

// Null when a random draw or the header construction fails.
KelRtpSender *KelRtpSenderConstruct(KelRtpSender *sender, KelAllocator *allocator);
void KelRtpSenderDestruct(KelRtpSender *sender);
inline KelUint32 KelRtpSenderGetSourceId(const KelRtpSender *sender) {
    return KelRtpHeaderGetSourceId(&sender->header);
}
// The bits set in mask are taken from value, the others drawn at random (a
// full mask takes value as it is). False, SSRC unchanged, when the draw fails.
KelBool KelRtpSenderSetSourceId(KelRtpSender *sender, KelUint32 value, KelUint32 mask);
// Sets payload type and marker, adds 1 to the sequence number and increment
// to the timestamp, and returns the template header. The first packet carries
// the initial sequence number plus 1.
KelRtpHeader *KelRtpSenderGetNextPacket(KelRtpSender *sender, KelUint8 payloadType, KelUint32 increment,
                                        KelBool marker);
// Gives back the sequence number taken by the last KelRtpSenderGetNextPacket.
void KelRtpSenderPacketUnused(KelRtpSender *sender);

#endif
