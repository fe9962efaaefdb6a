/*
 * Decodes Speex packets into PCM through a function table whose create, decode and destroy entries
 * are defined here. A packet passes the sequence check, then the payload lookup, then concealment
 * if packets were skipped, and last a loop that decodes until its bits run out. The steps share
 * nextTimestamp, which stamps each delivered frame and then moves on by one frame. Real and
 * concealed frames are written to the same PCM frame, so one is handed over before the next is
 * decoded.
 */
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexDecoderPlugIn.h"

#include <speex/speex_callbacks.h>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"
#include "Kel/Os/KelLog.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

constexpr KelDecoderPlugIn speexDecoderPlugIn = KelAudioDecoderPlugInMake(KelSpeexDecoderPlugInCreate,
    KelSpeexDecoderPlugInDestroy, KelSpeexDecoderPlugInDecode);

// Jumps of this many packets or more are a restart, not loss.
constexpr KelInt kLossCountLimit = 20;
// At most this many missing frames are concealed.
constexpr KelInt kMaxConcealedFrames = 3;
// speex_decode_int's answers.
constexpr int kEndOfStream = -1;
constexpr int kCorruptStream = -2;

// The cast holds because base is the first member of the object; it has to stay there.
KelSpeexDecoderPlugInObject *Self(KelDecoder *decoder) {
    return reinterpret_cast<KelSpeexDecoderPlugInObject *>(decoder);
}

const char *Name(const KelSpeexDecoderPlugInObject *self) { return KelStringGetCStr(&self->name); }

// Undoes creation from the stage the flags name, latest part first. The name and the object itself
// are released without a flag, so a caller must have constructed the name already. "library"
// stands for the decoder state and the bits together.
void Release(KelSpeexDecoderPlugInObject *self, bool pcm, bool library, bool base) {
    if (pcm) {
        KelPcmFrameDestruct(&self->pcmFrame);
    }
    if (library) {
        speex_decoder_destroy(self->decoderState);
        speex_bits_destroy(&self->bits);
    }
    if (base) {
        KelDecoderDestruct(&self->base);
    }
    KelStringDestruct(&self->name);
    KelAllocatorDeallocate(self->allocator, self, sizeof *self);
}

// The PCM frame's samples, ready to be written: a consumer that kept the
// last frame's samples (it should have copied them) keeps them unchanged.
KelInt16 *Output(KelSpeexDecoderPlugInObject *self) {
    if (!KelPcmFrameMakeExclusive(&self->pcmFrame)) {
        return nullptr;
    }
    return KelPcmFrameGetSamples(&self->pcmFrame);
}

// Wraps the shared PCM frame in a temporary audio frame for the length of the delivery. A failure
// here skips the delivery without telling the caller, which still advances nextTimestamp, so later
// frames keep their right time.
void KelSpeexDecoderPlugInProcessPcmFrame(KelSpeexDecoderPlugInObject *self, KelUint32 timestamp) {
    KelDecoder *decoder = &self->base;
    const KelTime elapsed = KelDecoderGetElapsedTime(decoder, timestamp);
    const KelTime time = KelDecoderGetNtpTimestamp(decoder, timestamp);
    KelAudioFrame audio;
    if (KelAudioFrameConstruct(&audio, &self->pcmFrame, elapsed, time, self->allocator) == nullptr) {
        return;
    }
    if (KelAudioFrameSetCodec(&audio, KelDecoderGetMimeType(decoder), 0)) {
        KelDecoderFrameReady(decoder, KelAudioFrameGetBase(&audio));
    }
    KelAudioFrameDestruct(&audio);
}

// One decoded frame (bits null: concealment) into the PCM frame, stereo
// expanded; the library's answer.
int DecodeOne(KelSpeexDecoderPlugInObject *self, SpeexBits *bits) {
    KelInt16 *out = Output(self);
    // Without a writable buffer nothing is decoded, and answering end of stream is what stops the
    // endless loop in KelSpeexDecoderPlugInDecode_.
    if (out == nullptr) {
        return kEndOfStream;
    }
    const int ret = speex_decode_int(self->decoderState, bits, out);
    // The library decodes one channel into the first half of the buffer, and this call spreads it
    // in place over both: 320 samples become 640 interleaved ones. The balance comes from
    // stereoState, which the in-band handler updates during speex_decode_int.
    if (ret == 0 && self->channels == 2) {
        speex_decode_stereo_int(out, static_cast<int>(self->frameSize), &self->stereoState);
    }
    return ret;
}

void KelSpeexDecoderPlugInConceal_(KelSpeexDecoderPlugInObject *self) {
    // Null bits make the library extrapolate from the frames it decoded before, so this has to run
    // before the new packet is decoded.
    const int ret = DecodeOne(self, nullptr);
    if (ret == kCorruptStream) {
        KEL_LOG_INFO(kelSpeexDecoderPlugInLogCategory, "%s Corrupt Stream", Name(self));
        return;
    }
    if (ret == 0) {
        KelSpeexDecoderPlugInProcessPcmFrame(self, self->nextTimestamp);
        self->nextTimestamp += self->frameSize;
    }
    KelDecoderPacketsConcealed(&self->base, 1);
}

