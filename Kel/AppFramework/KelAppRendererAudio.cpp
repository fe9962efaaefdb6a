// The renderer's sound: the speaker it plays on, one player (a playback
// stream on that speaker) per remote audio source, the received frames
// played, the speaker's mixed samples processed before output, and the
// video delay that keeps a participant's pictures in step with its audio.
//
// The audio lock (the playback record's) guards the players' counts and the
// stream count and is never held across a speaker or stream call: the
// speaker's thread takes it from the mixed-samples callback while it holds
// the speaker's own lock.
#include <vector>

#include "Kel/AppFramework/KelAppFrameworkLog.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Os/KelLog.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Os/KelTime.h"

namespace {

KelInt AudioCategory() { return KelAppFrameworkGetLogCategory(); }

// That is 3 seconds. It applies only when the caller asks for rate limiting.
constexpr KelInt64 kAudioSyncInterval = 3000000000;  // ns between two synchronisations of a participant
// Together at least 200 ms, since a sleep may last longer than asked.
constexpr KelUint32 kAudioStopWaits = 200;           // 1 ms each

// Gives an empty string for a null device or a missing name, so the log calls can pass the result
// straight to %s.
const char *AudioDeviceName(KelAudioPlaybackDevice *d) {
    const KelString *name = d != nullptr ? KelAudioPlaybackDeviceGetName(d) : nullptr;
    return name != nullptr ? KelStringGetCStr(name) : "";
}

// Adds no reference, so the caller must hold the audio lock until it has taken one or has detached
// the player from the source.
KelAppAudioPlayer *AudioPlayerOf(const KelRemoteSource *source) {
    return static_cast<KelAppAudioPlayer *>(KelRemoteSourceGetUserData(source));
}

// One reference on the source's player, or null.
KelAppAudioPlayer *AudioPlayerTake(KelAppRenderer *r, const KelRemoteSource *source) {
    // The lookup and the increment share one hold of the lock. Otherwise
    // KelAppRendererRemoveAudioPlayer_ could drop the last reference between them and this would
    // return a freed player.
    KelMutexLocker locker(&r->playback.lock);
    KelAppAudioPlayer *player = AudioPlayerOf(source);
    if (player != nullptr) {
        ++player->refs;
    }
    return player;
}

// Drops one reference; the last one takes the stream off its speaker (after
// the audio lock is left) and frees the player.
void AudioPlayerRelease(KelAppRenderer *r, KelAppAudioPlayer *player) {
    {
        KelMutexLocker locker(&r->playback.lock);
        // The count reaches zero under the lock, so exactly one caller goes on to the clean-up
        // below.
        if (--player->refs != 0) {
            return;
        }
    }
    // A player has no stream when it was made without a running speaker, or when the speaker
    // refused one.
    if (player->stream != nullptr) {
        KelAudioPlaybackDevice *device = KelAudioPlaybackStreamGetPlaybackDevice(player->stream);
        if (device != nullptr) {
            KelAudioPlaybackDeviceRemoveStream(device, player->stream);
            // Reported only after the speaker has let the stream go, and outside the audio lock.
            KelAppAudioPlaybackOnStreamRemoved(&r->playback);
        } else {
            KEL_LOG_ERROR(AudioCategory(), "Invalid playback device");
        }
    } else {
        KEL_LOG_INFO(AudioCategory(), "AudioPlayer not valid");
    }
    // Ends the player's own copy of the source, made in KelAppRendererAddAudioPlayer_.
    KelRemoteSourceDestruct(&player->source);
    KelAllocatorDeallocate(r->allocator, player, sizeof *player);
}

// A stream for the player on the speaker, started and named after the participant.
void AudioAddStream(KelAppRenderer *r, KelAudioPlaybackDevice *speaker, KelAppAudioPlayer *player,
                    const char *participantName) {
    // On failure player->stream stays null: frames for this source are then reported as not
    // played, and a later AudioStartDevice tries again.
    KelAudioPlaybackStream *stream = KelAudioPlaybackDeviceAddStream(speaker, player);
    if (stream == nullptr) {
        KEL_LOG_ERROR(AudioCategory(), "KelAudioPlaybackDeviceAddStream failed");
        return;
    }
    KelAudioPlaybackStreamSetName(stream, participantName);
    KelAudioPlaybackStreamStart(stream);
    // Set once the stream has been started, because a non-null stream is what
    // KelAppRendererPlayAudioFrame_ takes as ready for frames.
    player->stream = stream;
    KelAppAudioPlaybackOnStreamAdded(&r->playback);
}

// Calls fn(participant, source) for every audio source of every remote
// participant of the attached local participant.
template <typename Fn>
void AudioForEachSource(KelAppRenderer *r, Fn fn) {
    // With no local participant attached fn is never called. This function holds no lock while fn
    // runs, so fn may take the audio lock itself.
    KelLocalParticipant *lp = r->localParticipant;
    if (lp == nullptr) {
        return;
    }
    KelVector_KelRemoteParticipant participants;
    KelVectorConstructDefault(&participants, r->allocator);
    KelLocalParticipantGetRemoteParticipants(lp, &participants);
    for (KelSizeT i = 0; i < KelVectorSize(&participants); ++i) {
        KelRemoteParticipant *p = KelVectorAt(&participants, i);
        // Built anew for each participant. The pointers given to fn point into these vectors and
        // die with them, so fn must copy a source it wants to keep.
        KelVector_KelRemoteSource sources;
        KelVectorConstructDefault(&sources, r->allocator);
        KelRemoteParticipantGetSources(p, &sources);
        for (KelSizeT j = 0; j < KelVectorSize(&sources); ++j) {
            KelRemoteSource *s = KelVectorAt(&sources, j);
            if (KelRemoteSourceGetType(s) == KEL_SOURCETYPE_AUDIO) {
                fn(p, s);
            }
        }
        KelVectorDestruct(&sources);
    }
    KelVectorDestruct(&participants);
}

// The user pointer is the renderer, which AudioStartDevice hands to the speaker when starting it.
void AudioMixedDataCallback(KelAudioPlaybackDevice *device, KelPcmFrame *frame, void *user) {
    auto *r = static_cast<KelAppRenderer *>(user);
    if (frame == nullptr || r == nullptr) {
        return;
    }
    // The count passed is the total over all channels: 480 samples with 2 channels give 960.
    KelAppAudioPlaybackProcessMixed(&r->playback, KelAudioPlaybackDeviceGetVolume(device), KelPcmFrameGetSamples(frame),
                                    KelPcmFrameGetNumberOfSamples(frame) * KelPcmFrameGetNumberOfChannels(frame),
                                    KelPcmFrameGetSampleFrequency(frame), KelPcmFrameGetNumberOfChannels(frame));
}

// Stops the speaker (unless lost) and takes every player's stream off it;
// with wait, waits up to 200 ms for streams still in use on other threads.
void AudioStopDevice(KelAppRenderer *r, KelAudioPlaybackDevice *device, bool lost, bool wait) {
    if (device == nullptr) {
        return;
    }
    const KelUint32 before = r->playback.streamCount;
    if (lost) {
        KEL_LOG_INFO(AudioCategory(), "Not stopping speaker %s as the device is lost", AudioDeviceName(device));
    } else {
        KelAudioPlaybackDeviceStop(device);
        KEL_LOG_INFO(AudioCategory(), "Stopped speaker %s", AudioDeviceName(device));
    }
    // This drops only the reference held for the source. A thread inside
    // KelAppRendererPlayAudioFrame_ has its own and takes the stream off when it finishes, which
    // is why some streams can remain afterwards. The sources are left without players, so the next
    // start makes new ones.
    AudioForEachSource(r, [r](KelRemoteParticipant *, KelRemoteSource *s) { KelAppRendererRemoveAudioPlayer_(r, s); });
    KelUint32 remaining;
    {
        KelMutexLocker locker(&r->playback.lock);
        remaining = r->playback.streamCount;
    }
    KEL_LOG_INFO(AudioCategory(), "Init streams = %u, final steams = %u ", before, remaining);
    if (!wait) {
        return;
    }
    KelUint32 waits = 0;
    // Polls until the last user has let go. If that is seen after the third sleep, waits is 3 and
    // the log shows 3000000 ns; the largest value, 200000000, still fits in 32 bits.
    for (; remaining != 0 && waits < kAudioStopWaits; ++waits) {
        KelThreadSleep(KelTimeMsecs(1));
        // Taken after the sleep and left at the end of each round, so the threads being waited for
        // can get the lock to release their players.
        KelMutexLocker locker(&r->playback.lock);
        remaining = r->playback.streamCount;
    }
    if (remaining != 0) {
        KEL_LOG_INFO(AudioCategory(), "Max wait to free audio playback streams elapsed. Force removing %u streams",
                     remaining);
        KelAudioPlaybackDeviceRemoveAllStreams(device);
    } else {
        KEL_LOG_INFO(AudioCategory(), "Time taken to free all audio playback streams = %u ns", waits * 1000000u);
    }
}

// Starts the speaker with its own format and gives every remote audio
// source a stream on it.
bool AudioStartDevice(KelAppRenderer *r, KelAudioPlaybackDevice *device) {
    {
        KelMutexLocker locker(&r->playback.lock);
        // Counting begins again here, before the speaker starts and the loop below adds streams.
        r->playback.streamCount = 0;
    }
    // The renderer may have no aes, in which case there is nothing to reset.
    if (r->aes != nullptr) {
        KelAudioAESReset(r->aes);
    }
    // State 0 is the running state, the same test that KelAppRendererAddAudioPlayer_ makes before
    // it adds a stream. A speaker already running is stopped first so that it starts afresh with
    // this renderer as its user pointer.
    if (KelAudioPlaybackDeviceGetState(device) == 0) {
        KelAudioPlaybackDeviceStop(device);
        KEL_LOG_INFO(AudioCategory(), "Stopped speaker %s that is running before started it", AudioDeviceName(device));
    }
    if (!KelAudioPlaybackDeviceStart(device, KelAudioPlaybackDeviceGetSamplingRate(device),
                                     KelAudioPlaybackDeviceGetNumberOfChannel(device),
                                     KelAudioPlaybackDeviceGetBitsPerSample(device), r)) {
        KEL_LOG_ERROR(AudioCategory(), "Failed to start speaker %s", AudioDeviceName(device));
        return false;
    }
    KEL_LOG_INFO(AudioCategory(), "Started speaker %s", AudioDeviceName(device));
    // Must be set before the loop, because KelAppRendererAddAudioPlayer_ finds the speaker through
    // r->speaker.
    r->speaker = device;
    AudioForEachSource(r, [r, device](KelRemoteParticipant *p, KelRemoteSource *s) {
        // The local participant's own sound is not played back.
        if (KelRemoteParticipantIsLocal(p)) {
            return;
        }
        // Three cases: a player with a stream is left alone, a player made while no speaker was
        // running gets its stream now, and a source without a player gets both.
        if (KelAppAudioPlayer *player = AudioPlayerTake(r, s)) {
            if (player->stream == nullptr) {
                AudioAddStream(r, device, player, KelRemoteParticipantGetName(p));
            }
            AudioPlayerRelease(r, player);
        } else {
            KelAppRendererAddAudioPlayer_(r, p, s);
        }
    });
    // Registered only on success, after the streams have been added.
    KelAudioPlaybackDeviceRegisterMixedSamplesCallback(device, AudioMixedDataCallback);
    return true;
}

}  // namespace

