// Microphones, speakers and their lists against a real PulseAudio server of
// the test's own (Kel/Testing/KelTestPulseServer.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Audio/KelToneGenerator.h"
#include "Kel/DeviceManager/KelAudioCapturerManager.h"
#include "Kel/DeviceManager/KelAudioPlaybackManager.h"
#include "Kel/DeviceManager/Tests/KelDeviceTestSupport.h"
#include "Kel/Testing/KelTestPulseSuite.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Platform/KelPlatformPulse.h"

namespace {

using keltest::Str;

// The tests use the raw event numbers: 0 for added, 1 for removed, 2 for a changed default. The id
// is held as a string of its own, so it can still be read after the device has gone.
struct Event {
    int handle;
    KelUint event;
    std::string id;
};

// Every event of every handle, in arrival order.
struct Events {
    // Guards all, because events can arrive while the test thread is polling.
    std::mutex mutex;
    std::vector<Event> all;
    void Add(int handle, KelUint event, const KelString *id) {
        std::lock_guard<std::mutex> lock(mutex);
        all.push_back({handle, event, Str(id)});
    }
    // Returns a copy, so the caller can walk the events without holding the lock while more of
    // them arrive.
    std::vector<Event> Of(int handle) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Event> out;
        for (const Event &e : all) {
            if (e.handle == handle) {
                out.push_back(e);
            }
        }
        return out;
    }
    // Takes no lock itself, since Of does, and locking a std::mutex twice on one thread is not
    // allowed.
    bool Has(int handle, KelUint event, const std::string &id) {
        for (const Event &e : Of(handle)) {
            if (e.event == event && e.id == id) {
                return true;
            }
        }
        return false;
    }
};

// Passed as user data when a manager starts, so that several managers can write to one log and
// still be told apart. It has to outlive the manager's run, because stopping reports events too.
struct HandleTag {
    Events *events;
    int index;
};

void OnSpeakerEvent(KelAudioPlaybackManager *, KelAudioPlaybackManagerEvent event, KelAudioPlaybackDevice *device,
                    void *userData) {
    auto *tag = static_cast<HandleTag *>(userData);
    // Event 2 names the virtual entry; record the device it now follows.
    tag->events->Add(tag->index, event,
                     event == KEL_AUDIO_PLAYBACK_MANAGER_DEFAULT_CHANGED ? KelAudioPlaybackDeviceGetPhysicalId(device)
                                                                         : KelAudioPlaybackDeviceGetId(device));
}

void OnMicEvent(KelAudioCapturerManager *, KelAudioCapturerManagerEvent event, KelAudioCapturer *capturer,
                void *userData) {
    auto *tag = static_cast<HandleTag *>(userData);
    tag->events->Add(tag->index, event,
                     event == KEL_AUDIO_CAPTURER_MANAGER_DEFAULT_CHANGED ? KelAudioCapturerGetPhysicalId(capturer)
                                                                          : KelAudioCapturerGetId(capturer));
}

// The samples need the mutex; the packet count is atomic so that a waiting test can poll it
// without blocking the capture callback.
struct Captured {
    std::mutex mutex;
    std::vector<KelInt16> samples;
    std::atomic<int> packets{0};
};

void OnCaptured(KelAudioCapturer *, KelAudioFrame *frame, void *userData) {
    auto *c = static_cast<Captured *>(userData);
    // The cast holds only while the capturer delivers PCM, so this callback must not be used for
    // any other kind of frame.
    auto *pcm = static_cast<KelPcmFrame *>(KelAudioFrameGetFrame(frame));
    const KelInt16 *s = KelPcmFrameGetSamples(pcm);
    std::lock_guard<std::mutex> lock(c->mutex);
    c->samples.insert(c->samples.end(), s, s + KelPcmFrameGetNumberOfSamples(pcm));
    // Counted after the samples are stored, so whoever sees n packets can rely on the samples of
    // those n being there.
    c->packets.fetch_add(1);
}

// Runs a PulseAudio server around the device module fixture. The tests change that server from
// outside with Pactl, as another client would, and then wait for the lists, events or volumes to
// follow.
class AudioPulseTest : public keltest::WithPulseServer<keltest::DeviceModuleTest> {
  protected:
    AudioPulseTest() : WithPulseServer(false, false) {}
};

