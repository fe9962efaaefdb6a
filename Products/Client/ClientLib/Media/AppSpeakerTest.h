// The user's speaker test outside a call: the sound the user interface gives
// played over and over on the chosen speaker, through the framework block's
// renderer (so the configured speaker volume applies), until the user stops
// it, a call begins or the speaker goes. It takes the sound thread's place
// (thread "AppLogicSpeakerTestThread"): no tone plays beside it, and its end
// is the sound thread's end (internal event 9, then private out-event
// 201100).
//
// While it plays, the level of what was played follows each 40 ms frame
// (fast up, slow down), for a level meter.
//
// Threads: start and stop on the event thread, AppSpeakerTestEnd on the
// thread that stops the library; the test's thread reads the logic's state
// and the stop request (atomics).
#ifndef PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPSPEAKERTEST_H
#define PRODUCTS_CLIENT_CLIENTLIB_MEDIA_APPSPEAKERTEST_H

#include <atomic>
#include <mutex>

#include "Products/Client/ClientLib/Media/AppAudioSettings.h"
#include "Products/Client/ClientLib/Media/AppDeviceTests.h"
#include "Products/Client/ClientLib/Media/AppSounds.h"

inline constexpr KelInt32 kAppSpeakerLevelFloor = -96;

struct AppSpeakerTest_ {
    AppLogic_ *logic = nullptr;
    AppSounds_ *sounds = nullptr;        // the sound thread's slot, buffer and record
    AppAudioSettings_ *audio = nullptr;  // the speaker choice, the renderer's speaker, the volume
    AppDeviceTests_ *tests = nullptr;    // the framework block: there, built
    std::atomic<bool> stopRequested{false};
    std::atomic<KelInt32> level{kAppSpeakerLevelFloor};
    std::mutex threadMutex;  // the thread's construction and join
    KelThread thread{};
    bool threadBuilt = false;
};

// Starts the test with the WAV image at sound (the user interface keeps it
// while the test runs); false when refused: a sound or tone already plays,
// no sound, no framework block can be built, or no speaker is chosen.
KelBool LogicStartSpeakerTest(AppSpeakerTest_ *test, const void *sound);
// Asks a running test to end; false when none runs.
KelBool LogicStopSpeakerTest(AppSpeakerTest_ *test);
// The library stops: a running test ends and its thread is waited for.
void AppSpeakerTestEnd(AppSpeakerTest_ *test);

// The level after a frame of level frameLevel on top of the stored one
// (both dB, -96 the floor): up at once, down by at most 1 a frame.
KelInt32 AppSpeakerTestNextLevel(KelInt32 stored, KelInt32 frameLevel);
// The dB level (0 full scale, -96 the floor) of 16-bit samples.
KelInt32 AppSpeakerTestFrameLevel(const KelUint8 *samples, KelUint32 count);

// The thread body (userData: the AppSpeakerTest_).
KelInt32 TestSpeakerByPlayingSound(KelThread *thread, void *userData);

#endif
