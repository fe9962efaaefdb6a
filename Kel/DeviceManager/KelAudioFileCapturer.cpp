/*
 * Reads a WAV file packet by packet on its own thread and hands each packet to a callback at a
 * steady pace. KelAudioFileCapturerStart checks the header through KelWavHeaderRead, derives the
 * packet size from it and starts ReadingLoop, which reads, delivers and then sleeps until the next
 * deadline. The running flag and the state, both kept under the mutex, tie the two threads
 * together: a stop clears the flag and wakes the sleeper, while a file that ends by itself moves
 * the state to stopped from the reading thread. In that second case the thread object stays
 * behind, and the next start or the destructor frees it.
 */
#include "Kel/DeviceManager/KelAudioFileCapturer.h"

#include <cstring>

#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Audio/KelVolumeAdjust.h"
#include "Kel/DeviceManager/KelAudioDeviceInfo.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelLogInline.h"
#include "Kel/Utils/KelByteReader.h"

namespace {

// -1 means not registered; Initialize registers only then, so calling it twice is harmless.
KelInt logCategory = -1;

// Moves past the four bytes only when they match, so a failed test leaves the reader where it was.
// The tag needs four characters, which is why the format tag carries a trailing space.
bool Tag(KelByteReader *r, const char *tag) {
    if (!KelByteReaderHas(r, 4) || memcmp(KelByteReaderCurrent(r), tag, 4) != 0) {
        return false;
    }
    return KelByteReaderSkip(r, 4);
}

// Under the mutex: closes the file once.
void CloseFile(KelAudioFileCapturer *f) {
    // Both the reading thread and Stop can get here; the null left behind turns the second call
    // into a no-op.
    if (f->file != nullptr) {
        fclose(f->file);
        f->file = nullptr;
    }
}

// The reading thread's view of a stop. It takes the mutex on each call, so nobody may hold that
// mutex while waiting for the thread to leave its loop.
bool IsRunning(KelAudioFileCapturer *f) {
    KelMutexLocker lock(&f->mutex);
    return f->running;
}

// Sleeps until the deadline unless a stop comes first; a wake left over from
// an earlier stop does not cut the pacing short.
void PaceUntil(KelAudioFileCapturer *f, KelTime deadline) {
    // Stop clears running before it wakes the sleeper, so a sleep cut short by a stop is followed
    // by a test that sees it. A wake with running still set goes back to sleep towards the same
    // deadline.
    while (IsRunning(f) && KelInterruptableSleeperSleepUntil(&f->sleeper, deadline)) {
    }
}

// Scales the samples in place, wraps them in a frame and calls the frame callback. The buffer
// still belongs to ReadingLoop, which frees it afterwards. If a frame cannot be built, this packet
// is dropped and the loop carries on with the next.
void DeliverPacket(KelAudioFileCapturer *f, KelInt16 *samples) {
    KelPcmFrame pcm;
    if (KelPcmFrameConstruct(&pcm, f->bitsPerSample, f->samplingRate, f->numberOfChannels, f->allocator) == nullptr) {
        KEL_LOG_ERROR(logCategory, "Audio Frame Create Failed!");
        return;
    }
    KEL_LOG_INFO(logCategory, "PCMFrame %d %d %d", static_cast<int>(f->bitsPerSample),
                 static_cast<int>(f->samplingRate), static_cast<int>(f->numberOfChannels));
    // 100 percent leaves the samples as they are, so the scaling is skipped.
    if (f->volume != 100) {
        KelVolumeAdjustAmplitude_SSE2_(samples, samples, f->samplesPerPacket, f->volume);
    }
    KelAudioFrame frame;
    if (!KelPcmFrameSetSamples(&pcm, f->samplesPerPacket, samples) ||
        KelAudioFrameConstruct(&frame, &pcm, f->startTime.load(), KelTimeGetCurrentWallTime(), f->allocator) == nullptr) {
        KEL_LOG_ERROR(logCategory, "Audio Frame Create Failed!");
        KelPcmFrameDestruct(&pcm);
        return;
    }
    // Measured after the scaling, so the energy describes what the callback receives and not what
    // the file holds.
    KelAudioFrameSetEnergy(&frame, KelVolumeAdjustGetVolume(samples, f->samplesPerPacket, f->numberOfChannels, true));
    KelPcmFrameDestruct(&pcm);
    // The frame is a local that is destroyed right after the call, so the callback must not keep
    // the pointer.
    f->frameCallback(f, &frame, f->userData);
    KEL_LOG_DEBUG(logCategory, "File capturer (non disk read) callback called");
    KelAudioFrameDestruct(&frame);
}

KelInt32 ReadingLoop(KelThread *, void *userData) {
    auto *f = static_cast<KelAudioFileCapturer *>(userData);
    const KelTime start = KelTimeGetCurrentMonotonicTime();
    f->startTime.store(start);
    // Deadlines are counted from this base and not from the end of the last turn, so a slow
    // callback does not shift later ones. With a delay of 500 ms and an interval of 20 ms, packets
    // fall due at 500, 520 and 540 ms after the start.
    KelTime base = start;
    if (f->startDelay != 0) {
        base += KelTimeMsecs(f->startDelay);
        PaceUntil(f, base);
    }
    KelTime elapsed = 0;
    while (IsRunning(f)) {
        // When the allocation fails nothing is read, so the file position stays put and the same
        // packet is tried again one interval later.
        auto *buffer = static_cast<KelInt16 *>(KelAllocatorAllocate(f->allocator, f->bytesPerPacket));
        if (buffer == nullptr) {
            KEL_LOG_ERROR(logCategory, "Audio Frame Create Failed!");
        } else if (fread(buffer, 1, f->bytesPerPacket, f->file) == f->bytesPerPacket) {
            DeliverPacket(f, buffer);
        } else if (f->loop) {
            // Rewinds to the first sample. The incomplete tail is not delivered and this turn
            // yields no packet: with 640-byte packets and 1000 bytes of samples, one packet goes
            // out, the remaining 360 bytes are dropped, and the next turn starts over.
            fseek(f->file, static_cast<long>(kelWavHeaderSize), SEEK_SET);
        } else {
            KelAllocatorDeallocate(f->allocator, buffer, f->bytesPerPacket);
            bool ended = false;
            {
                KelMutexLocker lock(&f->mutex);
                // If Stop cleared running first, it also closes the file and sets the final state,
                // so the thread leaves both alone and the end callback is not called. That
                // callback therefore reports only a file that ran out.
                if (f->running) {
                    f->running = false;
                    f->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
                    CloseFile(f);
                    ended = true;
                }
            }
            // Called after the mutex is released and the state is already stopped.
            if (ended && f->endCallback != nullptr) {
                f->endCallback(f, f->userData);
            }
            return 0;
        }
        if (buffer != nullptr) {
            KelAllocatorDeallocate(f->allocator, buffer, f->bytesPerPacket);
        }
        elapsed += KelTimeMsecs(f->packetInterval);
        PaceUntil(f, base + elapsed);
    }
    return 0;
}

// Clears the pointer, so Stop, Start and the destructor can each call it whether or not a thread
// is left.
void FreeThread(KelAudioFileCapturer *f) {
    if (f->thread != nullptr) {
        KelThreadDestruct(f->thread);
        KelAllocatorDeallocate(f->allocator, f->thread, sizeof(KelThread));
        f->thread = nullptr;
    }
}

// Indexed by KelWavHeaderResult, so the order must follow the enum. The null entries are success
// and the two failures for which Start logs its own message with numbers.
const char *const headerErrors[] = {
    nullptr,
    nullptr,
    "Unable to find RIFF header",
    nullptr,
    "Unable to find WAVE header",
    "Unable to find fmt header",
    "Wrong Wave Type, Not PCM",
    "Unable to find DATA header",
    "Only 16-bit PCM with a sample rate and channels is supported",
};

}  // namespace

