// CPU per captured 1280 x 720 frame with the pointer drawn: our desktop
// capturer against ffmpeg's x11grab on the same private Xvfb, both at 120
// frames a second for 600 frames. Ours is this process's CPU time; the
// anchor's is ffmpeg's own (its rusage). The X server's work is in neither.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "Kel/DeviceManager/KelDesktopCapturer.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestXvfb.h"

namespace {

// One pass lasts at least about five seconds, since 600 frames at 120 a second take 600 / 120 = 5.
constexpr int kFrames = 600;
constexpr int kRate = 120;

// The destructor body closes the connection before the member x is destroyed, so the client leaves
// while the server object still exists. With an empty display name keepAlive stays null and
// nothing is disconnected.
struct Display {
    keltest::Xvfb x;
    xcb_connection_t *keepAlive = nullptr;  // the server resets when its last client leaves
    Display() {
        if (x.Display().empty()) {
            return;
        }
        x.Use();
        keepAlive = xcb_connect(x.Display().c_str(), nullptr);
        xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(keepAlive)).data;
        // Puts the pointer at the centre of the 1280 x 720 area, so both programs have a pointer
        // to draw inside every frame.
        xcb_warp_pointer(keepAlive, XCB_NONE, s->root, 0, 0, 0, 0, 640, 360);
        xcb_flush(keepAlive);
    }
    ~Display() {
        if (keepAlive != nullptr) xcb_disconnect(keepAlive);
    }
};

// The function's static starts one server on first use and keeps it until exit, so both benchmarks
// capture the same display.
Display *Shared() {
    static Display display;
    return display.x.Display().empty() ? nullptr : &display;
}

double ProcessCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

std::atomic<int> frames{0};
std::mutex doneMutex;
std::condition_variable done;
KelBool Count(KelDesktopCapturer *, KelVideoFrame *, void *) {
    // The equality holds for one frame per run, so there is one wake-up. Taking the mutex before
    // notifying closes the gap between the waiter's predicate check and its sleep, where a
    // notification would be lost.
    if (frames.fetch_add(1) + 1 == kFrames) {
        std::lock_guard<std::mutex> lock(doneMutex);
        done.notify_all();
    }
    return true;
}

void Ours(benchmark::State &state) {
    if (Shared() == nullptr || !KelDeviceManagerInitialize()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    KelScreen screen;
    KelString id;
    KelStringConstructCStr(&id, "1", KelMallocAllocatorGetDefault());
    const KelRectangle r = {0, 0, 1280, 720};
    KelScreenConstruct(&screen, &id, &id, &id, &r, &r, 96, 96, true, 0, KelMallocAllocatorGetDefault());
    KelDesktopCapturer capturer;
    KelDesktopCapturerConstruct(&capturer, KelMallocAllocatorGetDefault());
    for (auto _ : state) {
        frames.store(0);
        // Read before the start and again after the stop, so the cost of setting up and tearing
        // down the capture is spread over the frames. The interval is in nanoseconds: 1000000000 /
        // 120 = 8333333.
        const double start = ProcessCpuSeconds();
        KelDesktopCapturerStart(&capturer, &screen, Count, KEL_DESKTOP_CAPTURER_DRAW_POINTER, 1000000000 / kRate,
                                nullptr);
        {
            std::unique_lock<std::mutex> lock(doneMutex);
            done.wait(lock, [] { return frames.load() >= kFrames; });
        }
        KelDesktopCapturerStop(&capturer);
        // Frames can still arrive between the 600th and the stop, so the divisor is the real count
        // and not kFrames.
        state.SetIterationTime((ProcessCpuSeconds() - start) / frames.load());
    }
    KelDesktopCapturerDestruct(&capturer);
    KelScreenDestruct(&screen);
    KelStringDestruct(&id);
    KelDeviceManagerUninitialize();
}

void Anchor(benchmark::State &state) {
    const std::string ffmpeg = KelTestFindProgram("ffmpeg");
    if (Shared() == nullptr || ffmpeg.empty()) {
        state.SkipWithError("no Xvfb or ffmpeg");
        return;
    }
    for (auto _ : state) {
        keltest::Peer peer;
        keltest::PeerOptions options = keltest::PeerOptions::Quiet();
        if (!peer.Start(ffmpeg, {"-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "1", "-framerate",
                                 std::to_string(kRate), "-video_size", "1280x720", "-i", Shared()->x.Display(),
                                 "-frames:v", std::to_string(kFrames), "-f", "null", "-"},
                        options)) {
            state.SkipWithError("ffmpeg did not start");
            return;
        }
        int status = 0;
        struct rusage usage;
        // Waiting with wait4 yields the usage of this one child. It is reaped here, so its pid
        // must not be waited for again.
        wait4(peer.pid, &status, 0, &usage);
        peer.pid = -1;
        // User plus system time, as the process clock in Ours also counts both.
        const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                           usage.ru_stime.tv_usec / 1e6;
        state.SetIterationTime(cpu / kFrames);
    }
}

// Manual time makes the reported figure the CPU seconds per frame set above, shown in
// microseconds. One iteration is enough because it already averages 600 frames.
BENCHMARK(Ours)->Name("BM_ScreenCapture720p/ours")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(Anchor)->Name("BM_ScreenCapture720p/anchor")->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMicrosecond);

}  // namespace
