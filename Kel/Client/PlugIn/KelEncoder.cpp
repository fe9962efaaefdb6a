#include "Kel/Client/PlugIn/KelEncoder.h"

#include <atomic>

KelEncoder *KelEncoderConstructBase(KelEncoder *encoder, const KelEncoderPlugIn *plugIn, const KelMedia *media,
                                    KelClientSender *sender) {
    if (KelMediaConstructCopy(&encoder->media, media) == nullptr) {
        return nullptr;
    }
    encoder->referenceCount = 1;
    encoder->plugIn = plugIn;
    encoder->sender = sender;
    encoder->packetReadyDelegate = nullptr;
    encoder->getBitRateDelegate = nullptr;
    return encoder;
}

void *KelEncoderAllocateBase(KelSizeT size, const KelEncoderPlugIn *plugIn, const KelMedia *media,
                             KelClientSender *sender, KelAllocator *allocator) {
    void *object = KelAllocatorAllocate(allocator, size);
    if (object == nullptr) {
        return nullptr;
    }
    if (KelEncoderConstructBase(static_cast<KelEncoder *>(object), plugIn, media, sender) == nullptr) {
        KelAllocatorDeallocate(allocator, object, size);
        return nullptr;
    }
    return object;
}

void KelEncoderDestruct(KelEncoder *encoder) { KelMediaDestruct(&encoder->media); }

void KelEncoderAddReference(KelEncoder *encoder) {
    std::atomic_ref<KelInt32>(encoder->referenceCount).fetch_add(1, std::memory_order_relaxed);
}

void KelEncoderRemoveReference(KelEncoder *encoder) {
    // Release our writes to whoever destroys; acquire theirs when it is us.
    const KelInt32 left =
        std::atomic_ref<KelInt32>(encoder->referenceCount).fetch_sub(1, std::memory_order_acq_rel) - 1;
    KEL_ASSERT(left >= 0);
    if (left == 0) {
        encoder->plugIn->destroy(encoder);
    }
}

KelEncoder *KelEncoderCreate(const KelEncoderPlugIn *plugIn, const KelSource *source, const KelMedia *media,
                             KelClientSender *sender, void *userData, KelAllocator *allocator) {
    return plugIn->create(source, media, sender, userData, allocator);
}

KelBool KelEncoderEncode(KelEncoder *encoder, KelMediaFrame *frame) { return encoder->plugIn->encode(encoder, frame); }

KelBool KelEncoderGetPreferredMediaFormats(KelEncoder *encoder, KelVector_KelMediaFormat *formats) {
    return encoder->plugIn->preferredMediaFormat(encoder, formats);
}

KelBool KelEncoderGetMediaFormats(KelEncoder *encoder, KelVector_KelMediaFormat *formats) {
    return encoder->plugIn->mediaFormat(encoder, formats);
}

void KelEncoderSetTargetResolution(KelEncoder *encoder, const KelEncoderResolution *resolution) {
    encoder->plugIn->setTargetResolution(encoder, resolution);
}

void KelEncoderSetTargetFrameRate(KelEncoder *encoder, KelUint32 frameRate) {
    encoder->plugIn->setTargetFrameRate(encoder, frameRate);
}

void KelEncoderSetTargetBitRate(KelEncoder *encoder, KelUint32 bitRate) {
    encoder->plugIn->setTargetBitRate(encoder, bitRate);
}

KelUint32 KelEncoderGetInputFrameRate(KelEncoder *encoder) { return encoder->plugIn->getInputFrameRate(encoder); }

KelUint32 KelEncoderGetNominalBitRate(KelEncoder *encoder) { return encoder->plugIn->getNominalBitRate(encoder); }

KelUint32 KelEncoderGetPreferredBitRate(KelEncoder *encoder) { return encoder->plugIn->getPreferredBitRate(encoder); }

void KelEncoderGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum) {
    encoder->plugIn->getBitRateRange(encoder, minimum, maximum);
}

KelUint32 KelEncoderGetCacheSize(KelEncoder *encoder) { return encoder->plugIn->getCacheSize(encoder); }

KelBool KelEncoderProcessNack(KelEncoder *encoder, KelUint16 sequenceNumber) {
    return encoder->plugIn->processNack(encoder, sequenceNumber);
}

void KelEncoderSendIntra(KelEncoder *encoder) { encoder->plugIn->processFir(encoder); }

void KelEncoderProcessReceiverReport(KelEncoder *encoder, KelUint32 ssrc, const KelRtcpReportBlock *report) {
    encoder->plugIn->processReceiverReport(encoder, ssrc, report);
}

void KelEncoderReset(KelEncoder *encoder) { encoder->plugIn->reset(encoder); }

void KelEncoderStop(KelEncoder *encoder) {
    if (encoder->plugIn->stop != nullptr) {
        encoder->plugIn->stop(encoder);
    }
}

void KelEncoderProcessLeakyBucketThresholdNotification(KelEncoder *encoder, KelUint8 fullness) {
    encoder->plugIn->processLeakyBucketThresholdNotification(encoder, fullness);
}

KelUint32 KelEncoderGetVersion(KelEncoder *encoder) { return encoder->plugIn->getVersion(encoder); }

void KelEncoderSetDecoderVersion(KelEncoder *encoder, KelUint32 version) {
    encoder->plugIn->setVersion(encoder, version);
}

void KelEncoderPause(KelEncoder *encoder) { encoder->plugIn->pause(encoder); }

void KelEncoderResume(KelEncoder *encoder) { encoder->plugIn->resume(encoder); }

void KelEncoderSetPaceParams(KelEncoder *encoder, const KelEncoderResolution *minimumResolution,
                             const KelEncoderResolution *maximumResolution, KelUint32 minimumFrameRate,
                             KelUint32 maximumFrameRate, KelUint32 minimumPixelRate, KelUint32 maximumPixelRate,
                             KelUint32 minimumBandwidth, KelUint32 maximumBandwidth) {
    encoder->plugIn->setPaceParams(encoder, minimumResolution, maximumResolution, minimumFrameRate, maximumFrameRate,
                                   minimumPixelRate, maximumPixelRate, minimumBandwidth, maximumBandwidth);
}

KelUint32 KelEncoderGetCurrentEncodedQuality(KelEncoder *encoder) {
    return encoder->plugIn->getCurrentQuality(encoder);
}

KelUint32 KelEncoderPacketReady(KelEncoder *encoder, KelDataBuffer *payload, const KelEncoderPacketMetaData *metaData,
                                void *data, KelBool recomputeFloor) {
    if (encoder->packetReadyDelegate != nullptr) {
        return encoder->packetReadyDelegate(encoder, payload, metaData, data, recomputeFloor);
    }
    if (encoder->sender == nullptr) {
        return 0;
    }
    return KelClientSenderGetCodecOps_(encoder->sender)
        ->sendEncodedFrame(encoder->sender, payload, metaData, data, recomputeFloor);
}

KelUint32 KelEncoderGetBitRate(KelEncoder *encoder, void *argument) {
    if (encoder->getBitRateDelegate != nullptr) {
        return encoder->getBitRateDelegate(encoder, argument);
    }
    if (encoder->sender == nullptr) {
        return 0;
    }
    return KelClientSenderGetCodecOps_(encoder->sender)->getBitRate(encoder->sender);
}

KelBool KelEncoderSetCacheSize(KelEncoder *encoder, KelUint32 packets) {
    if (encoder->sender == nullptr) {
        return false;
    }
    return KelClientSenderGetCodecOps_(encoder->sender)->setCacheSize(encoder->sender, packets);
}
