// CPU per second of call of one client: audio (G.711, 20 ms frames) and
// 640 x 360 test-codec video at 30 pictures a second (about 1 Mbit/s).
// - BM_CallSecondPerClient/ours: three local participants over SCIP stacks in
//   a conference of the test focus, whose media router relays every member's
//   streams to the other two, in real time on the socket/timer loop. The
//   process's CPU over each second of call, less the router's relaying
//   thread, divided by three.
// - BM_CallSecondPerClient/anchor_bare: the same streams both ways between
//   two bare media sessions of the session rig (no signalling, no
//   conference; the rig's test clock jumps between timers), divided by two.
// A conference client receives two of each stream where a bare session
// receives one. The time from MakeCall to the first decoded picture of the
// last member to join is reported as the counter first_picture_ms.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/MediaPayload/KelConnectionCapabilities.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestConferenceMember.h"
#include "Kel/Testing/KelTestConnection.h"
#include "Kel/Testing/KelTestMediaRouter.h"
#include "Kel/Testing/KelTestScipLoopback.h"
#include "Kel/Testing/KelTestSessionRig.h"
#include "Kel/Testing/KelTestVideoCodec.h"

namespace {

// Integer division gives 4166 bytes, which at 30 pictures a second is 999840 bit/s.
constexpr KelUint32 kPictureBytes = 1000000 / 8 / 30;

// Counts the CPU time of every thread in the process, the router's thread included, which is why
// BM_Ours has to subtract that part. Time spent sleeping is not counted.
double ProcessCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

KelAllocator *A() { return KelMallocAllocatorGet(); }

// Describes one audio or video connection and adds it to the participant. The codec names used
// here must equal those under which AddMember registers the plug-ins. Payload type 0 is the static
// number of PCMU, and 96 is the first of the dynamic range.
void AddConnection(KelLocalParticipant *lp, KelUdpTransport *udp, KelSourceType type) {
    KelConnection c;
    KelConnectionConstruct(&c, type == KEL_SOURCETYPE_AUDIO ? 1 : 2, type, KEL_PROFILE_AVPF, A());
    keltest::AddMediaComponents(&c, KelUdpTransportGetTransport(udp), "127.0.0.1:0", "127.0.0.1:0", false, A());
    if (type == KEL_SOURCETYPE_VIDEO) {
        KelConnectionAddTalvoExtensionHeaders(&c, A());
        KelConnectionAddTalvoFeedbackMessages(&c, A());
    }
    KelVector_KelMedia media;
    KelVectorConstructDefault(&media, A());
    KelMedia m;
    if (type == KEL_SOURCETYPE_AUDIO) {
        KelMediaConstruct(&m, 0, "PCMU", A());
        KelMediaSetClockRate(&m, 8000);
        KelMediaSetNumberOfChannels(&m, 1);
    } else {
        KelMediaConstruct(&m, 96, keltest::kTestVideoName, A());
        KelMediaSetClockRate(&m, keltest::kTestVideoClockRate);
    }
    KelVectorPushBack(&media, &m);
    KelMediaDestruct(&m);
    KelConnectionSetMedia(&c, &media);
    KelVectorDestruct(&media);
    KelLocalParticipantAddMediaConnection(lp, &c);
    KelConnectionDestruct(&c);
}

void SendPicture(KelLocalSource *camera, KelUint32 sequence) {
    // The flag is set for sequences 0, 300, 600 and so on, once in ten seconds of call. The frame
    // carries this small struct and not 640 x 360 pixels, so the cost of making real images stays
    // out of the measurement.
    keltest::TestPicture picture{sequence, sequence % 300 == 0, kPictureBytes};
    KelVideoFrame frame;
    KelVideoFrameConstructFromStaticBuffer(&frame, &picture, sizeof picture, keltest::kTestVideoFormat, 640, 360, 1, 1,
                                           0, 0, A());
    KelLocalSourceSendFrame(camera, KelVideoFrameGetBase(&frame));
    KelVideoFrameDestruct(&frame);
}

// Three members with a microphone (ids 1, 5, 9) and a camera (3, 7, 11).
class Conference : public keltest::ScipLoopback {
  public:
    // Becomes true only at the end of the constructor, once the last member has decoded a picture.
    // The constructor returns early on failure, and the destructor still runs then, so it goes by
    // the flags and counts that record how far construction came.
    bool ok = false;
    double firstPictureMs = 0;