// Makes the player even when no speaker is running, so that AudioStartDevice can give it a stream
// later. If the allocation fails the source simply stays without a player.
void KelAppRendererAddAudioPlayer_(KelAppRenderer *r, KelRemoteParticipant *participant, KelRemoteSource *source) {
    auto *player = static_cast<KelAppAudioPlayer *>(KelAllocatorAllocate(r->allocator, sizeof(KelAppAudioPlayer)));
    if (player == nullptr) {
        KEL_LOG_ERROR(AudioCategory(), "KelAppAudioPlayerCreate - KelAllocatorAllocate failed");
        return;
    }
    // This first reference belongs to the source and is dropped by
    // KelAppRendererRemoveAudioPlayer_.
    player->refs = 1;
    KelRemoteSourceConstructCopy(&player->source, source);
    player->stream = nullptr;
    KelAudioPlaybackDevice *speaker = r->speaker;
    if (speaker != nullptr && KelAudioPlaybackDeviceGetState(speaker) == 0) {
        AudioAddStream(r, speaker, player, KelRemoteParticipantGetName(participant));
    } else if (speaker != nullptr) {
        KEL_LOG_ERROR(AudioCategory(), "State of audio playback device is not valid = %u",
                      KelAudioPlaybackDeviceGetState(speaker));
    } else {
        KEL_LOG_WARNING(AudioCategory(), "No audio playback device available");
    }
    // The player is attached last, so other threads find it only when it is fully set up. Whatever
    // pointer the source held is replaced without being released, so the source must not have a
    // player already.
    KelMutexLocker locker(&r->playback.lock);
    KelRemoteSourceSetUserData(source, player);
}