// Keeps the list order, so comparisons check positions as well as contents. Entry 0 is the virtual
// device, whose id is "0".
std::vector<std::string> SpeakerIds(KelAudioPlaybackManager *m) {
    std::vector<std::string> ids;
    for (KelUint i = 0; i < KelAudioPlaybackManagerGetNumOfPlaybackDevices(m); ++i) {
        ids.push_back(Str(KelAudioPlaybackDeviceGetId(KelAudioPlaybackManagerGetPlayerAt(m, i))));
    }
    return ids;
}

std::vector<std::string> MicIds(KelAudioCapturerManager *m) {
    std::vector<std::string> ids;
    for (KelUint i = 0; i < KelAudioCapturerManagerGetNumOfCapturers(m); ++i) {
        ids.push_back(Str(KelAudioCapturerGetId(KelAudioCapturerManagerGetCapturerAt(m, i))));
    }
    return ids;
}

// Without a server the module still starts; the lists are empty and a
// device start fails.
TEST(AudioPulseNoServerTest, ListsAreEmptyAndStartsFailWithoutAServer) {
    const char *saved = getenv("PULSE_SERVER");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string previous = saved != nullptr ? saved : "";
    // Has to come before the module is initialized, as PulseAudio clients take the server address
    // from this variable when they connect.
    setenv("PULSE_SERVER", "unix:/nonexistent/kel-no-server", 1);
    ASSERT_TRUE(KelDeviceManagerInitialize());
    {
        KelAudioCapturerManager m;
        KelAudioCapturerManagerConstruct(&m);
        EXPECT_TRUE(KelAudioCapturerManagerStart(&m, nullptr, nullptr));
        // Without a server even the virtual entry is absent, although starting the manager
        // succeeded.
        EXPECT_EQ(KelAudioCapturerManagerGetNumOfCapturers(&m), 0u);
        KelAudioCapturerManagerStop(&m);
        keltest::Text name("x"), id("mic0"), maker("");
        KelAudioCapturer c;
        ASSERT_NE(KelAudioCapturerConstruct(&c, name.get(), id.get(), maker.get(), nullptr, false, false,
                                            KelMallocAllocatorGetDefault()),
                  nullptr);
        EXPECT_FALSE(KelAudioCapturerStart(&c, nullptr, 48000, 1, 16, 10, nullptr));
        EXPECT_FALSE(KelAudioCapturerIsStarted(&c));
        KelAudioCapturerDestruct(&c);
    }
    KelDeviceManagerUninitialize();
    // A variable that was not set goes back to being unset, so later tests find the environment as
    // it was.
    if (previous.empty()) {
        unsetenv("PULSE_SERVER");
    } else {
        setenv("PULSE_SERVER", previous.c_str(), 1);
    }
}

TEST_F(AudioPulseTest, ListsBeginWithSameAsSystemFollowingTheDefaults) {
    Events events;
    HandleTag tag{&events, 1};
    KelAudioCapturerManager mics;
    KelAudioPlaybackManager speakers;
    KelAudioCapturerManagerConstruct(&mics);
    KelAudioPlaybackManagerConstruct(&speakers);
    ASSERT_TRUE(KelAudioCapturerManagerStart(&mics, OnMicEvent, &tag));
    ASSERT_TRUE(KelAudioPlaybackManagerStart(&speakers, OnSpeakerEvent, &tag));
    // Monitors of the sinks are no microphones.
    EXPECT_EQ(MicIds(&mics), (std::vector<std::string>{"0", "mic0", "sine0", "nsrc0"}));
    EXPECT_EQ(SpeakerIds(&speakers), (std::vector<std::string>{"0", "spk0", "spk1"}));
    KelAudioCapturer *v = KelAudioCapturerManagerGetVirtualDevice(&mics);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Str(KelAudioCapturerGetName(v)), "Same as system");
    EXPECT_EQ(Str(KelAudioCapturerGetPhysicalId(v)), "mic0");
    EXPECT_EQ(Str(KelAudioCapturerGetName(KelAudioCapturerManagerGetCapturerAt(&mics, 1))), "Mic0");
    EXPECT_EQ(Str(KelAudioCapturerGetManufacturer(KelAudioCapturerManagerGetCapturerAt(&mics, 1))), "");
    EXPECT_EQ(Str(KelAudioPlaybackDeviceGetPhysicalId(KelAudioPlaybackManagerGetVirtualDevice(&speakers))), "spk0");
    // The default device is the real entry itself, the same pointer as in the list, and not the
    // virtual one that follows it.
    EXPECT_EQ(KelAudioCapturerManagerGetDefaultDevice(&mics), KelAudioCapturerManagerGetCapturerAt(&mics, 1));
    // Four entries make 0 to 3 the valid indexes; the first index past the end gives null.
    EXPECT_EQ(KelAudioCapturerManagerGetCapturerAt(&mics, 4), nullptr);
    const std::vector<Event> added = events.Of(1);
    // Starting reports every entry already present: 4 microphones and 3 speakers. Both managers
    // share one tag and the microphones were started first, so 0 to 3 are microphones and 4 to 6
    // are speakers.
    ASSERT_EQ(added.size(), 7u);
    EXPECT_EQ(added[0].id, "0");
    EXPECT_EQ(added[3].id, "nsrc0");
    EXPECT_EQ(added[4].id, "0");
    KelAudioPlaybackManagerStop(&speakers);
    KelAudioCapturerManagerStop(&mics);
    EXPECT_EQ(KelAudioCapturerManagerGetNumOfCapturers(&mics), 0u);
    EXPECT_EQ(events.Of(1).size(), 14u);  // removed for each, last first
    // The speakers stop first and each list goes backwards: 7 to 9 are spk1, spk0 and "0", then
    // the microphones begin at 10 with nsrc0.
    EXPECT_EQ(events.Of(1)[7].id, "spk1");
    EXPECT_EQ(events.Of(1)[10].id, "nsrc0");
}