    Conference() {
        if (!KelClientInitialize() || !KelScipPlugInInitialize()) {
            return;
        }
        BuildScipLoopback("Conference bench loop");
        focusBuilt_ = StartScipStack(&focus_, "focus");
        if (!loopBuilt_ || !focusBuilt_) {
            return;
        }
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus_);
        conference_.AttachTo(fs);
        conference_.AddConference("conf1");
        router_ = std::make_unique<keltest::TestMediaRouter>(&conference_, KelUdpTransportGetTransport(&udp_));
        // All members are built before anyone joins, so their setup is not part of the time to the
        // first picture.
        for (int i = 0; i < 3; ++i) {
            if (!AddMember(i)) {
                return;
            }
        }
        // a and b meet; the time c takes to its first picture of a is the
        // one reported (pictures keep coming meanwhile).
        if (!Join(0) || !Join(1)) {
            return;
        }
        // Taken before the call is made, so the figure includes signalling and the wait for the
        // join as well as media.
        const auto start = std::chrono::steady_clock::now();
        if (!Join(2)) {
            return;
        }
        KelUint32 n = 0;
        // Sends one picture from each camera, waits 10 ms and then looks, so the result has a
        // grain of about 10 ms. Source 3 is the camera of the first member, and FramesOf is asked
        // of the third.
        const bool seen = keltest::Until([&] {
            for (KelLocalSource &camera : cameras_) {
                SendPicture(&camera, n);
            }
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return members_[2]->FramesOf(3) > 0;
        });
        firstPictureMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Keeps the numbering going, so that OneSecond does not repeat sequence numbers the
        // receivers have already had.
        sequence_ = n;
        ok = seen;
    }
    // Takes things down from the users to what they use. Calls end first, then sources go before
    // the participant they were constructed on, and participants before their signalling stacks.
    // The endpoints are freed after that, because participants and callbacks hold pointers to
    // them.
    ~Conference() {
        for (auto &m : members_) {
            if (m->lpBuilt) {
                KelLocalParticipantEndCall(&m->lp);
            }
        }
        for (size_t i = 0; i < members_.size(); ++i) {
            // Sources are built in member order and construction stops at the first failure, so
            // the count marks exactly which array entries exist.
            if (i < sourcesBuilt_) {
                KelLocalSourceDestruct(&mics_[i]);
                KelLocalSourceDestruct(&cameras_[i]);
            }
            if (members_[i]->lpBuilt) {
                KelLocalParticipantDestruct(&members_[i]->lp);
            }
        }
        conference_.Stop();
        router_.reset();
        StopScipLoopback();
        for (auto &m : members_) {
            if (m->stackBuilt) {
                KelScipSignalingStackDestruct(&m->stack);
            }
        }
        if (focusBuilt_) {
            KelScipSignalingStackDestruct(&focus_);
        }
        members_.clear();
        DestroyScipLoopback();
        KelScipPlugInUninitialize();
        KelClientUninitialize();
    }

