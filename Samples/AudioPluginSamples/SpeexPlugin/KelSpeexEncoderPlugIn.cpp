/*
 * Encodes PCM audio frames with libspeex and sends the Speex frames of one media frame as one
 * packet. Encode checks the input, packs each Speex frame into a shared bit stream, writes that
 * into the output buffer and signals it ready, unless no frame asked to be sent. Along the way it
 * records the packet length, the library's rate and whether there was speech; the nominal bit rate
 * is computed from these on the way out, and the rate getters return that stored value.
 */
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexEncoderPlugIn.h"

#include <speex/speex_stereo.h>

#include <cstring>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Client/PlugIn/KelAudioPlugInDefaults.h"
#include "Kel/Os/KelLog.h"
#include "Samples/AudioPluginSamples/SpeexPlugin/KelSpeexPlugIn.h"

namespace {

// Starts from the audio defaults and replaces the four bit rate entries; preferred and nominal
// share one function. Being constexpr, the table is ready before any code runs.
constexpr KelEncoderPlugIn MakeTable() {
    KelEncoderPlugIn t = KelAudioEncoderPlugInMake(KelSpeexEncoderPlugInCreate,
                                                   KelSpeexEncoderPlugInDestroy, KelSpeexEncoderPlugInEncode);
    t.setTargetBitRate = KelSpeexEncoderPlugInSetTargetBitRate;
    t.getNominalBitRate = KelSpeexEncoderPlugInGetNominalBitRate;
    t.getPreferredBitRate = KelSpeexEncoderPlugInGetNominalBitRate;
    t.getBitRateRange = KelSpeexEncoderPlugInGetBitRateRange;
    return t;
}
constexpr KelEncoderPlugIn speexEncoderPlugIn = MakeTable();

// Bits of IP, UDP and RTP headers per packet, as the bit rate counts them.
constexpr KelUint kPacketOverheadBits = 488;
constexpr KelUint kOverheadBeforeFirstPacket = 15000;

// The library's rate after the last packet plus the packets' overhead; 0
// when no frame of that packet asked to be sent.
KelUint32 NominalBitRate(const KelSpeexEncoderPlugInObject *self) {
    if (!self->speechInPacket) {
        return 0;
    }
    // Packets per second times header bits: 16000 / 320 = 50 packets, 50 * 488 = 24400, and a
    // library rate of 16800 makes 41200. Before the first packet the length is 0, and the fixed
    // overhead stands in for a division by zero.
    const KelUint overhead = self->lastSamplesPerChannel == 0
                                 ? kOverheadBeforeFirstPacket
                                 : self->sampleRate / self->lastSamplesPerChannel * kPacketOverheadBits;
    return overhead + static_cast<KelUint32>(self->speexBitRate);
}

// Relies on base lying at the start of the object.
KelSpeexEncoderPlugInObject *Self(KelEncoder *encoder) {
    return reinterpret_cast<KelSpeexEncoderPlugInObject *>(encoder);
}

// Two channels of one Speex frame, 2 * 320 * 2 = 1280 bytes for 320 samples. Allocation, copy and
// release all use this size, so frameSize must be set before the scratch is allocated and not
// change afterwards.
KelSizeT ScratchBytes(const KelSpeexEncoderPlugInObject *self) { return 2 * self->frameSize * sizeof(KelInt16); }

// Undoes creation from the state that was reached; the library state and
// bits exist once encoderState is set.
void Release(KelSpeexEncoderPlugInObject *self) {
    // The null pointers serve as the record of progress, so creation clears both before anything
    // can fail. The output buffer and the base are destructed unconditionally and must exist by
    // then.
    if (self->stereoScratch != nullptr) {
        KelAllocatorDeallocate(self->allocator, self->stereoScratch, ScratchBytes(self));
    }
    if (self->encoderState != nullptr) {
        speex_encoder_destroy(self->encoderState);
        speex_bits_destroy(&self->bits);
    }
    KelDataBufferDestruct(&self->outputBuffer);
    KelEncoderDestruct(&self->base);
    KelAllocatorDeallocate(self->allocator, self, sizeof *self);
}

// The checks of one PCM frame; false with an ERROR line when it does not fit.
KelBool KelSpeexEncoderPlugInProcessFrame(KelSpeexEncoderPlugInObject *self, const KelPcmFrame *pcm, KelUint perChannel) {
    if (KelPcmFrameGetSampleFrequency(pcm) != self->sampleRate) {
        KEL_LOG_ERROR(kelSpeexEncoderPlugInLogCategory, "Pcm Sample Rate of %u was sent to %u encoder",
                      KelPcmFrameGetSampleFrequency(pcm), self->sampleRate);
        return false;
    }
    // Guarantees at least one Speex frame per packet. It also catches a PCM frame of no channels,
    // whose perChannel is passed as 0.
    if (perChannel < self->frameSize) {
        KEL_LOG_ERROR(kelSpeexEncoderPlugInLogCategory, "Pcm Frame size  %d is smaller then %d that is allowed by Speex",
                      static_cast<KelInt>(perChannel), static_cast<KelInt>(self->frameSize));
        return false;
    }
    if (KelPcmFrameGetNumberOfChannels(pcm) != self->channels) {
        KEL_LOG_ERROR(kelSpeexEncoderPlugInLogCategory,
                      "Number of Audio Channels %d does not match %d that is configured by Speex",
                      static_cast<KelInt>(KelPcmFrameGetNumberOfChannels(pcm)), static_cast<KelInt>(self->channels));
        return false;
    }
    return true;
}

}  // namespace