TEST_F(AudioPulseTest, LoadedAndUnloadedDevicesReachEveryHandleInOrder) {
    Events events;
    HandleTag first{&events, 1}, second{&events, 2};
    KelAudioPlaybackManager a, b;
    KelAudioPlaybackManagerConstruct(&a);
    KelAudioPlaybackManagerConstruct(&b);
    ASSERT_TRUE(KelAudioPlaybackManagerStart(&a, OnSpeakerEvent, &first));
    ASSERT_TRUE(KelAudioPlaybackManagerStart(&b, OnSpeakerEvent, &second));
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-sink", "sink_name=spk9"}, &module));
    // The change reaches the lists asynchronously, and each manager reports it on its own, so both
    // have to be waited for before either list is read.
    ASSERT_TRUE(keltest::WaitFor([&] { return events.Has(1, 0, "spk9") && events.Has(2, 0, "spk9"); }));
    EXPECT_EQ(SpeakerIds(&a).back(), "spk9");
    // Loading printed the module's index followed by a newline; only the part before the newline
    // is a valid argument for unloading.
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find('\n'))}));
    ASSERT_TRUE(keltest::WaitFor([&] { return events.Has(1, 1, "spk9") && events.Has(2, 1, "spk9"); }));
    EXPECT_EQ(SpeakerIds(&b), (std::vector<std::string>{"0", "spk0", "spk1"}));
    KelAudioPlaybackManagerStop(&b);
    KelAudioPlaybackManagerStop(&a);
}

TEST_F(AudioPulseTest, LoadedAndUnloadedMicrophonesAreReported) {
    Events events;
    HandleTag tag{&events, 1};
    KelAudioCapturerManager mics;
    KelAudioCapturerManagerConstruct(&mics);
    ASSERT_TRUE(KelAudioCapturerManagerStart(&mics, OnMicEvent, &tag));
    std::string module;
    ASSERT_TRUE(Pactl({"load-module", "module-null-source", "source_name=nsrc9"}, &module));
    ASSERT_TRUE(keltest::WaitFor([&] { return events.Has(1, 0, "nsrc9"); }));
    ASSERT_TRUE(Pactl({"unload-module", module.substr(0, module.find('\n'))}));
    ASSERT_TRUE(keltest::WaitFor([&] { return events.Has(1, 1, "nsrc9"); }));
    // Back to the four entries from before the load, the virtual one included.
    EXPECT_EQ(MicIds(&mics).size(), 4u);
    KelAudioCapturerManagerStop(&mics);
}