// Conceals the frames between the last delivered one and timestamp, when
// one to three are missing.
void KelSpeexDecoderPlugInRecoverMissingFrames(KelSpeexDecoderPlugInObject *self, KelUint32 timestamp) {
    // Whole frames between the expected and the received timestamp: with 3200 expected, 4160
    // received and 320 per frame, 960 / 320 = 3. The subtraction is unsigned, so it survives
    // timestamp wrap, and a timestamp 320 behind gives 13421771, which the limit below rejects.
    const auto missing = static_cast<KelInt>((timestamp - self->nextTimestamp) / self->frameSize);
    if (missing < 1 || missing > kMaxConcealedFrames) {
        return;
    }
    // Oldest first, counting back from the new packet: for 4160 and three frames the stamps are
    // 3200, 3520 and 3840. nextTimestamp is set each time because the concealment takes its stamp
    // from there.
    for (KelInt k = missing; k >= 1; --k) {
        const KelUint32 at = timestamp - static_cast<KelUint32>(k) * self->frameSize;
        KEL_LOG_INFO(kelSpeexDecoderPlugInLogCategory, "%s Concealing %d samples with timestamp:%u", Name(self),
                     static_cast<KelInt>(self->samplesPerFrame), at);
        self->nextTimestamp = at;
        KelSpeexDecoderPlugInConceal_(self);
    }
}

// Decodes the frames of the packet held in bits. Two 320-sample frames in a packet stamped 4160
// are delivered as 4160 and 4480 and leave nextTimestamp at 4800. Corrupt data ends the loop with
// false.
KelBool KelSpeexDecoderPlugInDecode_(KelSpeexDecoderPlugInObject *self) {
    for (;;) {
        const int ret = DecodeOne(self, &self->bits);
        if (ret == kEndOfStream) {
            return true;
        }
        if (ret == kCorruptStream) {
            KEL_LOG_INFO(kelSpeexDecoderPlugInLogCategory, "%s Corrupt Stream", Name(self));
            return false;
        }
        KelSpeexDecoderPlugInProcessPcmFrame(self, self->nextTimestamp);
        self->nextTimestamp += self->frameSize;
    }
}

// The sequence check: false for a packet behind the expected one; *gap is
// the number of packets skipped.
KelBool KelSpeexDecoderPlugInReceiveFrame(KelSpeexDecoderPlugInObject *self, KelUint16 s, KelUint32 t, KelInt *gap) {
    *gap = 0;
    // The difference is cut to 16 bits and read as signed, so it works across the wrap: expecting
    // 65535 and getting 1 gives 2 skipped packets. A repeat of the last packet gives -1 and is
    // dropped, which leaves the expected number as it was.
    if (self->firstPacketSeen) {
        *gap = static_cast<KelInt16>(static_cast<KelUint16>(s - self->expectedSequence));
        if (*gap < 0) {
            KEL_LOG_WARNING(kelSpeexDecoderPlugInLogCategory, "%s Dropping an out of order packet", Name(self));
            return false;
        }
    } else {
        // The first packet defines the starting point; its gap stays 0, so nothing is reported
        // lost before it.
        self->firstPacketSeen = true;
        self->expectedSequence = s;
        self->nextTimestamp = t;
    }
    // Moves on before the caller looks for the payload, so a packet without one still counts as
    // received.
    self->expectedSequence = static_cast<KelUint16>(s + 1);
    return true;
}

}  // namespace

const KelDecoderPlugIn *KelSpeexDecoderPlugInGetPlugIn(void) { return &speexDecoderPlugIn; }