const KelEncoderPlugIn *KelSpeexEncoderPlugInGetPlugIn(void) { return &speexEncoderPlugIn; }

KelEncoder *KelSpeexEncoderPlugInCreate(const KelSource *, const KelMedia *media, KelClientSender *sender,
                                        void *userData, KelAllocator *allocator) {
    // Looked up before anything is allocated, so an unsupported clock rate needs no cleanup.
    const SpeexMode *mode = KelSpeexPlugInGetMode(KelMediaGetClockRate(media));
    if (mode == nullptr) {
        return nullptr;
    }
    auto *self = static_cast<KelSpeexEncoderPlugInObject *>(
        KelEncoderAllocateBase(sizeof(KelSpeexEncoderPlugInObject), &speexEncoderPlugIn, media, sender, allocator));
    if (self == nullptr) {
        return nullptr;
    }
    self->allocator = allocator;
    self->sender = sender;
    self->userData = userData;
    // Starts as true so that the rate is not 0 before the first packet: with no length and no
    // library rate yet, NominalBitRate gives 15000.
    self->speechInPacket = true;
    self->speexBitRate = 0;
    self->targetBitRate = 0;
    self->lastSamplesPerChannel = 0;
    self->encoderState = nullptr;
    self->stereoScratch = nullptr;
    self->frameSize = 0;
    self->mode = mode;
    self->sampleRate = KelMediaGetClockRate(media);
    self->channels = KelMediaGetNumberOfChannels(media);
    self->quality = KelSpeexPlugInGetQuality(mode);
    self->nominalBitRate = NominalBitRate(self);
    // Release destructs the output buffer, so when that one fails the base and the memory are
    // undone by hand.
    if (KelDataBufferConstruct(&self->outputBuffer, kelSpeexEncoderMaxPacketBytes, allocator) == nullptr) {
        KelEncoderDestruct(&self->base);
        KelAllocatorDeallocate(allocator, self, sizeof *self);
        return nullptr;
    }
    speex_bits_init(&self->bits);
    self->encoderState = speex_encoder_init(mode);
    // Release skips the bits while encoderState is null, hence the separate destroy.
    if (self->encoderState == nullptr) {
        speex_bits_destroy(&self->bits);
        Release(self);
        return nullptr;
    }
    spx_int32_t value = self->quality;
    spx_int32_t frameSize = 0;
    spx_int32_t tuning = 0;
    // A positive frame size is required because encoding divides by it. The tuning read here is
    // overwritten below; the call just has to succeed.
    if (speex_encoder_ctl(self->encoderState, SPEEX_SET_QUALITY, &value) != 0 ||
        speex_encoder_ctl(self->encoderState, SPEEX_GET_FRAME_SIZE, &frameSize) != 0 || frameSize <= 0 ||
        speex_encoder_ctl(self->encoderState, SPEEX_GET_PLC_TUNING, &tuning) != 0) {
        Release(self);
        return nullptr;
    }
    tuning = kelSpeexEncoderPlcTuning;
    if (speex_encoder_ctl(self->encoderState, SPEEX_SET_PLC_TUNING, &tuning) != 0) {
        Release(self);
        return nullptr;
    }
    self->frameSize = static_cast<KelUint>(frameSize);
    // Has to follow the assignment of frameSize, from which ScratchBytes is computed.
    if (self->channels == 2) {
        self->stereoScratch = static_cast<KelInt16 *>(KelAllocatorAllocate(allocator, ScratchBytes(self)));
        if (self->stereoScratch == nullptr) {
            Release(self);
            return nullptr;
        }
    }
    return &self->base;
}

void KelSpeexEncoderPlugInDestroy(KelEncoder *encoder) { Release(Self(encoder)); }