TEST_F(AudioPulseTest, NewDefaultMovesARunningVirtualSpeakerThatStreamsOn) {
    Events events;
    HandleTag tag{&events, 1};
    KelAudioPlaybackManager speakers;
    KelAudioPlaybackManagerConstruct(&speakers);
    ASSERT_TRUE(KelAudioPlaybackManagerStart(&speakers, OnSpeakerEvent, &tag));
    KelAudioPlaybackDevice *v = KelAudioPlaybackManagerGetVirtualDevice(&speakers);
    ASSERT_NE(v, nullptr);
    // Started before the default changes, so that there is an open output to move, not just an id
    // to update.
    ASSERT_TRUE(KelAudioPlaybackDeviceStart(v, 48000, 2, 16, nullptr));
    ASSERT_TRUE(Pactl({"set-default-sink", "spk1"}));
    ASSERT_TRUE(keltest::WaitFor([&] { return events.Has(1, 2, "spk1"); }));
    EXPECT_EQ(Str(KelAudioPlaybackDeviceGetPhysicalId(v)), "spk1");
    EXPECT_TRUE(KelAudioPlaybackDeviceIsStarted(v));
    // The open output now plays into spk1.
    std::string inputs, sinks;
    // Polled, because the event can be seen before the server lists the output under its new sink.
    ASSERT_TRUE(keltest::WaitFor([&] {
        Pactl({"list", "short", "sink-inputs"}, &inputs);
        Pactl({"list", "short", "sinks"}, &sinks);
        const size_t at = sinks.find("spk1");
        if (at == std::string::npos) {
            return false;
        }
        // Finds the start of the line naming spk1, whose first column is the sink's index. On the
        // first line rfind gives npos, and npos + 1 wraps to 0, so the arithmetic below still
        // starts at the beginning of the text.
        const size_t lineStart = sinks.rfind('\n', at);
        const std::string index = sinks.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                               sinks.find('\t', lineStart + 1) - (lineStart + 1));
        // A sink input's line carries its sink's index between tabs. With spk1 at index 2 this
        // looks for 2 with a tab on either side, so that 12 or 20 cannot match.
        return inputs.find("\t" + index + "\t") != std::string::npos;
    }));
    // Switching back shows that the virtual entry goes on following after its first move.
    ASSERT_TRUE(Pactl({"set-default-sink", "spk0"}));
    ASSERT_TRUE(keltest::WaitFor([&] { return events.Has(1, 2, "spk0"); }));
    KelAudioPlaybackManagerStop(&speakers);
}

TEST_F(AudioPulseTest, ABurstOfChangesFromOneClientCostsAtMostTwoScans) {
    KelAudioPlaybackManager speakers;
    KelAudioPlaybackManagerConstruct(&speakers);
    ASSERT_TRUE(KelAudioPlaybackManagerStart(&speakers, nullptr, nullptr));
    // The scan count is a running total. Waiting for the early scans, and then a little longer,
    // keeps them out of the difference taken below.
    ASSERT_TRUE(keltest::WaitFor([] { return KelAudioPlaybackManagerGetScanCount_() >= 2; }));
    usleep(400000);
    const KelUint before = KelAudioPlaybackManagerGetScanCount_();
    // Five sinks loaded at once through one connection.
    std::vector<uint32_t> modules(5, PA_INVALID_INDEX);
    {
        // Held across all five requests, so they go out back to back as one burst. The inner scope
        // releases it before the test starts waiting.
        KelPlatformPulseLocker lock;
        pa_context *c = KelPlatformPulseContext();
        ASSERT_NE(c, nullptr);
        for (int i = 0; i < 5; ++i) {
            const std::string args = "sink_name=burst" + std::to_string(i);
            pa_operation *op = pa_context_load_module(
                c, "module-null-sink", args.c_str(),
                [](pa_context *, uint32_t index, void *userData) { *static_cast<uint32_t *>(userData) = index; },
                &modules[i]);
            ASSERT_NE(op, nullptr);
            // Drops only this reference; the request itself carries on and its callback still
            // runs.
            pa_operation_unref(op);
        }
    }
    // The 3 entries from the start plus 5 new sinks make 8.
    ASSERT_TRUE(keltest::WaitFor([&] { return KelAudioPlaybackManagerGetNumOfPlaybackDevices(&speakers) == 8; }));
    // Leaves time for a late scan to be counted; without this pause an extra one could slip past
    // the upper limit.
    usleep(600000);
    const KelUint scans = KelAudioPlaybackManagerGetScanCount_() - before;
    EXPECT_GE(scans, 1u);
    EXPECT_LE(scans, 2u);
    for (uint32_t m : modules) {
        ASSERT_TRUE(Pactl({"unload-module", std::to_string(m)}));
    }
    ASSERT_TRUE(keltest::WaitFor([&] { return KelAudioPlaybackManagerGetNumOfPlaybackDevices(&speakers) == 3; }));
    KelAudioPlaybackManagerStop(&speakers);
}

