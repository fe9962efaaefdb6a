#include "Kel/Client/PlugIn/KelDecoder.h"

#include <atomic>

namespace {

const KelClientReceiverCodecOps *Ops(KelDecoder *decoder) { return KelClientReceiverGetCodecOps_(decoder->receiver); }

}  // namespace

KelDecoder *KelDecoderConstructBase(KelDecoder *decoder, const KelDecoderPlugIn *plugIn, const KelMedia *media,
                                    KelClientReceiver *receiver) {
    if (KelMediaConstructCopy(&decoder->media, media) == nullptr) {
        return nullptr;
    }
    decoder->referenceCount = 1;
    decoder->plugIn = plugIn;
    decoder->receiver = receiver;
    decoder->reserved = nullptr;
    return decoder;
}

void KelDecoderDestruct(KelDecoder *decoder) { KelMediaDestruct(&decoder->media); }

void KelDecoderAddReference(KelDecoder *decoder) {
    std::atomic_ref<KelInt32>(decoder->referenceCount).fetch_add(1, std::memory_order_relaxed);
}

void KelDecoderRemoveReference(KelDecoder *decoder) {
    // Release our writes to whoever destroys; acquire theirs when it is us.
    const KelInt32 left =
        std::atomic_ref<KelInt32>(decoder->referenceCount).fetch_sub(1, std::memory_order_acq_rel) - 1;
    KEL_ASSERT(left >= 0);
    if (left == 0) {
        decoder->plugIn->destroy(decoder);
    }
}

KelDecoder *KelDecoderCreate(const KelDecoderPlugIn *plugIn, const KelSource *source, const KelMedia *media,
                             KelClientReceiver *receiver, void *userData, KelAllocator *allocator) {
    return plugIn->create(source, media, receiver, userData, allocator);
}

KelBool KelDecoderDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload) {
    return decoder->plugIn->decode(decoder, header, payload);
}

KelBool KelDecoderGetDebug(KelDecoder *decoder, KelDecoderDebugInfo *info) {
    if (decoder->plugIn->getDebug == nullptr) {
        return false;
    }
    return decoder->plugIn->getDebug(decoder, info);
}

KelUint32 KelDecoderGetVersion(KelDecoder *decoder) { return decoder->plugIn->getVersion(decoder); }

void KelDecoderSetEncoderVersion(KelDecoder *decoder, KelUint32 version) {
    decoder->plugIn->setEncoderVersion(decoder, version);
}

KelUint32 KelDecoderGetNackWindowSize(KelDecoder *decoder) {
    if (decoder->plugIn->getNackWindowSize == nullptr) {
        return 0;
    }
    return decoder->plugIn->getNackWindowSize(decoder);
}

KelBool KelDecoderFrameReady(KelDecoder *decoder, KelMediaFrame *frame) {
    return Ops(decoder)->processMedia(decoder->receiver, frame);
}

void KelDecoderUpdateDecodedFrameRate(KelDecoder *decoder, KelBool interpolated) {
    Ops(decoder)->updateDecodedFrameRate(decoder->receiver, interpolated);
}

void KelDecoderUpdateCodecSpecificByteStats(KelDecoder *decoder, KelUint32 index, KelUint32 bytes) {
    if (index >= kelDecoderCodecSpecificByteCounters) {
        return;
    }
    Ops(decoder)->updateCodecSpecificByteStats(decoder->receiver, index, bytes);
}

KelThreadPool *KelDecoderGetCodecThreadPool(KelDecoder *decoder) {
    return Ops(decoder)->getCodecThreadPool(decoder->receiver);
}

void KelDecoderSendFir(KelDecoder *decoder) { Ops(decoder)->sendFir(decoder->receiver); }

void KelDecoderClearFir(KelDecoder *decoder) { Ops(decoder)->clearFir(decoder->receiver); }

KelBool KelDecoderSendNack(KelDecoder *decoder, KelUint16 sequenceNumber) {
    return Ops(decoder)->sendNack(decoder->receiver, sequenceNumber);
}

KelBool KelDecoderClearNack(KelDecoder *decoder, KelUint16 sequenceNumber) {
    return Ops(decoder)->clearNack(decoder->receiver, sequenceNumber);
}

KelBool KelDecoderIsSendingNack(KelDecoder *decoder, KelUint16 sequenceNumber) {
    return Ops(decoder)->isSendingNack(decoder->receiver, sequenceNumber);
}

KelTime KelDecoderGetNtpTimestamp(KelDecoder *decoder, KelUint32 timestamp) {
    return Ops(decoder)->getNtpTimestamp(decoder->receiver, timestamp);
}

KelTime KelDecoderGetElapsedTime(KelDecoder *decoder, KelUint32 timestamp) {
    return Ops(decoder)->getElapsedTime(decoder->receiver, timestamp, KelMediaGetClockRate(&decoder->media));
}

void KelDecoderPacketsLost(KelDecoder *decoder, KelUint32 count) {
    Ops(decoder)->packetsLost(decoder->receiver, count);
}

void KelDecoderPacketsConcealed(KelDecoder *decoder, KelUint32 count) {
    Ops(decoder)->packetsConcealed(decoder->receiver, count);
}
