/*
 * Collects received bytes in one buffer and hands each complete STUN message to the deliver
 * callback. The buffer and the pending message length persist between calls, so a message may
 * arrive in pieces and one call may deliver several. A delivery may destroy the framer, which the
 * destructor reports through a flag on the receiving call's stack.
 */
#include "Kel/Stun/KelStunStreamFramer.h"

#include "Kel/Os/KelLog.h"
#include "Kel/Stun/KelStunLog.h"
#include "Kel/Utils/KelMisc.h"

namespace {

constexpr KelSizeT stunHeaderSize = 20;

KelBool StunFramerDataReceived(KelStreamFramer *base, void *implementation, const KelUint8 *data, KelSizeT length,
                               const KelTransportPacketInfo *, KelStreamFramerDeliverCallback deliver,
                               void *userData) {
    auto *ss = static_cast<KelStunStreamFramer *>(implementation);
    KEL_ASSERT(ss->destructed == NULL);
    if (length != 0 && !KelVectorInsertRange(&ss->buffer, KelVectorEnd(&ss->buffer), data, data + length)) {
        return false;
    }
    KelSizeT consumed = 0;
    KelBool ok = true;
    for (;;) {
        KelSizeT available = KelVectorSize(&ss->buffer) - consumed;
        const KelUint8 *p = KelVectorBegin(&ss->buffer) + consumed;
        if (ss->length == 0) {
            if (available < 4) {
                break;
            }
            // The two top bits of a STUN message are zero, so a first byte of 64 or more cannot
            // start one. The bytes stay buffered, and later calls fail too until a reset.
            if (p[0] >= 64) {
                KEL_LOG_ERROR(kelStunLogCategory, "Malformed packet on STUN packet stream");
                ok = false;
                break;
            }
            // The header's length field leaves out the header itself: bytes 0x01 0x2C give 300 +
            // 20 = 320.
            ss->length = ((static_cast<KelSizeT>(p[2]) << 8) | p[3]) + stunHeaderSize;
        }
        if (available < ss->length) {
            break;
        }
        KEL_LOG_RECEIVED(kelStunLogCategory, "Calling callback for complete packet received, %lu bytes",
                         static_cast<unsigned long>(ss->length));
        KelBool destroyed = false;
        ss->destructed = &destroyed;
        KelSizeT n = ss->length;
        deliver(base, p, n, true, nullptr, userData);
        // After destruction ss and its buffer are gone, so only the local flag may be read here.
        if (destroyed) {
            return true;
        }
        ss->destructed = nullptr;
        consumed += n;
        ss->length = 0;
    }
    // Erasing once after the loop keeps p valid during each delivery.
    if (consumed != 0) {
        KelVectorEraseRange(&ss->buffer, KelVectorBegin(&ss->buffer), KelVectorBegin(&ss->buffer) + consumed);
    }
    return ok;
}

KelBool StunFramerSend(KelStreamFramer *base, void *, const KelBufferDescriptor *buffers, KelSizeT count, KelBool,
                       KelStreamFramerSendCallback send, void *userData) {
    return send(base, buffers, count, userData);
}

void StunFramerReset(KelStreamFramer *, void *implementation) {
    auto *ss = static_cast<KelStunStreamFramer *>(implementation);
    KelVectorClear(&ss->buffer);
    ss->length = 0;
    ss->destructed = nullptr;
}

}  // namespace

KelStunStreamFramer *KelStunStreamFramerConstruct(KelStunStreamFramer *framer, KelAllocator *allocator) {
    KelStreamFramerConstruct(&framer->base, StunFramerDataReceived, StunFramerSend, StunFramerReset, framer);
    KelVectorConstructDefault(&framer->buffer, allocator);
    framer->length = 0;
    framer->destructed = nullptr;
    return framer;
}

void KelStunStreamFramerDestruct(KelStunStreamFramer *framer) {
    // Non-null only during a delivery; the flag tells that call to stop touching the framer.
    if (framer->destructed != nullptr) {
        *framer->destructed = true;
        framer->destructed = nullptr;
    }
    KelVectorDestruct(&framer->buffer);
    KelStreamFramerDestruct(&framer->base);
}