void KelAppRendererRemoveAudioPlayer_(KelAppRenderer *r, KelRemoteSource *source) {
    KelAppAudioPlayer *player;
    {
        // Reading and clearing the pointer under one hold means that of two threads removing the
        // same source, only one drops the source's reference; the other finds null and returns.
        KelMutexLocker locker(&r->playback.lock);
        player = AudioPlayerOf(source);
        if (player == nullptr) {
            KEL_LOG_INFO(AudioCategory(), "Audio playback userdata is not valid");
            return;
        }
        KelRemoteSourceSetUserData(source, nullptr);
    }
    // Called outside the block above because AudioPlayerRelease takes the same lock and may go on
    // to call the speaker.
    AudioPlayerRelease(r, player);
}

// Returns false when the source has no player or stream, when the speaker is muted, and when the
// stream itself does not play the frame. The reference taken here keeps the stream in place even
// if the source's player is removed meanwhile.
KelBool KelAppRendererPlayAudioFrame_(KelAppRenderer *r, KelRemoteSource *source, KelAudioFrame *frame) {
    KelAppAudioPlayer *player = AudioPlayerTake(r, source);
    if (player == nullptr) {
        return false;
    }
    bool played = false;
    if (player->stream != nullptr) {
        KelAudioPlaybackDevice *device = KelAudioPlaybackStreamGetPlaybackDevice(player->stream);
        if (device != nullptr && !KelAudioPlaybackDeviceIsMuted(device)) {
            played = KelAudioPlaybackStreamPlayAudioFrame(player->stream, frame);
            // The energy is reported whether or not the stream played the frame, but not while the
            // speaker is muted.
            KelAppAudioPlaybackOnFramePlayed(&r->playback, KelAudioFrameGetEnergy(frame));
        }
    }
    AudioPlayerRelease(r, player);
    return played;
}

