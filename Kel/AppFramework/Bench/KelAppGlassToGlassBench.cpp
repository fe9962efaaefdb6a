// Glass to glass on loopback: two application participants in a conference
// of the in-process test focus, their media through its router on loopback.
// Ann's capturer takes 640 x 360 pictures as external video at 30 a second
// of wall time (each stamped at its hand-over, the moment a camera's frame
// would arrive) and sends them through the real H.264 encoder plug-in; Ben
// decodes them and his renderer draws them into a tile with OpenGL (Mesa's
// software rasteriser on a private Xvfb). Per picture shown: the wall time
// from its hand-over to the return of the drawing that showed it (the buffer
// swap); p50 and p99. Each picture carries its number in its brightness (28
// levels, far apart for the codec), so the drawing knows which one it shows.
// Reported, not paired (no anchor does this path): the aim is p50 under 150 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Testing/KelTestAppLoopbackParticipant.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Testing/KelTestXvfb.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"

namespace {

using Clock = std::chrono::steady_clock;

KelAllocator *A() { return KelMallocAllocatorGet(); }

constexpr KelUint32 kWidth = 640, kHeight = 360;
constexpr int kLevels = 28;      // picture numbers told apart by brightness
constexpr int kPictures = 450;   // 15 s of call
constexpr auto kPeriod = std::chrono::microseconds(33333);

KelUint8 LevelOf(int number) { return static_cast<KelUint8>(24 + 7 * (number % kLevels)); }

// What the drawings saw: the hand-over time of each picture number's latest
// picture, and the latencies of the pictures shown.
struct Timing {
    std::mutex mutex;
    std::array<Clock::time_point, kLevels> handedOver{};
    std::array<bool, kLevels> pending{};
    std::vector<double> latencyMs;
    const KelAppRenderer *renderer = nullptr;
};
Timing *timing = nullptr;

// The drawing of every window: the OpenGL renderer's, then, for a tile of
// the watched renderer showing a picture, its latency.
KelInt32 TimedDrawing(KelWindow *window, const KelYuv420Image *image, const KelRectangle *displayRect) {
    const KelInt32 result = KelOpenGlRendererRenderWindow_(window, image, displayRect);
    const Clock::time_point shown = Clock::now();
    Timing *t = timing;
    if (t == nullptr || image == nullptr || KelYuv420ImageGetWidth(image) < 16 || result != KEL_WINDOW_RENDER_OK) {
        return result;
    }
    bool tile = false;
    for (const KelWindow &w : t->renderer->view.tiles) {
        tile = tile || &w == window;
    }
    if (!tile) {
        return result;
    }
    const KelUint32 x = KelYuv420ImageGetWidth(image) / 2, y = KelYuv420ImageGetHeight(image) / 2;
    const int luma = KelYuv420ImageGetStartPixelY(image)[y * KelYuv420ImageGetPitchY(image) + x];
    const int number = std::clamp((luma - 24 + 3) / 7, 0, kLevels - 1);
    std::lock_guard<std::mutex> lock(t->mutex);
    if (t->pending[static_cast<size_t>(number)]) {
        t->pending[static_cast<size_t>(number)] = false;
        t->latencyMs.push_back(
            std::chrono::duration<double, std::milli>(shown - t->handedOver[static_cast<size_t>(number)]).count());
    }
    return result;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The two members' call on a private display.
class Call {
  public:
    bool ok = false;

    Call() {
        if (x_.Display().empty()) {
            return;
        }
        x_.Use();
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (!KelAppFrameworkInitialize()) {
            return;
        }
        frameworkStarted_ = true;
        if (!KelClientInitialize()) {
            return;
        }
        clientStarted_ = true;
        if (!KelUiInitialize()) {
            return;
        }
        uiStarted_ = true;
        KelWindowSetRenderImageFunc_(&TimedDrawing);
        // The test's own connection keeps the server from resetting.
        c_ = xcb_connect(x_.Display().c_str(), nullptr);
        // Once that connection holds the server: one driver load for the
        // process, not one per video window.
        keltest::KeepGlDriverLoaded(x_.Display());
        if (!kelapptest::ConstructLoopbackFocus(&focus_, &focusBuilt_)) {
            return;
        }
        conference_.AttachTo(KelScipSignalingStackGetSignalingStack(&focus_));
        conference_.AddConference("conf1");
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelAppParticipantGetUdpTransport());
        conference_.KeepSelectionWhenVideoOff(true);
        if (!KelScipSignalingStackStart(&focus_) || !Build(&ann_, "Ann", true) || !Build(&ben_, "Ben", false) ||
            !Join(&ann_) || !Join(&ben_)) {
            return;
        }
        picture_.resize(kWidth * kHeight * 3 / 2, 128);
        ok = true;
    }
    ~Call() {
        KelWindowSetRenderImageFunc_(nullptr);
        for (Member *m : {&ann_, &ben_}) {
            if (m->capturerBuilt) {
                KelAppCapturerStopExternalVideo_(&m->capturer);
            }
            if (m->participant != nullptr) {
                KelAppParticipantLeave(&m->participant);
            }
        }
        for (Member *m : {&ann_, &ben_}) {
            if (m->participant != nullptr) {
                keltest::WaitFor([&] {
                    return KelLocalParticipantGetState(KelAppParticipantGetLocalParticipant(&m->participant)) ==
                           KEL_LOCALPARTICIPANTCALLSTATE_IDLE;
                });
            }
            if (m->capturerBuilt) {
                KelAppCapturerDetachParticipant_(&m->capturer);
                KelAppCapturerDestruct(&m->capturer);
            }
            if (m->rendererBuilt) {
                KelAppRendererDetachParticipant_(&m->renderer);
                KelAppRendererDestruct(&m->renderer);
            }
            if (m->participant != nullptr) {
                KelAppParticipantDestruct(&m->participant);
            }
        }
        conference_.Stop();
        router_.reset();
        if (focusBuilt_) {
            KelScipSignalingStackStop(&focus_);
            KelScipSignalingStackDestruct(&focus_);
        }
        if (c_ != nullptr) {
            xcb_disconnect(c_);
        }
        if (uiStarted_) {
            KelUiUninitialize();
        }
        if (clientStarted_) {
            KelClientUninitialize();
        }
        if (frameworkStarted_) {
            KelAppFrameworkUninitialize();
        }
    }

    const KelAppRenderer *Viewer() const { return &ben_.renderer; }

    // Hands over picture number n, stamped now.
    void Send(int n, Timing *t) {
        std::fill(picture_.begin(), picture_.begin() + kWidth * kHeight, LevelOf(n));
        {
            std::lock_guard<std::mutex> lock(t->mutex);
            t->handedOver[static_cast<size_t>(n % kLevels)] = Clock::now();
            t->pending[static_cast<size_t>(n % kLevels)] = true;
        }
        KelVideoFrame frame;
        KelVideoFrameConstructFromStaticBuffer(&frame, picture_.data(), static_cast<KelUint32>(picture_.size()),
                                               kelMediaFormat_I420, kWidth, kHeight, 1, 1, 0, 0, A());
        KelAppCapturerSendExternalVideo_(&ann_.capturer, &frame);
        KelVideoFrameDestruct(&frame);
    }

  private:
    struct Member {
        KelAppParticipant participant = nullptr;
        KelAppCapturer capturer{};
        bool capturerBuilt = false;
        KelAppRenderer renderer{};
        bool rendererBuilt = false;
    };

    // A participant on loopback with a capturer and a renderer; the sender's
    // capturer takes external video.
    bool Build(Member *m, const char *name, bool sends) {
        const KelInt result = kelapptest::ConstructLoopbackParticipant(&m->participant, name);
        if (result != 0) {
            m->participant = nullptr;
            return false;
        }
        if (!kelapptest::AttachCapturerAndRenderer(&m->participant, &m->capturer, &m->capturerBuilt, &m->renderer,
                                                   &m->rendererBuilt)) {
            return false;
        }
        return !sends || KelAppCapturerStartExternalVideo_(&m->capturer, kelMediaFormat_I420, kWidth, kHeight, 30);
    }
    bool Join(Member *m) {
        KelTransportAddress address;
        if (!KelScipSignalingStackGetListenerAddress(&focus_, 0, &address)) {
            return false;
        }
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP", A());
        KelTransportAddressDestruct(&address);
        const size_t before = conference_.SessionCount();
        const bool joined = KelAppParticipantJoin(&m->participant, &uri);
        KelUriDestruct(&uri);
        if (!joined || !keltest::WaitFor([&] { return conference_.SessionCount() == before + 1; })) {
            return false;
        }
        conference_.AnswerSessions();
        return true;
    }

    keltest::Xvfb x_;
    bool frameworkStarted_ = false;
    bool clientStarted_ = false;
    bool uiStarted_ = false;
    xcb_connection_t *c_ = nullptr;
    KelScipSignalingStack focus_{};
    bool focusBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
    Member ann_, ben_;
    std::vector<KelUint8> picture_;
};

void BM_GlassToGlass(benchmark::State &state) {
    for (auto _ : state) {
        Timing t;
        Call call;
        if (!call.ok) {
            state.SkipWithError("no call (Xvfb, the framework or the conference)");
            return;
        }
        t.renderer = call.Viewer();
        timing = &t;
        // Pictures flow until Ben shows the first, then the measured ones.
        int n = 0;
        Clock::time_point due = Clock::now();
        const bool first = keltest::WaitFor([&] {
            call.Send(n++, &t);
            due += kPeriod;
            std::this_thread::sleep_until(due);
            std::lock_guard<std::mutex> lock(t.mutex);
            return !t.latencyMs.empty();
        });
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            t.latencyMs.clear();
        }
        for (int k = 0; first && k < kPictures; ++k) {
            call.Send(n++, &t);
            due += kPeriod;
            std::this_thread::sleep_until(due);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last pictures' way
        std::vector<double> latencies;
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            latencies = t.latencyMs;
        }
        timing = nullptr;
        const double p50 = Percentile(latencies, 0.5), p99 = Percentile(latencies, 0.99);
        state.counters["p50_ms"] = p50;
        state.counters["p99_ms"] = p99;
        state.counters["shown"] = static_cast<double>(latencies.size());
        std::printf("Glass to glass, 640x360 at 30/s through the router on loopback: p50 %.1f ms, p99 %.1f ms; "
                    "%zu of %d pictures shown (aim: p50 under 150 ms)\n",
                    p50, p99, latencies.size(), kPictures);
        if (!first) {
            state.SkipWithError("no picture shown");
        }
    }
}
BENCHMARK(BM_GlassToGlass)->Name("BM_GlassToGlass360p/latency")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