KelBool KelSpeexEncoderPlugInEncode(KelEncoder *encoder, KelMediaFrame *frame) {
    KelSpeexEncoderPlugInObject *self = Self(encoder);
    // The casts below are valid for PCM audio frames alone, so source type and format are checked
    // first.
    if (KelMediaFrameGetSourceType(frame) != kelAudioFrameSourceType ||
        !KelMediaFormatEqual(KelMediaFrameGetFrameFormat(frame), &kelMediaFormat_PcmFrame)) {
        return false;
    }
    KelAudioFrame *audio = KelAudioFrameCastFromMediaFrame(frame);
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(audio));
    const KelUint channels = KelPcmFrameGetNumberOfChannels(pcm);
    const KelUint perChannel = channels ? KelPcmFrameGetNumberOfSamples(pcm) / channels : 0;
    if (!KelSpeexEncoderPlugInProcessFrame(self, pcm, perChannel)) {
        return false;
    }
    // Set after the checks, so a rejected frame leaves the nominal rate untouched.
    self->lastSamplesPerChannel = perChannel;
    // The destructor updates the nominal rate on each return from here on, early ones included,
    // and reads the fields as they are at that moment. On the successful path that is after the
    // packet-ready call has returned.
    struct Publish {
        KelSpeexEncoderPlugInObject *self;
        ~Publish() { self->nominalBitRate = NominalBitRate(self); }
    } publish{self};
    // A consumer may still hold the previous packet's buffer, and writing into it would change
    // that packet. Failing here keeps the speech flag and rate of the last packet.
    if (!KelDataBufferMakeExclusive(&self->outputBuffer)) {
        return false;
    }
    speex_bits_reset(&self->bits);
    // Cleared per packet and set again by any frame that asks to be sent, so one active frame
    // sends the whole packet. With 960 samples per channel and 320 per Speex frame there are three
    // chances.
    self->speechInPacket = false;
    KelInt16 *samples = KelPcmFrameGetSamples(pcm);
    const KelUint frames = perChannel / self->frameSize;
    for (KelUint i = 0; i < frames; ++i) {
        KelInt16 *in = samples;
        if (self->channels == 2) {
            // The stereo call writes the balance into the bits and mixes its input down to mono in
            // place. Working on a copy keeps the caller's samples intact, and calling it first
            // puts the balance ahead of the frame it belongs to.
            std::memcpy(self->stereoScratch, samples, ScratchBytes(self));
            in = self->stereoScratch;
            speex_encode_stereo_int(in, static_cast<int>(self->frameSize), &self->bits);
        }
        // The library returns 0 for a frame that need not be transmitted.
        if (speex_encode_int(self->encoderState, in, &self->bits) != 0) {
            self->speechInPacket = true;
        }
        // Samples are interleaved, so a stereo step is 320 * 2 = 640.
        samples += self->frameSize * self->channels;
    }
    // The library's bit packer grows as needed; a packet beyond the buffer
    // would be sent cut, which no decoder can read.
    const int bytes = speex_bits_nbytes(&self->bits);
    if (bytes > static_cast<int>(kelSpeexEncoderMaxPacketBytes)) {
        KEL_LOG_ERROR(kelSpeexEncoderPlugInLogCategory, "Speex packet of %d bytes exceeds %u bytes, not sent", bytes,
                      static_cast<KelUint>(kelSpeexEncoderMaxPacketBytes));
        return false;
    }
    const int written = speex_bits_write(&self->bits, reinterpret_cast<char *>(KelDataBufferGetData(&self->outputBuffer)),
                                         static_cast<int>(kelSpeexEncoderMaxPacketBytes));
    KelDataBufferSetLength(&self->outputBuffer, static_cast<KelSizeT>(written));
    spx_int32_t bitRate = 0;
    // Asked before the speech check, so the library's rate is recorded for packets that are not
    // sent too.
    speex_encoder_ctl(self->encoderState, SPEEX_GET_BITRATE, &bitRate);
    self->speexBitRate = bitRate;
    // The frames have been through the encoder by now, so its state has advanced even though
    // nothing goes out. The nominal rate becomes 0 on return.
    if (!self->speechInPacket) {
        KEL_LOG_DEBUG(kelSpeexEncoderPlugInLogCategory, "No speech detected and DTX is enabled, dropping frame.");
        return false;
    }
    KelEncoderPacketMetaData metaData;
    KelEncoderPacketMetaDataConstructAudio(&metaData, perChannel, true, KelAudioFrameGetTimeStamp(audio));
    // The object keeps using this same buffer, which is why the next call starts by making it
    // exclusive.
    KelEncoderPacketReady(encoder, &self->outputBuffer, &metaData, self->userData, false);
    return true;
}

void KelSpeexEncoderPlugInSetTargetBitRate(KelEncoder *encoder, KelUint32 bitRate) {
    Self(encoder)->targetBitRate = static_cast<KelInt>(bitRate);
}

KelUint32 KelSpeexEncoderPlugInGetNominalBitRate(KelEncoder *encoder) { return Self(encoder)->nominalBitRate.load(); }

// Both ends are the current nominal rate, so the range is a single value that changes from packet
// to packet and is 0 after one without speech.
void KelSpeexEncoderPlugInGetBitRateRange(KelEncoder *encoder, KelUint32 *minimum, KelUint32 *maximum) {
    *minimum = *maximum = KelSpeexEncoderPlugInGetNominalBitRate(encoder);
}