// Both lists started, with spk0 and mic0 picked out; stopped at the end.
struct BothLists {
    KelAudioPlaybackManager speakers;
    KelAudioCapturerManager mics;
    KelAudioPlaybackDevice *spk0 = nullptr;
    KelAudioCapturer *mic0 = nullptr;
    bool Start() {
        // Start has to run before the object is destroyed, since it constructs the managers that
        // the destructor stops. Both are constructed before either is started, so an early return
        // leaves no manager unconstructed.
        KelAudioPlaybackManagerConstruct(&speakers);
        KelAudioCapturerManagerConstruct(&mics);
        if (!KelAudioPlaybackManagerStart(&speakers, nullptr, nullptr) ||
            !KelAudioCapturerManagerStart(&mics, nullptr, nullptr)) {
            return false;
        }
        // Index 0 is the virtual entry, so the first real device is at 1.
        spk0 = KelAudioPlaybackManagerGetPlayerAt(&speakers, 1);
        mic0 = KelAudioCapturerManagerGetCapturerAt(&mics, 1);
        return spk0 != nullptr && mic0 != nullptr;
    }
    ~BothLists() {
        KelAudioCapturerManagerStop(&mics);
        KelAudioPlaybackManagerStop(&speakers);
    }
};

// Normalised cross-correlation of b against a, best over the lags given.
double BestCorrelation(const std::vector<KelInt16> &a, const std::vector<KelInt16> &b, size_t lags) {
    // Starting from 0 means that silence, a purely negative match, or a b shorter than a all give
    // 0. Dividing by both energies takes loudness out, so the same wave at half the volume still
    // scores close to 1.
    double best = 0;
    for (size_t lag = 0; lag < lags && lag + a.size() <= b.size(); ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            ab += double(a[i]) * b[i + lag];
            aa += double(a[i]) * a[i];
            bb += double(b[i + lag]) * b[i + lag];
        }
        // A silent stretch has no energy and would lead to a division by zero, so that lag is
        // skipped.
        if (aa > 0 && bb > 0) {
            best = std::max(best, ab / std::sqrt(aa * bb));
        }
    }
    return best;
}

TEST_F(AudioPulseTest, AToneThroughTheSpeakerComesBackOnTheMicrophone) {
    BothLists lists;
    ASSERT_TRUE(lists.Start());
    KelAudioPlaybackDevice *spk0 = lists.spk0;
    KelAudioCapturer *mic0 = lists.mic0;
    ASSERT_EQ(Str(KelAudioPlaybackDeviceGetId(spk0)), "spk0");
    ASSERT_EQ(Str(KelAudioCapturerGetId(mic0)), "mic0");
    ASSERT_TRUE(KelAudioPlaybackDeviceStart(spk0, 48000, 1, 16, nullptr));
    // The tone is started before the capture, so that the recording does not begin with a long
    // silence.
    KelAudioPlaybackDeviceStartTone(spk0, '5');
    Captured captured;
    ASSERT_TRUE(KelAudioCapturerStart(mic0, OnCaptured, 48000, 1, 16, 10, &captured));
    // 60 packets of 10 ms are about 600 ms, or 28800 samples at 48000 Hz. That covers the 14400
    // taken from the end below, which would otherwise reach back before the start of the vector.
    ASSERT_TRUE(keltest::WaitFor([&] { return captured.packets.load() >= 60; }));
    KelAudioCapturerStop(mic0);
    KelAudioPlaybackDeviceStop(spk0);
    // The reference: the same tone, 20 ms of it, against the last 300 ms heard.
    KelToneGenerator tone;
    ASSERT_NE(KelToneGeneratorConstruct(&tone, KelMallocAllocatorGetDefault()), nullptr);
    KelToneGeneratorStartTone(&tone, '5');
    // 20 ms at 48000 Hz is 960 samples.
    std::vector<KelInt16> reference(960);
    ASSERT_TRUE(KelToneGeneratorGetTone(&tone, reference.data(), 960, 48000, 1));
    KelToneGeneratorDestruct(&tone);
    std::vector<KelInt16> heard;
    {
        std::lock_guard<std::mutex> lock(captured.mutex);
        heard.assign(captured.samples.end() - 14400, captured.samples.end());
    }
    // Where in the tone the recording begins is unknown, so 4800 lags (100 ms) are tried. The last
    // window ends at 4799 + 960 = 5759, well inside the 14400 samples heard.
    EXPECT_GT(BestCorrelation(reference, heard, 4800), 0.95);
}