// A call skipped by the rate limit still returns true; false means that the participant has no
// data record.
KelBool KelAppRendererSynchronizeAudioVideo_(KelAppRenderer *r, KelRemoteParticipant *participant,
                                             KelBool rateLimit) {
    KelAppParticipantData *data = KelAppRendererParticipantDataTake_(r, participant);
    if (data == nullptr) {
        KEL_LOG_INFO(AudioCategory(), "KelAppParticipantData is NULL");
        return false;
    }
    const auto now = static_cast<KelInt64>(KelTimeGetCurrentMonotonicTime());
    bool due = true;
    {
        KelMutexLocker locker(&r->participantDataLock);
        // With a last time of 10 s, a call at 12 s is skipped and one at 13 s goes through. A skip
        // leaves the time alone, while a call without rate limiting sets it and so also restarts
        // the interval.
        if (rateLimit && now - data->timeStamp < kAudioSyncInterval) {
            due = false;
        } else {
            data->timeStamp = now;
        }
    }
    KelAppRendererParticipantDataRelease_(r, data);
    if (!due) {
        return true;
    }
    // The jitter buffers of the participant's active streams (no lock held
    // across a stream call).
    std::vector<KelUint32> jitterMs;
    std::vector<KelRemoteSource> videos;
    KelVector_KelRemoteSource sources;
    KelVectorConstructDefault(&sources, r->allocator);
    KelRemoteParticipantGetSources(participant, &sources);
    for (KelSizeT i = 0; i < KelVectorSize(&sources); ++i) {
        KelRemoteSource *s = KelVectorAt(&sources, i);
        if (KelRemoteSourceGetType(s) == KEL_SOURCETYPE_VIDEO) {
            // Copied because the sources vector is destructed before the tiles are read. The copy
            // is not destructed here: the element in videos takes over its hold, which the loop at
            // the end gives up.
            KelRemoteSource copy;
            KelRemoteSourceConstructCopy(&copy, s);
            videos.push_back(copy);
        } else if (KelRemoteSourceGetType(s) == KEL_SOURCETYPE_AUDIO) {
            if (KelAppAudioPlayer *player = AudioPlayerTake(r, s)) {
                // Streams that are not active have no say in the delay.
                if (player->stream != nullptr && KelAudioPlaybackStreamGetActiveStatus(player->stream)) {
                    // Nanoseconds to whole milliseconds, rounded down: 45700000 becomes 45.
                    jitterMs.push_back(
                        static_cast<KelUint32>(KelAudioPlaybackStreamGetJitterBufferDelay(player->stream) / 1000000));
                }
                AudioPlayerRelease(r, player);
            }
        }
    }
    KelVectorDestruct(&sources);
    // With no active audio stream the count is 0 and data() may be null.
    const KelUint32 delay = KelAppLipSyncVideoDelay(jitterMs.data(), static_cast<KelUint32>(jitterMs.size()));
    {
        // The tiles of the video sources as they stand, each read under its record's lock.
        KelMutexLocker locker(&r->videoLock);
        std::vector<KelAppLayoutSource> tiles;
        for (KelRemoteSource &v : videos) {
            if (auto *video = static_cast<KelAppVideo *>(KelRemoteSourceGetUserData(&v))) {
                KelMutexLocker vl(&video->lock);
                tiles.push_back(video->layout);
            }
        }
        // Collected in a second pass, because push_back may move the elements of tiles and leave
        // earlier pointers dangling. They point to local copies, which last only until this block
        // ends.
        std::vector<KelAppLayoutSource *> pointers;
        for (KelAppLayoutSource &t : tiles) {
            pointers.push_back(&t);
        }
        KelAppRendererViewSetLipSyncDelay(&r->view, pointers.data(), static_cast<KelUint32>(pointers.size()), delay,
                                          KelRemoteParticipantGetName(participant));
    }
    for (KelRemoteSource &v : videos) {
        KelRemoteSourceDestruct(&v);
    }
    return true;
}