// The length test up front covers the whole fixed layout, so the results of the single reads need
// no check. On failure, out is filled only as far as the reading got.
KelWavHeaderResult KelWavHeaderRead(const void *bytes, KelSizeT size, KelUint64 fileLength, KelWavHeader *out) {
    KelByteReader r = KelByteReaderMake(bytes, size);
    if (!KelByteReaderHas(&r, kelWavHeaderSize)) {
        return KEL_WAV_HEADER_SHORT;
    }
    if (!Tag(&r, "RIFF")) {
        return KEL_WAV_HEADER_NO_RIFF;
    }
    // Stored before the comparison because Start logs it when the sizes differ. A file of 32044
    // bytes must say 32036 here; the sum is formed in 64 bits so that a size near the 32-bit limit
    // cannot wrap.
    KelByteReaderReadU32Le(&r, &out->riffSize);
    if (fileLength != KelUint64{out->riffSize} + 8) {
        return KEL_WAV_HEADER_SIZE_MISMATCH;
    }
    if (!Tag(&r, "WAVE")) {
        return KEL_WAV_HEADER_NO_WAVE;
    }
    if (!Tag(&r, "fmt ")) {
        return KEL_WAV_HEADER_NO_FMT;
    }
    KelByteReaderReadU32Le(&r, &out->formatChunkSize);
    KelByteReaderReadU16Le(&r, &out->audioFormat);
    if (out->audioFormat != 1) {
        return KEL_WAV_HEADER_NOT_PCM;
    }
    KelByteReaderReadU16Le(&r, &out->numberOfChannels);
    KelByteReaderReadU32Le(&r, &out->sampleRate);
    KelByteReaderReadU32Le(&r, &out->byteRate);
    KelByteReaderReadU16Le(&r, &out->blockAlign);
    KelByteReaderReadU16Le(&r, &out->bitsPerSample);
    // The tag has to sit at offset 36, directly after the format fields. A file with another chunk
    // in between is refused.
    if (!Tag(&r, "data")) {
        return KEL_WAV_HEADER_NO_DATA;
    }
    KelByteReaderReadU32Le(&r, &out->dataSize);
    // The packets are scaled and measured as 16-bit samples.
    if (out->bitsPerSample != 16 || out->sampleRate == 0 || out->numberOfChannels == 0) {
        return KEL_WAV_HEADER_UNSUPPORTED;
    }
    return KEL_WAV_HEADER_OK;
}

