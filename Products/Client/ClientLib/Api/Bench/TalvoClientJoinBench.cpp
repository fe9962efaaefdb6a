// A join to the first picture: from the manager's JoinConf to both clients
// of a two-client call showing the other's first picture in a source tile
// of their call window, per stack: direct (TCP signalling to the router,
// plain RTP), secured (TLS signalling, SRTP) and through the proxy server.
// The clients are headless client processes on one private
// Xvfb and one private PulseAudio server, signed in and bound once by the
// fake portal and manager; the router is the loopback test router. Each
// iteration is one join (answered by the router as soon as both sessions
// arrived) and, out of the time, the manager's leave.
//
// The anchor: two bare framework participants in this process, built and
// joined to the same kind of router at once, each with a capturer fed
// 320 x 240 pictures 15 times a second (the headless clients' scripted
// camera's size and rate) and a renderer drawing with OpenGL on Xvfb, from
// the joins to both showing the other's first picture. Building the
// participants, their capturers and renderers is out of the time: the
// anchor is the call engine's join alone, while the client's time holds
// all it does at the JoinConf (its participant and transports, its media
// devices).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "Kel/AppFramework/KelAppCapturer.h"
#include "Kel/AppFramework/KelAppParticipant.h"
#include "Kel/AppFramework/KelAppRenderer.h"
#include "Kel/Testing/KelTestAppLoopbackParticipant.h"
#include "Kel/Testing/KelTestGlDriver.h"
#include "Kel/Ui/KelOpenGlRenderer.h"
#include "Kel/Ui/KelUi.h"
#include "Products/Client/ClientLib/Api/Tests/TalvoClientTwoClientsTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kJoins = 5;

// ---- ours: the two-client fixture, set up by hand ----

// The stacks a join is measured over.
enum class Stack { Direct, Secure, ProxyServer };

class JoinRig : public TwoClientsSuite {
  public:
    // The fixture's servers, both clients signed in and bound, both set to
    // join over stack.
    bool Start(Stack stack) {
        stack_ = stack;
        SetUpTestSuite();
        suiteUp_ = true;
        SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return false;
        }
        SignInBoth();
        if (HasFatalFailure()) {
            return false;
        }
        const std::string secure = stack == Stack::Secure ? "secure 1" : "secure 0";
        if (stack == Stack::Secure) {
            UseRouter(true);
        }
        for (int i = 0; i < 2; ++i) {
            if (clients_[i]->Ask(secure, "secure") != secure) {
                return false;
            }
        }
        return UseProxy();
    }
    // Both clients' proxy setting: none, or a fresh proxy server (a join
    // through the same one straight after the last call's end was refused
    // its media sockets now and then).
    bool UseProxy() {
        std::string proxy = "proxy none";
        if (stack_ == Stack::ProxyServer) {
            proxyServer_.reset();
            proxyServer_ = std::make_unique<keltest::TestTalvoProxyServer>();
            proxy = "proxy " + proxyServer_->Address();
        }
        for (int i = 0; i < 2; ++i) {
            if (clients_[i]->Ask(proxy, "proxy") != "proxy") {
                return false;
            }
        }
        return true;
    }
    // One join; *took: from the JoinConf to both showing the other's picture.
    bool Join(double *took) {
        if (stack_ == Stack::ProxyServer && !UseProxy()) {
            return false;
        }
        size_t marks[2], watched[2];
        for (int i = 0; i < 2; ++i) {
            marks[i] = clients_[i]->Lines().size();
            if (clients_[i]->Ask("watch", "watching") != "watching") {
                return false;
            }
            watched[i] = clients_[i]->Lines().size();
        }
        const Clock::time_point start = Clock::now();
        JoinBoth(stack_ == Stack::Secure ? SecureRouterAddress("conf1") : RouterAddress("conf1"), marks);
        if (HasFatalFailure()) {
            return false;
        }
        for (int i = 0; i < 2; ++i) {
            if (clients_[i]->WaitLine("shown ", watched[i]).empty()) {
                return false;
            }
        }
        *took = std::chrono::duration<double>(Clock::now() - start).count();
        LeaveBoth(marks);
        return !HasFatalFailure();
    }
    void Stop() {
        if (clients_[0] != nullptr && clients_[1] != nullptr) {
            FinishBoth();
        }
        proxyServer_.reset();
        TearDown();
        if (suiteUp_) {
            TearDownTestSuite();
        }
    }

  private:
    void TestBody() override {}
    Stack stack_ = Stack::Direct;
    std::unique_ptr<keltest::TestTalvoProxyServer> proxyServer_;
    bool suiteUp_ = false;
};