// Kind 0 changes the speaker, 1 starts the current one and 2 stops it; device matters only for
// kind 0. The speaker lock is held throughout, so KelAppRendererGetSpeakers_ can block while a
// change waits for streams to be freed.
KelBool KelAppRendererSetSpeakers(KelAppRenderer *r, KelAudioPlaybackDevice *device, KelBool lost, KelUint32 kind) {
    KelMutexLocker locker(&r->speakerLock);
    KelAudioPlaybackDevice *current = r->speaker;
    switch (kind) {
        case 2:
            // r->speaker is kept, so that kind 1 can start the same speaker again.
            AudioStopDevice(r, current, lost, false);
            return true;
        case 1:
            // With no speaker set there is nothing to start, and that counts as success.
            if (current != nullptr && !AudioStartDevice(r, current)) {
                r->speaker = nullptr;
                return false;
            }
            return true;
        case 0:
            if (device == nullptr) {
                AudioStopDevice(r, current, lost, false);
                r->speaker = nullptr;
                return true;
            }
            // The speaker is neither stopped nor restarted here.
            if (device == current) {
                KEL_LOG_INFO(AudioCategory(), "No change in speaker %s", AudioDeviceName(device));
                return true;
            }
            // The only stop that waits: players still in use get time to leave the old speaker
            // before AudioStartDevice resets the stream count for the new one.
            AudioStopDevice(r, current, lost, true);
            r->speaker = device;
            if (!AudioStartDevice(r, device)) {
                // The old speaker is not brought back, so the renderer is left with none.
                r->speaker = nullptr;
                return false;
            }
            return true;
        default: return false;
    }
}

// The lock covers only the reading of the pointer; the speaker may be changed as soon as this
// returns.
KelAudioPlaybackDevice *KelAppRendererGetSpeakers_(KelAppRenderer *r) {
    KelMutexLocker locker(&r->speakerLock);
    return r->speaker;
}