KelDecoder *KelSpeexDecoderPlugInCreate(const KelSource *, const KelMedia *media, KelClientReceiver *receiver,
                                        void *userData, KelAllocator *allocator) {
    auto *self = static_cast<KelSpeexDecoderPlugInObject *>(
        KelAllocatorAllocate(allocator, sizeof(KelSpeexDecoderPlugInObject)));
    if (self == nullptr) {
        return nullptr;
    }
    self->allocator = allocator;
    // Until the name exists the memory is freed directly, since Release would destruct the name.
    if (KelStringConstructCopy(&self->name, KelClientReceiverGetDescription(receiver)) == nullptr) {
        KelAllocatorDeallocate(allocator, self, sizeof *self);
        return nullptr;
    }
    if (KelDecoderConstructBase(&self->base, &speexDecoderPlugIn, media, receiver) == nullptr) {
        Release(self, false, false, false);
        return nullptr;
    }
    self->receiver = receiver;
    self->userData = userData;
    self->nextTimestamp = 0;
    self->expectedSequence = 0;
    self->firstPacketSeen = false;
    self->sampleRate = KelMediaGetClockRate(media);
    self->channels = KelMediaGetNumberOfChannels(media);
    self->mode = KelSpeexPlugInGetMode(self->sampleRate);
    if (self->mode == nullptr) {
        KEL_LOG_INFO(kelSpeexDecoderPlugInLogCategory, "Unable to find sample Rate from %s", Name(self));
        Release(self, false, false, true);
        return nullptr;
    }
    // Every decode writes a whole frame: a media of no channels has no room for it.
    if (self->channels == 0) {
        KEL_LOG_INFO(kelSpeexDecoderPlugInLogCategory, "Unable to find channel count from %s", Name(self));
        Release(self, false, false, true);
        return nullptr;
    }
    speex_bits_init(&self->bits);
    self->decoderState = speex_decoder_init(self->mode);
    // Release's library flag would destroy the decoder state as well, so the bits are destroyed by
    // hand while there is none.
    if (self->decoderState == nullptr) {
        speex_bits_destroy(&self->bits);
        Release(self, false, false, true);
        return nullptr;
    }
    spx_int32_t frameSize = 0;
    // The size must be positive: the count of missing frames divides by it, and the sample buffer
    // is sized from it.
    if (speex_decoder_ctl(self->decoderState, SPEEX_GET_FRAME_SIZE, &frameSize) != 0 || frameSize <= 0) {
        Release(self, false, true, true);
        return nullptr;
    }
    self->frameSize = static_cast<KelUint>(frameSize);
    self->samplesPerFrame = self->frameSize * self->channels;
    // Stereo travels in-band, so the handler must be registered before the first decode. The
    // library copies the callback's fields, so the struct can be local, but data points into the
    // object and has to last as long as the decoder state.
    if (self->channels == 2) {
        self->stereoState = SpeexStereoState SPEEX_STEREO_STATE_INIT;
        SpeexCallback callback{};
        callback.callback_id = SPEEX_INBAND_STEREO;
        callback.func = speex_std_stereo_request_handler;
        callback.data = &self->stereoState;
        if (speex_decoder_ctl(self->decoderState, SPEEX_SET_HANDLER, &callback) != 0) {
            Release(self, false, true, true);
            return nullptr;
        }
    }
    if (KelPcmFrameConstruct(&self->pcmFrame, 16, self->sampleRate, self->channels, allocator) == nullptr) {
        Release(self, false, true, true);
        return nullptr;
    }
    // Gives the PCM frame room for one decoded frame, 320 * 2 * 2 = 1280 bytes for 320 stereo
    // samples. The result is kept in ok so that the local buffer is destructed on success and
    // failure alike.
    KelDataBuffer samples;
    if (KelDataBufferConstruct(&samples, self->samplesPerFrame * sizeof(KelInt16), allocator) == nullptr) {
        Release(self, true, true, true);
        return nullptr;
    }
    KelDataBufferSetLength(&samples, self->samplesPerFrame * sizeof(KelInt16));
    const KelBool ok = KelPcmFrameSetSamplesFromDataBuffer(&self->pcmFrame, self->samplesPerFrame, &samples);
    KelDataBufferDestruct(&samples);
    if (!ok) {
        Release(self, true, true, true);
        return nullptr;
    }
    return &self->base;
}

void KelSpeexDecoderPlugInDestroy(KelDecoder *decoder) { Release(Self(decoder), true, true, true); }

KelBool KelSpeexDecoderPlugInDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *payload) {
    KelSpeexDecoderPlugInObject *self = Self(decoder);
    const KelUint16 s = KelRtpHeaderGetSequenceNumber(header);
    const KelUint32 t = KelRtpHeaderGetTimestamp(header);
    KelInt gap = 0;
    // Comes first so that a late packet changes neither the bits nor the timestamps.
    if (!KelSpeexDecoderPlugInReceiveFrame(self, s, t, &gap)) {
        return false;
    }
    KelMediaDescription *packet = KelMediaPayloadFindMediaDescriptionByFormat(payload, kelMediaFormatKeyPacket);
    if (packet == nullptr) {
        return false;
    }
    // Loss is counted in packets, concealment in frames by timestamp: one lost packet that held
    // two frames reports 1 and conceals 2. A timestamp jump without a sequence gap conceals
    // nothing.
    if (gap != 0) {
        if (gap < kLossCountLimit) {
            KEL_LOG_DEBUG(kelSpeexDecoderPlugInLogCategory, "%s Missing %u packets", Name(self),
                          static_cast<KelUint>(gap));
            KelDecoderPacketsLost(decoder, static_cast<KelUint32>(gap));
        }
        KelSpeexDecoderPlugInRecoverMissingFrames(self, t);
    }
    // Realigns to the packet's own timestamp, also when the gap was too long to conceal. The read
    // below replaces any bits left from the previous packet.
    self->nextTimestamp = t;
    speex_bits_read_from(&self->bits, reinterpret_cast<const char *>(KelMediaDescriptionGetDataPtr(packet)),
                         static_cast<int>(KelMediaDescriptionGetDataLen(packet)));
    return KelSpeexDecoderPlugInDecode_(self);
}