TEST_F(AudioPulseTest, InputVolumeGoesToTheServerAndFollowsIt) {
    KelAudioCapturerManager mics;
    KelAudioCapturerManagerConstruct(&mics);
    ASSERT_TRUE(KelAudioCapturerManagerStart(&mics, nullptr, nullptr));
    KelAudioCapturer *mic0 = KelAudioCapturerManagerGetCapturerAt(&mics, 1);
    KelBool has = false;
    EXPECT_TRUE(KelAudioCapturerHasMasterVolume(mic0, &has));
    EXPECT_TRUE(has);
    KelUint percent = 0;
    ASSERT_TRUE(KelAudioCapturerGetMasterVolume(mic0, &percent));
    EXPECT_EQ(percent, 100u);
    ASSERT_TRUE(KelAudioCapturerSetMasterVolume(mic0, 50));
    // Read straight after the set, without waiting, so the new value has to be visible at once,
    // whether or not the server has reported it back.
    ASSERT_TRUE(KelAudioCapturerGetMasterVolume(mic0, &percent));
    EXPECT_EQ(percent, 50u);
    std::string out;
    // Checks on the server itself that the volume arrived. The space before 50% keeps 150% from
    // matching.
    ASSERT_TRUE(keltest::WaitFor([&] {
        return Pactl({"get-source-volume", "mic0"}, &out) && out.find(" 50%") != std::string::npos;
    }));
    ASSERT_TRUE(KelAudioCapturerSetMasterVolume(mic0, 30));
    ASSERT_TRUE(KelAudioCapturerGetMasterVolume(mic0, &percent));
    EXPECT_EQ(percent, 30u);
    // A change by another client reaches the cache: a quarter of the normal volume.
    ASSERT_TRUE(Pactl({"set-source-volume", "mic0", "16384"}));
    ASSERT_TRUE(keltest::WaitFor([&] { return KelAudioCapturerGetMasterVolume(mic0, &percent) && percent == 25; }));
    ASSERT_TRUE(Pactl({"set-source-volume", "mic0", "100%"}));
    // Voice processing answers as any device without it does.
    EXPECT_FALSE(KelAudioCapturerSetVoiceProcessing(mic0, true));
    // Begins as true, so reading false shows that the call really wrote the answer.
    KelBool on = true;
    EXPECT_TRUE(KelAudioCapturerGetAutoGain(mic0, &on));
    EXPECT_FALSE(on);
    EXPECT_FALSE(KelAudioCapturerManagerIsVoiceProcessingSupported(&mics));
    KelAudioCapturerManagerStop(&mics);
}

TEST_F(AudioPulseTest, StartsAndStopsWhileStreamingOnOtherThreads) {
    BothLists lists;
    ASSERT_TRUE(lists.Start());
    KelAudioPlaybackDevice *spk0 = lists.spk0;
    KelAudioCapturer *mic0 = lists.mic0;
    Captured captured;
    // A failed start adds 1 from either thread; the total is checked once both have been joined.
    std::atomic<int> failures{0};
    // Each thread goes through eight rounds of starting, about 20 ms of streaming and stopping, so
    // the starts and stops of one device fall at changing points in the other's streaming.
    std::thread speaker([&] {
        for (int i = 0; i < 8; ++i) {
            failures += !KelAudioPlaybackDeviceStart(spk0, 48000, 2, 16, nullptr);
            KelAudioPlaybackDeviceStartTone(spk0, '1');
            usleep(20000);
            KelAudioPlaybackDeviceStop(spk0);
        }
    });
    std::thread mic([&] {
        for (int i = 0; i < 8; ++i) {
            failures += !KelAudioCapturerStart(mic0, OnCaptured, 16000, 1, 16, 10, &captured);
            usleep(20000);
            // Changes the volume from 50 up to 57 over the rounds while capture is running, so the
            // setter meets the streaming as well.
            KelAudioCapturerSetVolume(mic0, 50 + i);
            KelAudioCapturerStop(mic0);
        }
    });
    // Both threads use lists, captured and failures by reference, so they have to end before any
    // of these goes out of scope.
    speaker.join();
    mic.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
