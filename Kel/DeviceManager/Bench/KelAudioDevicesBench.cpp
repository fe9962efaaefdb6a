// Process CPU per second of audio: a microphone on mic0 and a speaker on
// spk0 with one stream (48 kHz stereo, 10 ms), against a bare pa_stream
// record and playback pair with the same buffer attributes that peeks,
// drops and writes silence. Both run against a private PulseAudio server.
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/Testing/KelTestPulseServer.h"
#include "Kel/Os/KelMallocAllocator.h"

namespace {

constexpr KelUint kRate = 48000;
constexpr KelUint kChannels = 2;
// 48000 / 100 * 2 = 960 samples, which is 1920 bytes at 16 bits each.
constexpr KelUint kPacket = kRate / 100 * kChannels;  // 10 ms, all channels

// Started once, stopped when the program ends.
keltest::PulseServer *Server() {
    static keltest::PulseServer server;
    // Started on the first call only. A failed start is remembered too, so later benchmarks get
    // null at once and do not try again.
    static const bool up = [] {
        std::string why;
        return server.Start(&why);
    }();
    return up ? &server : nullptr;
}

// Counts the CPU time of all threads in this process, so audio callbacks on other threads are
// included. Sleeping adds nothing, and neither does the work of other processes.
double ProcessCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void Ignore(KelAudioCapturer *, KelAudioFrame *, void *) {}

void Ours(benchmark::State &state) {
    if (Server() == nullptr || !KelDeviceManagerInitialize()) {
        state.SkipWithError("no PulseAudio server");
        return;
    }
    KelAudioCapturerManager mics;
    KelAudioPlaybackManager speakers;
    KelAudioCapturerManagerConstruct(&mics);
    KelAudioPlaybackManagerConstruct(&speakers);
    KelAudioCapturerManagerStart(&mics, nullptr, nullptr);
    KelAudioPlaybackManagerStart(&speakers, nullptr, nullptr);
    KelAudioCapturer *mic = KelAudioCapturerManagerGetCapturerAt(&mics, 1);
    KelAudioPlaybackDevice *speaker = KelAudioPlaybackManagerGetPlayerAt(&speakers, 1);
    // The checks run from left to right and stop at the first failure: the speaker starts before
    // the microphone, and neither is started when one of them is missing.
    if (mic == nullptr || speaker == nullptr || !KelAudioPlaybackDeviceStart(speaker, kRate, kChannels, 16, nullptr) ||
        !KelAudioCapturerStart(mic, Ignore, kRate, kChannels, 16, 10, nullptr)) {
        state.SkipWithError("devices did not start");
    } else {
        KelAudioPlaybackStream *stream = KelAudioPlaybackDeviceAddStream(speaker, nullptr);
        KelAudioPlaybackStreamStart(stream);
        // One 10 ms packet, filled once and sent again each time, so producing the audio costs
        // next to nothing in the measurement.
        std::vector<KelInt16> samples(kPacket, 1000);
        // Runs on across iterations, so the frame timestamps keep rising in steps of 10 ms.
        KelTime elapsed = 0;
        for (auto _ : state) {
            const double before = ProcessCpuSeconds();
            // One second of audio, a 10 ms frame into the stream at a time.
            for (int i = 0; i < 100; ++i) {
                KelPcmFrame pcm;
                KelAudioFrame frame;
                KelPcmFrameConstruct(&pcm, 16, kRate, kChannels, KelMallocAllocatorGetDefault());
                KelPcmFrameSetSamples(&pcm, kPacket, samples.data());
                KelAudioFrameConstruct(&frame, &pcm, elapsed, elapsed, KelMallocAllocatorGetDefault());
                KelAudioPlaybackStreamPlayAudioFrame(stream, &frame);
                // The audio frame was built from pcm, so it is destroyed first.
                KelAudioFrameDestruct(&frame);
                KelPcmFrameDestruct(&pcm);
                elapsed += KelTimeMsecs(10);
                // Paces the stream at about real time: 100 sleeps of 10 ms make one second of
                // audio.
                usleep(10000);
            }
            // The time reported for an iteration is the CPU time used in that second, not the
            // second itself.
            state.SetIterationTime(ProcessCpuSeconds() - before);
        }
        KelAudioCapturerStop(mic);
        KelAudioPlaybackDeviceStop(speaker);
    }
    KelAudioPlaybackManagerStop(&speakers);
    KelAudioCapturerManagerStop(&mics);
    KelDeviceManagerUninitialize();
}

// ---- the anchor: libpulse alone ----

void OnRead(pa_stream *s, size_t, void *) {
    const void *data;
    size_t n;
    // Each successful peek that returns bytes must be followed by a drop, or the same fragment
    // stays at the head. This holds for a gap too, where data is null but n is not 0. With n equal
    // to 0 nothing was peeked and nothing may be dropped.
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0) {
        pa_stream_drop(s);
    }
}