void JoinOurs(benchmark::State &state, Stack stack) {
    JoinRig rig;
    if (!rig.Start(stack)) {
        rig.Stop();
        state.SkipWithError("the fixture did not start (Xvfb, PulseAudio, portal, manager or clients)");
        return;
    }
    for (auto _ : state) {
        double took = 0;
        if (!rig.Join(&took)) {
            state.SkipWithError("a join did not reach both first pictures");
            break;
        }
        state.SetIterationTime(took);
    }
    rig.Stop();
}

// ---- the anchor: two bare framework participants ----

constexpr KelUint32 kWidth = 320, kHeight = 240;
constexpr auto kFramePeriod = std::chrono::milliseconds(66);

KelAllocator *A() { return KelMallocAllocatorGet(); }

// What the drawings saw: each member's first picture in a source tile.
struct Watch {
    const KelAppRenderer *renderers[2] = {};
    std::atomic<bool> shown[2] = {false, false};
};
std::atomic<Watch *> watch{nullptr};

KelInt32 WatchedDrawing(KelWindow *window, const KelYuv420Image *image, const KelRectangle *displayRect) {
    const KelInt32 result = KelOpenGlRendererRenderWindow_(window, image, displayRect);
    Watch *w = watch.load();
    if (w == nullptr || result != KEL_WINDOW_RENDER_OK || image == nullptr || KelYuv420ImageGetWidth(image) < 16) {
        return result;
    }
    for (int i = 0; i < 2; ++i) {
        const KelAppRendererView &view = w->renderers[i]->view;
        if (window >= view.tiles && window < view.tiles + kelAppLayoutTiles &&
            static_cast<KelUint32>(window - view.tiles) < view.sourceWindowCount.load()) {
            w->shown[i] = true;
        }
    }
    return result;
}

// The framework, a display and the focus with its router, for every join.
class AnchorRig {
  public:
    bool ok = false;