KelBool KelAudioFileCapturerInitialize(void) {
    if (logCategory == -1) {
        logCategory = KelLogRegisterCategory("KelLogAudioFileCapturer", "Reads audio frames from file.");
    }
    return logCategory != -1;
}

void KelAudioFileCapturerUninitialize(void) { logCategory = -1; }

// The plain fields are set first; then the name, mutex and sleeper are built in turn, and a
// failure takes down those already built.
KelAudioFileCapturer *KelAudioFileCapturerConstruct(KelAudioFileCapturer *f, KelAllocator *allocator) {
    f->frameCallback = nullptr;
    f->endCallback = nullptr;
    f->userData = nullptr;
    f->allocator = allocator;
    f->file = nullptr;
    f->running = false;
    f->thread = nullptr;
    f->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
    f->packetInterval = 0;
    f->loop = false;
    f->samplingRate = f->numberOfChannels = f->bitsPerSample = 0;
    f->samplesPerPacket = f->bytesPerPacket = 0;
    f->startTime.store(0);
    f->volume = 100;
    f->startDelay = 0;
    if (KelStringConstructDefault(&f->fileName, allocator) == nullptr) {
        return nullptr;
    }
    if (KelMutexConstruct(&f->mutex) == nullptr) {
        KelStringDestruct(&f->fileName);
        return nullptr;
    }
    if (KelInterruptableSleeperConstruct(&f->sleeper) == nullptr) {
        KelMutexDestruct(&f->mutex);
        KelStringDestruct(&f->fileName);
        return nullptr;
    }
    return f;
}

void KelAudioFileCapturerDestruct(KelAudioFileCapturer *f) {
    // Comes first because it uses the mutex and the sleeper destroyed below. For a file that ended
    // by itself it returns at once, hence the separate FreeThread.
    KelAudioFileCapturerStop(f);
    FreeThread(f);  // left by a file that ended by itself
    KelInterruptableSleeperDestruct(&f->sleeper);
    KelStringDestruct(&f->fileName);
    KelMutexDestruct(&f->mutex);
}

