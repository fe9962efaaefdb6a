/*
 * Keeps one header as the running state of an outgoing stream: construction seeds it with random
 * values, and taking the next packet advances it in place and returns it.
 */
#include "Kel/Rtp/KelRtpSender.h"

#include "Kel/Os/KelRandom.h"

KelRtpSender *KelRtpSenderConstruct(KelRtpSender *sender, KelAllocator *allocator) {
    KelUint8 ts[4];
    KelUint8 seq[2];
    KelUint8 ssrc[4];
    if (!KelRandomGetBytes(ts, sizeof ts) || !KelRandomGetBytes(seq, sizeof seq) ||
        !KelRandomGetBytes(ssrc, sizeof ssrc)) {
        return nullptr;
    }
    sender->initialTimestamp = static_cast<KelUint32>(ts[0]) << 24 | static_cast<KelUint32>(ts[1]) << 16 |
                               static_cast<KelUint32>(ts[2]) << 8 | ts[3];
    // Clearing the top bit caps the start at 0x7FFF, 32767, so at least 32768 packets go out
    // before the number wraps to 0.
    sender->initialSequenceNumber = static_cast<KelUint16>((seq[0] & 0x7F) << 8 | seq[1]);
    if (!KelRtpHeaderConstruct(&sender->header, allocator)) {
        return nullptr;
    }
    KelRtpHeaderSetTimestamp(&sender->header, sender->initialTimestamp);
    KelRtpHeaderSetSequenceNumber(&sender->header, sender->initialSequenceNumber);
    KelRtpHeaderSetSourceId(&sender->header, static_cast<KelUint32>(ssrc[0]) << 24 |
                                                 static_cast<KelUint32>(ssrc[1]) << 16 |
                                                 static_cast<KelUint32>(ssrc[2]) << 8 | ssrc[3]);
    return sender;
}

void KelRtpSenderDestruct(KelRtpSender *sender) { KelRtpHeaderDestruct(&sender->header); }

KelBool KelRtpSenderSetSourceId(KelRtpSender *sender, KelUint32 value, KelUint32 mask) {
    if (mask == 0xFFFFFFFFu) {
        KelRtpHeaderSetSourceId(&sender->header, value);
        return true;
    }
    KelUint32 r;
    if (!KelRandomGetBytes(&r, sizeof r)) {
        return false;
    }
    // With value 0x12000000 and mask 0xFF000000 the top byte is 0x12 and the lower 24 bits are
    // random.
    KelRtpHeaderSetSourceId(&sender->header, (value & mask) | (r & ~mask));
    return true;
}

// The returned pointer is the template itself, so it must be sent or copied before the next call
// changes it.
KelRtpHeader *KelRtpSenderGetNextPacket(KelRtpSender *sender, KelUint8 payloadType, KelUint32 increment,
                                        KelBool marker) {
    KelRtpHeaderSetPayloadType(&sender->header, payloadType);
    KelRtpHeaderSetMarker(&sender->header, marker);
    KelRtpHeaderIncrementSequenceNumber(&sender->header);
    KelRtpHeaderAdvanceTimestamp(&sender->header, increment);
    return &sender->header;
}

void KelRtpSenderPacketUnused(KelRtpSender *sender) {
    // The cast makes 0 step back to 65535. The timestamp stays advanced.
    KelRtpHeaderSetSequenceNumber(&sender->header,
                                  static_cast<KelUint16>(KelRtpHeaderGetSequenceNumber(&sender->header) - 1));
}