    AnchorRig() {
        if (x_.Display().empty()) {
            return;
        }
        x_.Use();
        if (!(frameworkStarted_ = KelAppFrameworkInitialize()) || !(clientStarted_ = KelClientInitialize()) ||
            !(uiStarted_ = KelUiInitialize())) {
            return;
        }
        // The display's own connection keeps the server from resetting; one
        // driver load for the process.
        c_ = xcb_connect(x_.Display().c_str(), nullptr);
        keltest::KeepGlDriverLoaded(x_.Display());
        if (!kelapptest::ConstructLoopbackFocus(&focus_, &focusBuilt_)) {
            return;
        }
        conference_.AttachTo(KelScipSignalingStackGetSignalingStack(&focus_));
        conference_.AddConference("conf1");
        conference_.FollowSourceUpdates(true);
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelAppParticipantGetUdpTransport());
        picture_.resize(kWidth * kHeight * 3 / 2, 128);
        ok = KelScipSignalingStackStart(&focus_);
    }
    ~AnchorRig() {
        KelWindowSetRenderImageFunc_(&KelOpenGlRendererRenderWindow_);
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

    // One call: both built and their pictures flowing to their capturers;
    // then, timed, both joined at once and answered, to both showing the
    // other's first picture (*took); then both leave and are taken apart.
    bool Join(double *took) {
        Watch w;
        Member members[2];
        for (int i = 0; i < 2; ++i) {
            w.renderers[i] = &members[i].renderer;
        }
        watch = &w;
        KelWindowSetRenderImageFunc_(&WatchedDrawing);
        std::atomic<bool> stop{false};
        std::thread pacer;
        bool joined = Build(&members[0], "Ann", 0) && Build(&members[1], "Ben", 1);
        Clock::time_point start = Clock::now();
        if (joined) {
            pacer = std::thread([&] {
                Clock::time_point due = Clock::now();
                while (!stop) {
                    for (Member &m : members) {
                        Send(&m);
                    }
                    due += kFramePeriod;
                    std::this_thread::sleep_until(due);
                }
            });
            const size_t before = conference_.SessionCount();
            start = Clock::now();
            joined = Enter(&members[0]) && Enter(&members[1]) &&
                     keltest::WaitFor([&] { return conference_.SessionCount() == before + 2; });
        }
        if (joined) {
            conference_.AnswerSessions();
            joined = keltest::WaitFor([&] { return w.shown[0] && w.shown[1]; });
        }
        *took = std::chrono::duration<double>(Clock::now() - start).count();
        stop = true;
        if (pacer.joinable()) {
            pacer.join();
        }
        for (Member &m : members) {
            Leave(&m);
        }
        watch = nullptr;
        return joined;
    }

  private:
    struct Member {
        KelAppParticipant participant = nullptr;
        KelAppCapturer capturer{};
        bool capturerBuilt = false, sending = false;
        KelAppRenderer renderer{};
        bool rendererBuilt = false;
    };

    // A participant on loopback with a capturer taking external video and a
    // renderer. The router relays stream ids unchanged: the second one's
    // camera takes its id past a spare source shared and withdrawn first.
    bool Build(Member *m, const char *name, int spares) {
        if (kelapptest::ConstructLoopbackParticipant(&m->participant, name) != 0) {
            m->participant = nullptr;
            return false;
        }
        KelLocalParticipant *lp = KelAppParticipantGetLocalParticipant(&m->participant);
        for (int k = 0; k < spares; ++k) {
            KelLocalSource spare;
            if (KelLocalSourceConstruct(&spare, KEL_SOURCETYPE_APPLICATION, "spare", nullptr, lp, A()) == nullptr) {
                return false;
            }
            const bool shared = KelLocalSourceShare(&spare) == 0;
            KelLocalSourceUnshare(&spare);
            KelLocalSourceDestruct(&spare);
            if (!shared) {
                return false;
            }
        }
        if (!kelapptest::AttachCapturerAndRenderer(&m->participant, &m->capturer, &m->capturerBuilt, &m->renderer,
                                                   &m->rendererBuilt)) {
            return false;
        }
        m->sending = KelAppCapturerStartExternalVideo_(&m->capturer, kelMediaFormat_I420, kWidth, kHeight, 15);
        return m->sending;
    }
    void Send(Member *m) {
        KelVideoFrame frame;
        KelVideoFrameConstructFromStaticBuffer(&frame, picture_.data(), static_cast<KelUint32>(picture_.size()),
                                               kelMediaFormat_I420, kWidth, kHeight, 1, 1, 0, 0, A());
        KelAppCapturerSendExternalVideo_(&m->capturer, &frame);
        KelVideoFrameDestruct(&frame);
    }
    bool Enter(Member *m) {
        KelTransportAddress address;
        if (!KelScipSignalingStackGetListenerAddress(&focus_, 0, &address)) {
            return false;
        }
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP", A());
        KelTransportAddressDestruct(&address);
        const bool joined = KelAppParticipantJoin(&m->participant, &uri);
        KelUriDestruct(&uri);
        return joined;
    }
    void Leave(Member *m) {
        if (m->sending) {
            KelAppCapturerStopExternalVideo_(&m->capturer);
        }
        if (m->participant != nullptr) {
            KelAppParticipantLeave(&m->participant);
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

    keltest::Xvfb x_;
    bool frameworkStarted_ = false, clientStarted_ = false, uiStarted_ = false;
    xcb_connection_t *c_ = nullptr;
    KelScipSignalingStack focus_{};
    bool focusBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
    std::vector<KelUint8> picture_;
};

void JoinAnchor(benchmark::State &state) {
    AnchorRig rig;
    if (!rig.ok) {
        state.SkipWithError("no display, framework or focus");
        return;
    }
    for (auto _ : state) {
        double took = 0;
        if (!rig.Join(&took)) {
            state.SkipWithError("a call did not reach both first pictures");
            break;
        }
        state.SetIterationTime(took);
    }
}

// Each iteration is a whole join: a few, timed by hand (the work is in
// other processes and threads). The anchor is a direct call; the secured
// and proxied joins are reported beside the same anchor.
struct JoinRegistered {
    JoinRegistered() {
        const std::pair<const char *, Stack> stacks[] = {
            {"Direct", Stack::Direct}, {"Secure", Stack::Secure}, {"ProxyServer", Stack::ProxyServer}};
        for (const auto &[name, stack] : stacks) {
            const std::string base = std::string("BM_JoinToFirstPicture") + name;
            benchmark::RegisterBenchmark((base + "/ours").c_str(), JoinOurs, stack)
                ->Iterations(kJoins)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((base + "/anchor").c_str(), JoinAnchor)
                ->Iterations(kJoins)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
} joinRegistered;

}  // namespace