    // One second of call: 50 audio frames and 30 pictures from every member,
    // paced by the clock.
    void OneSecond() {
        const auto start = std::chrono::steady_clock::now();
        int pictures = 0;
        for (int k = 0; k < 50; ++k) {
            // Deadlines are computed from the start and not from the previous wake-up, so the time
            // spent sending does not stretch the second.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * k));
            for (KelLocalSource &mic : mics_) {
                keltest::SendTone(&mic);
            }
            // Picture p is due at the first audio step at or after p / 30 s: picture 0 at k = 0,
            // picture 1 at k = 2 (1000 <= 1200). At k = 49 the limit is 29400, which admits
            // picture 29, so exactly 30 go out.
            for (; pictures * 1000 <= k * 20 * 30; ++pictures) {
                for (KelLocalSource &camera : cameras_) {
                    SendPicture(&camera, sequence_);
                }
                ++sequence_;
            }
        }
        // The last audio step is at 980 ms. Waiting out the rest lets work caused by the final
        // frames fall within this second's CPU reading.
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
    double RouterCpu() { return router_ != nullptr ? router_->CpuSeconds() : 0; }

  private:
    bool AddMember(int i) {
        // The endpoint is allocated on its own because its address is handed out as callback data.
        // Stored directly in the vector, it would move when the next member is added.
        members_.push_back(std::make_unique<keltest::Endpoint>());
        keltest::Endpoint *e = members_.back().get();
        const std::string name(1, static_cast<char>('a' + i));
        e->name = name;
        e->stackBuilt = StartScipStack(&e->stack, name.c_str());
        KelInt result = -1;
        e->lpBuilt = e->stackBuilt &&
                     KelLocalParticipantConstruct(&e->lp, name.c_str(), KelScipSignalingStackGetSignalingStack(&e->stack),
                                                  false, nullptr, KelSocketTimerLoopGetTimerManager(&loop_), e, A(),
                                                  &result) != nullptr;
        if (!e->lpBuilt) {
            return false;
        }
        e->Register();
        // Only notes the event by name; Join waits for the same string.
        KelLocalParticipantRegisterConferenceJoinedCallback(
            &e->lp, [](KelLocalParticipant *, void *ud) { static_cast<keltest::Endpoint *>(ud)->Add("joined"); });
        KelLocalParticipantRegisterEncoderPlugIn(&e->lp, "PCMU", KelG711EncoderPlugInGetPlugIn(), nullptr);
        KelLocalParticipantRegisterDecoderPlugIn(&e->lp, "PCMU", KelG711DecoderPlugInGetPlugIn(), nullptr);
        KelLocalParticipantRegisterEncoderPlugIn(&e->lp, keltest::kTestVideoName, keltest::TestVideoEncoderPlugIn(),
                                                 &stats_[i]);
        KelLocalParticipantRegisterDecoderPlugIn(&e->lp, keltest::kTestVideoName, keltest::TestVideoDecoderPlugIn(),
                                                 &stats_[i]);
        AddConnection(&e->lp, &udp_, KEL_SOURCETYPE_AUDIO);
        AddConnection(&e->lp, &udp_, KEL_SOURCETYPE_VIDEO);
        // The router relays unchanged: every member's ids differ (a spare
        // source of a type without a connection uses an id up).
        for (int k = 0; k < 2 * i; ++k) {
            KelLocalSource spare;
            KelLocalSourceConstruct(&spare, KEL_SOURCETYPE_APPLICATION, "spare", nullptr, &e->lp, A());
            KelLocalSourceShare(&spare);
            KelLocalSourceDestruct(&spare);
        }
        if (KelLocalSourceConstruct(&mics_[i], KEL_SOURCETYPE_AUDIO, "mic", nullptr, &e->lp, A()) == nullptr) {
            return false;
        }
        if (KelLocalSourceConstruct(&cameras_[i], KEL_SOURCETYPE_VIDEO, "camera", nullptr, &e->lp, A()) == nullptr) {
            // This member is not counted yet, so the destructor would pass over its microphone; it
            // has to be released here.
            KelLocalSourceDestruct(&mics_[i]);
            return false;
        }
        // Counted before sharing, so that a failed share still leaves both sources to the
        // destructor.
        ++sourcesBuilt_;
        return KelLocalSourceShare(&mics_[i]) == 0 && KelLocalSourceShare(&cameras_[i]) == 0;
    }
    // Calls the conference as one member and returns once that member has been told it joined.
    // Joins must run one after another, because the wait below expects the session count to grow
    // by exactly one.
    bool Join(int i) {
        keltest::Endpoint *e = members_[static_cast<size_t>(i)].get();
        KelTransportAddress address;
        if (!KelScipSignalingStackGetListenerAddress(&focus_, 0, &address)) {
            return false;
        }
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP", A());
        KelTransportAddressDestruct(&address);
        // Read before the call goes out. Read later, it might already include the new session, and
        // the wait would then never see before + 1.
        const size_t before = conference_.SessionCount();
        const bool called = KelLocalParticipantMakeCall(&e->lp, &uri) == KEL_MAKECALL_OK;
        KelUriDestruct(&uri);
        if (!called || !keltest::Until([&] { return conference_.SessionCount() == before + 1; })) {
            return false;
        }
        // The focus can answer only once the session has arrived, so this comes after the wait on
        // the count.
        conference_.AnswerSessions();
        return e->WaitFor("joined");
    }

    KelScipSignalingStack focus_{};
    bool focusBuilt_ = false;
    keltest::TestConference conference_;
    std::unique_ptr<keltest::TestMediaRouter> router_;
    std::vector<std::unique_ptr<keltest::Endpoint>> members_;
    // Encoder and decoder plug-ins of member i get the address of entry i, so the array must
    // outlast the participants. The destructor body destructs them before any field goes away.
    keltest::TestVideoStats stats_[3];
    KelLocalSource mics_[3]{}, cameras_[3]{};
    KelUint32 sequence_ = 0;
    size_t sourcesBuilt_ = 0;  // members whose microphone and camera exist
};

void BM_Ours(benchmark::State &state) {
    // Built outside the loop, so connecting and the first pictures are not part of the timed
    // iterations.
    Conference conference;
    if (!conference.ok) {
        state.SkipWithError("no conference");
        return;
    }
    for (auto _ : state) {
        const double cpu = ProcessCpu(), router = conference.RouterCpu();
        conference.OneSecond();
        // Both clocks are read over the same second and their growth is subtracted: 30 ms for the
        // process and 6 ms for the router would give 8 ms per client.
        state.SetIterationTime(((ProcessCpu() - cpu) - (conference.RouterCpu() - router)) / 3);
    }
    state.counters["first_picture_ms"] = conference.firstPictureMs;
}

void BM_AnchorBare(benchmark::State &state) {
    keltest::SessionRig rig(false, false);
    if (!rig.ok || !rig.Start()) {
        state.SkipWithError("no sessions");
        return;
    }
    std::vector<KelInt16> tone(160);
    for (size_t i = 0; i < tone.size(); ++i) {
        // A sawtooth from -8000 to 7600 with a period of 40 samples. The 160 samples hold four
        // whole periods, so the same block can be sent repeatedly without a jump at the seam.
        tone[i] = static_cast<KelInt16>((i % 40) * 400 - 8000);
    }
    KelUint32 sequence = 0;
    for (auto _ : state) {
        const double cpu = ProcessCpu();
        int pictures = 0;
        for (int k = 0; k < 50; ++k) {
            for (keltest::RigSide *side : {&rig.sideA, &rig.sideB}) {
                rig.SendAudio(side, tone);
            }
            // The same schedule as in OneSecond, 50 audio steps and 30 pictures, so that both
            // benchmarks send equal streams per side.
            for (; pictures * 1000 <= k * 20 * 30; ++pictures) {
                for (keltest::RigSide *side : {&rig.sideA, &rig.sideB}) {
                    rig.SendVideo(side, keltest::TestPicture{sequence, sequence % 300 == 0, kPictureBytes});
                }
                ++sequence;
            }
            // Advances the rig's clock by 20 ms without waiting for real time. Fifty steps make a
            // second of call, and since CPU time is measured, the shorter wall time does not
            // distort the result.
            rig.Run(20 * keltest::kMs);
        }
        state.SetIterationTime((ProcessCpu() - cpu) / 2);
    }
}

// Manual time makes the reported figure the CPU share passed to SetIterationTime and not the wall
// time, which for this benchmark is about a second per iteration whatever the load. The fixed
// count of three keeps the library from choosing its own.
BENCHMARK(BM_Ours)->Name("BM_CallSecondPerClient/ours")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnchorBare)
    ->Name("BM_CallSecondPerClient/anchor_bare")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