KelBool KelAudioFileCapturerStart(KelAudioFileCapturer *f, const char *fileName,
                                  KelAudioFileCapturerFrameCallback frameCallback,
                                  KelAudioFileCapturerEndCallback endCallback, KelInt64 packetInterval, KelBool loop,
                                  KelUint startDelay, void *userData) {
    for (;;) {
        KelInt32 state;
        {
            KelMutexLocker lock(&f->mutex);
            state = f->state;
        }
        // An already started capturer reports success and ignores the new file, callbacks and
        // interval.
        if (state == KEL_AUDIO_DEVICE_STATE_STARTED) {
            return true;
        }
        if (state == KEL_AUDIO_DEVICE_STATE_STOPPED) {
            break;
        }
        KEL_LOG_DEBUG(logCategory, "Closing state, polling for close state.");
        KelThreadSleep(KelTimeMsecs(100));
    }
    // The reading thread of a file that ended by itself is gone by now.
    FreeThread(f);
    f->startTime.store(0);
    // Held until the function returns, so the new thread waits at its first IsRunning until every
    // field is set.
    KelMutexLocker lock(&f->mutex);
    f->running = true;
    f->frameCallback = frameCallback;
    f->endCallback = endCallback;
    f->userData = userData;
    f->packetInterval = packetInterval;
    f->loop = loop;
    f->startDelay = startDelay;
    f->state = KEL_AUDIO_DEVICE_STATE_STARTED;
    bool ok = KelStringAssignCStr(&f->fileName, fileName) != nullptr;
    f->file = ok ? fopen(fileName, "rb") : nullptr;
    if (f->file == nullptr) {
        KEL_LOG_ERROR(logCategory, "Unable to open  file %s", fileName);
        ok = false;
    }
    KelUint8 header[kelWavHeaderSize];
    KelWavHeader wav;
    if (ok) {
        const KelSizeT read = fread(header, 1, sizeof header, f->file);
        long length = -1;
        if (fseek(f->file, 0, SEEK_END) == 0) {
            length = ftell(f->file);
        }
        // Puts the position back on the first sample after the seek to the end. A length that
        // could not be found is passed as 0, which never equals the RIFF size plus 8.
        fseek(f->file, static_cast<long>(kelWavHeaderSize), SEEK_SET);
        const KelWavHeaderResult result = KelWavHeaderRead(header, read, length < 0 ? 0 : KelUint64(length), &wav);
        ok = result == KEL_WAV_HEADER_OK;
        if (result == KEL_WAV_HEADER_SHORT) {
            KEL_LOG_ERROR(logCategory, "Unable to read  file due to size mismatch file size: %d bytes read: %d",
                          static_cast<int>(kelWavHeaderSize), static_cast<int>(read));
        } else if (result == KEL_WAV_HEADER_SIZE_MISMATCH) {
            KEL_LOG_ERROR(logCategory, "File size %d does not match header %d", static_cast<int>(length - 8),
                          static_cast<int>(wav.riffSize));
        } else if (!ok) {
            KEL_LOG_ERROR(logCategory, "%s", headerErrors[result]);
        }
    }
    if (ok) {
        KEL_LOG_INFO(logCategory, "wave fileSize %dk", static_cast<int>(wav.riffSize / 1024));
        KEL_LOG_INFO(logCategory, "waveHeaderSize %d", static_cast<int>(wav.formatChunkSize));
        KEL_LOG_DEBUG(logCategory, "Number Of Channels = %d", static_cast<int>(wav.numberOfChannels));
        KEL_LOG_DEBUG(logCategory, "Sample Rate = %d", static_cast<int>(wav.sampleRate));
        KEL_LOG_DEBUG(logCategory, "Byte Rate = %d", static_cast<int>(wav.byteRate));
        KEL_LOG_DEBUG(logCategory, "Block Align = %d", static_cast<int>(wav.blockAlign));
        KEL_LOG_DEBUG(logCategory, "Bits Per Sample = %d", static_cast<int>(wav.bitsPerSample));
        KEL_LOG_DEBUG(logCategory, "Data Size = %d", static_cast<int>(wav.dataSize));
        f->samplingRate = wav.sampleRate;
        f->numberOfChannels = wav.numberOfChannels;
        f->bitsPerSample = wav.bitsPerSample;
        // Packets are counted in 32 bits: a product beyond that is refused.
        const KelUint64 samples = packetInterval > 0 ? KelUint64{wav.sampleRate} * wav.numberOfChannels *
                                                           static_cast<KelUint64>(packetInterval) / 1000
                                                     : 0;
        // Samples are counted over all channels: 16000 Hz mono at 20 ms gives 320, and 640 bytes.
        // An interval of zero or less, or one too short for a single sample, gives 0 and is
        // refused.
        ok = samples != 0 && samples * 2 <= 0x7FFFFFFFu;
        if (!ok) {
            KEL_LOG_ERROR(logCategory, "%s", headerErrors[KEL_WAV_HEADER_UNSUPPORTED]);
        } else {
            f->samplesPerPacket = static_cast<KelUint>(samples);
            f->bytesPerPacket = f->samplesPerPacket * f->bitsPerSample / 8;
            KEL_LOG_INFO(logCategory, "%lld %d %d %d", static_cast<long long>(packetInterval),
                         static_cast<int>(f->samplingRate), static_cast<int>(f->numberOfChannels),
                         static_cast<int>(f->bitsPerSample));
            KEL_LOG_INFO(logCategory, "bytesPerFrame %lu", static_cast<unsigned long>(f->bytesPerPacket));
        }
    }
    if (ok) {
        f->thread = static_cast<KelThread *>(KelAllocatorAllocate(f->allocator, sizeof(KelThread)));
        const KelInt32 priority = (KelThreadGetPriorityMin() + KelThreadGetPriorityMax()) / 2;
        if (f->thread == nullptr ||
            KelThreadConstruct(f->thread, "File Capturer", priority, 0, ReadingLoop, f) == nullptr) {
            KEL_LOG_ERROR(logCategory, "THREAD FAILED %p", static_cast<void *>(f->thread));
            // A thread object that was never constructed is only deallocated; one that was
            // constructed but did not start goes through FreeThread.
            if (f->thread != nullptr) {
                KelAllocatorDeallocate(f->allocator, f->thread, sizeof(KelThread));
                f->thread = nullptr;
            }
            ok = false;
        } else if (!KelThreadStart(f->thread)) {
            KEL_LOG_ERROR(logCategory, "THREAD FAILED %p", static_cast<void *>(f->thread));
            FreeThread(f);
            ok = false;
        }
    }
    if (!ok) {
        CloseFile(f);
        f->running = false;
        f->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
    }
    return ok;
}