void OnWrite(pa_stream *s, size_t wanted, void *) {
    while (wanted > 0) {
        void *buffer;
        // Written in chunks of at most 16384 bytes: a request for 40000 goes out as 16384, 16384
        // and 7232 if the library grants each size. It may change n, so the clearing, the write
        // and the countdown all use the returned value.
        size_t n = wanted < 16384 ? wanted : 16384;
        if (pa_stream_begin_write(s, &buffer, &n) < 0) {
            return;
        }
        memset(buffer, 0, n);
        pa_stream_write(s, buffer, n, nullptr, 0, PA_SEEK_RELATIVE);
        wanted -= n;
    }
}

void Anchor(benchmark::State &state) {
    if (Server() == nullptr) {
        state.SkipWithError("no PulseAudio server");
        return;
    }
    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop);
    // Objects of a threaded mainloop may be touched from outside its thread only with this lock
    // held.
    pa_threaded_mainloop_lock(loop);
    pa_context *c = pa_context_new(pa_threaded_mainloop_get_api(loop), "anchor");
    pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    // The lock is released around the sleep so that the loop's thread can move the connection
    // forward. A failed or ended context also leaves the loop.
    while (pa_context_get_state(c) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
        pa_threaded_mainloop_unlock(loop);
        usleep(1000);
        pa_threaded_mainloop_lock(loop);
    }
    pa_sample_spec spec = {PA_SAMPLE_S16NE, kRate, kChannels};
    // The value -1 leaves a field to the server. The last field, the fragment size, is 960 * 2 =
    // 1920 bytes, or 10 ms.
    pa_buffer_attr record = {static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                             static_cast<uint32_t>(-1), kPacket * 2};
    // The target length is 20 ms: 48000 * 4 bytes * 0.02 = 3840 bytes.
    pa_buffer_attr play = {static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec)),
                           static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
    pa_stream *in = pa_stream_new(c, "anchor in", &spec, nullptr);
    pa_stream *out = pa_stream_new(c, "anchor out", &spec, nullptr);
    // Both callbacks are set before the streams connect, so the first request for data already
    // finds them.
    pa_stream_set_read_callback(in, OnRead, nullptr);
    pa_stream_set_write_callback(out, OnWrite, nullptr);
    pa_stream_connect_record(in, "mic0", &record,
                             static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                            PA_STREAM_AUTO_TIMING_UPDATE));
    pa_stream_connect_playback(out, "spk0", &play, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    pa_threaded_mainloop_unlock(loop);
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        // Sleeps in the same 10 ms steps as the other benchmark, so the cost of waking up is in
        // both figures.
        for (int i = 0; i < 100; ++i) {
            usleep(10000);
        }
        state.SetIterationTime(ProcessCpuSeconds() - before);
    }
    pa_threaded_mainloop_lock(loop);
    pa_stream_disconnect(in);
    pa_stream_disconnect(out);
    pa_stream_unref(in);
    pa_stream_unref(out);
    pa_context_disconnect(c);
    pa_context_unref(c);
    // Stopping waits for the loop's thread, which may need the lock to finish, so it must be
    // released first.
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

// The count is fixed because the measured CPU time is far shorter than the real time. Left to
// choose for itself, the library would run many iterations of a second each to gather enough of
// it.
BENCHMARK(Ours)->Name("BM_AudioDevices/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Anchor)->Name("BM_AudioDevices/anchor")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