void KelAudioFileCapturerStop(KelAudioFileCapturer *f) {
    {
        KelMutexLocker lock(&f->mutex);
        if (f->state != KEL_AUDIO_DEVICE_STATE_STARTED) {
            return;
        }
        f->running = false;
        f->state = KEL_AUDIO_DEVICE_STATE_STOPPING;
    }
    // The mutex is released by now, because the reading thread needs it to see that running is
    // false.
    KelInterruptableSleeperWake(&f->sleeper);
    FreeThread(f);
    // The file is closed only after the thread is freed, since ReadingLoop reads from it without
    // the mutex. Setting the state to stopped last lets a Start that is polling go on.
    KelMutexLocker lock(&f->mutex);
    KelStringAssignCStr(&f->fileName, "");
    f->state = KEL_AUDIO_DEVICE_STATE_STOPPED;
    CloseFile(f);
}

// Goes by running and not by the state, so it turns false as soon as a stop begins.
KelBool KelAudioFileCapturerIsStarted(KelAudioFileCapturer *f) { return IsRunning(f); }

// DeliverPacket looks at the value for each packet, so a change applies while the file is playing.
void KelAudioFileCapturerSetVolume(KelAudioFileCapturer *f, KelInt32 percent) { f->volume = percent; }

// The result comes back both ways; out may be null.
KelInt32 KelAudioFileCapturerGetVolume(KelAudioFileCapturer *f, KelInt32 *out) {
    if (out != nullptr) {
        *out = f->volume;
    }
    return f->volume;
}
