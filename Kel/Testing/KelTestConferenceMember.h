// A local participant for tests of calls and conferences over real SCIP
// stacks: one endpoint's stack and participant, whose callbacks write what
// happened as text (and count the media that arrives by source), a wait for
// loopback answers, and a microphone's 20 ms of tone.
#ifndef KEL_TESTING_KELTESTCONFERENCEMEMBER_H
#define KEL_TESTING_KELTESTCONFERENCEMEMBER_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Audio/KelAudioFrame.h"
#include "Kel/Audio/KelPcmFrame.h"
#include "Kel/Client/KelLocalParticipant.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"

namespace keltest {

// Loopback answers come within milliseconds; half a minute (a loaded
// machine included) means lost.
inline bool Until(const std::function<bool()> &done) {
    // The deadline is fixed once on the steady clock, so a change of the system time neither
    // shortens nor lengthens the wait.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        // The limit is checked only after done() has said no, so done runs at least once, and a
        // condition that already holds returns without sleeping.
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sends 20 ms of an 8 kHz tone on mic.
inline void SendTone(KelLocalSource *mic) {
    // 20 ms at 8000 samples a second is 160 samples.
    std::vector<KelInt16> samples(160);
    for (size_t i = 0; i < samples.size(); ++i) {
        // A sawtooth from -8000 up to 39 * 400 - 8000 = 7600 that repeats every 40 samples, so 200
        // Hz. 160 samples hold four whole periods, so frames sent one after another join without a
        // jump. The sum is unsigned and wraps below zero for the first 20 steps; narrowing to 16
        // bits gives the negative sample.
        samples[i] = static_cast<KelInt16>((i % 40) * 400 - 8000);
    }
    KelPcmFrame pcm;
    KelPcmFrameConstruct(&pcm, 16, 8000, 1, KelMallocAllocatorGet());
    KelPcmFrameSetSamples(&pcm, static_cast<KelUint>(samples.size()), samples.data());
    KelAudioFrame frame;
    KelAudioFrameConstruct(&frame, &pcm, 0, 0, KelMallocAllocatorGet());
    KelLocalSourceSendFrame(mic, KelAudioFrameGetBase(&frame));
    KelAudioFrameDestruct(&frame);
    KelPcmFrameDestruct(&pcm);
}

// What CallReceived does with an offer. The two Inside values act within the callback; Later,
// RejectLater and Never all just keep a copy in pending, and the test does the rest.
enum class Answer { Inside, Later, RejectInside, RejectLater, Never };

// One endpoint: a SCIP stack on the shared loop and a local participant on
// it whose callbacks write what happened as text.
struct Endpoint {
    std::string name;
    KelScipSignalingStack stack{};
    bool stackBuilt = false;
    KelLocalParticipant lp{};
    bool lpBuilt = false;
    // Read without the mutex when a call arrives, so set it before one can be offered.
    Answer answer = Answer::Inside;
    // Guards events, pending, framesBySource and onEvent. It is not recursive, and it makes an
    // Endpoint immovable, so the pointer the callbacks get stays good for the object's life.
    std::mutex mutex;
    std::vector<std::string> events;
    std::unique_ptr<KelCall> pending;  // the offered call, when answered later
    std::atomic<int> audioFrames{0};
    std::map<KelUint, int> framesBySource;  // under mutex
    std::function<void(const std::string &)> onEvent;  // under mutex; run after an event is written, on its thread

    // The hook is copied under the lock but run after its release, so it may itself call Has,
    // Events or OnEvent without deadlock. The event is already in the list by then.
    void Add(const std::string &e) {
        std::function<void(const std::string &)> hook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
            hook = onEvent;
        }
        if (hook) {
            hook(e);
        }
    }
    // Replaces the earlier hook; an empty function clears it. Past events are not replayed, and an
    // Add that has already copied the old hook may still run it after this returns.
    void OnEvent(std::function<void(const std::string &)> hook) {
        std::lock_guard<std::mutex> lock(mutex);
        onEvent = std::move(hook);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    // Matches the whole text and leaves the event in place, so a second "answered peer" cannot be
    // told from the first; count in Events() for that.
    bool Has(const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string &x : events) {
            if (x == e) {
                return true;
            }
        }
        return false;
    }
    bool WaitFor(const std::string &e) {
        const bool got = Until([&] { return Has(e); });
        if (!got) {
            // A non-fatal failure: the test goes on, so a caller that depends on the event must
            // check the result.
            ADD_FAILURE() << name << ": no \"" << e << "\" among " << ::testing::PrintToString(Events());
        }
        return got;
    }
    KelLocalParticipantCallState State() { return KelLocalParticipantGetState(&lp); }

    // An unchecked cast: the participant's user data must be the Endpoint itself.
    static Endpoint *Of(void *userData) { return static_cast<Endpoint *>(userData); }
    static void CallReceived(KelLocalParticipant *lp, KelCall *call, KelBool focus, void *ud) {
        Endpoint *e = Of(ud);
        // Written before the switch, so "received" precedes whatever the answer brings. Add must
        // also have released the mutex before the default case locks it.
        e->Add(std::string("received ") + (focus ? "focus" : "peer"));
        switch (e->answer) {
            case Answer::Inside: EXPECT_TRUE(KelLocalParticipantAnswerCall(lp, call)); break;
            case Answer::RejectInside: KelLocalParticipantRejectPendingCall(lp); break;
            default: {
                auto copy = std::make_unique<KelCall>();
                KelCallConstructCopy(copy.get(), call);
                std::lock_guard<std::mutex> lock(e->mutex);
                // A newer offer replaces one nobody took; the old call is destructed first, since
                // the unique_ptr does not call KelCallDestruct.
                if (e->pending) {
                    KelCallDestruct(e->pending.get());
                }
                e->pending = std::move(copy);
            }
        }
    }
    static void CallAnswered(KelLocalParticipant *, KelBool focus, void *ud) {
        Of(ud)->Add(std::string("answered ") + (focus ? "focus" : "peer"));
    }
    static void CallEnded(KelLocalParticipant *, void *, KelLocalParticipantCallEndReason reason, void *ud) {
        // The reason appears as its number: a reason of value 2 reads "ended 2".
        Of(ud)->Add("ended " + std::to_string(reason));
    }
    static void ParticipantAdded(KelLocalParticipant *, KelRemoteParticipant *p, void *ud) {
        Of(ud)->Add(std::string("participant added ") + KelRemoteParticipantGetName(p));
    }
    static void ParticipantRemoved(KelLocalParticipant *, KelRemoteParticipant *p, void *ud) {
        Of(ud)->Add(std::string("participant removed ") + KelRemoteParticipantGetName(p));
    }
    static void SourceAdded(KelLocalParticipant *, KelRemoteParticipant *, KelRemoteSource *s, void *ud) {
        Of(ud)->Add("source added " + std::to_string(KelRemoteSourceGetId(s)));
    }
    static void SourceRemoved(KelLocalParticipant *, KelRemoteParticipant *, KelRemoteSource *s, void *ud) {
        Of(ud)->Add("source removed " + std::to_string(KelRemoteSourceGetId(s)));
    }
    static void ShowSource(KelLocalParticipant *, KelLocalSource *s, KelInt32 w, KelInt32 h, KelInt32 fps, void *ud) {
        // Source 7 asked for 640 by 360 at 30 reads "show 7 640x360@30".
        Of(ud)->Add("show " + std::to_string(KelLocalSourceGetId(s)) + " " + std::to_string(w) + "x" +
                    std::to_string(h) + "@" + std::to_string(fps));
    }
    static void HideSource(KelLocalParticipant *, KelLocalSource *s, void *ud) {
        Of(ud)->Add("hide " + std::to_string(KelLocalSourceGetId(s)));
    }
    // Only counts: no event is written and no hook runs, so tests poll audioFrames, Frames or
    // FramesOf. audioFrames rises before the map does, so a reader may briefly see it ahead.
    static void ReceivedMedia(KelLocalParticipant *, KelRemoteSource *s, KelMediaFrame *frame, void *ud) {
        if (frame->sourceType == 1) {
            ++Of(ud)->audioFrames;
        }
        std::lock_guard<std::mutex> lock(Of(ud)->mutex);
        ++Of(ud)->framesBySource[KelRemoteSourceGetId(s)];
    }
    std::map<KelUint, int> Frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return framesBySource;
    }
    int FramesOf(KelUint source) {
        std::lock_guard<std::mutex> lock(mutex);
        // A look-up with find, as operator[] would add a zero entry that Frames() then shows.
        auto it = framesBySource.find(source);
        return it != framesBySource.end() ? it->second : 0;
    }
    // Needs lp constructed already.
    void Register() {
        KelLocalParticipantRegisterCallReceivedCallback(&lp, CallReceived);
        KelLocalParticipantRegisterCallAnsweredCallback(&lp, CallAnswered);
        KelLocalParticipantRegisterCallEndedCallback(&lp, CallEnded);
        KelLocalParticipantRegisterParticipantAddedCallback(&lp, ParticipantAdded);
        KelLocalParticipantRegisterParticipantRemovedCallback(&lp, ParticipantRemoved);
        KelLocalParticipantRegisterSourceAddedCallback(&lp, SourceAdded);
        KelLocalParticipantRegisterSourceRemovedCallback(&lp, SourceRemoved);
        KelLocalParticipantRegisterShowSourceCallback(&lp, ShowSource);
        KelLocalParticipantRegisterHideSourceCallback(&lp, HideSource);
        KelLocalParticipantRegisterReceivedMediaCallback(&lp, ReceivedMedia);
    }
    // The call offered and not answered yet.
    bool TakePending(KelCall *out) {
        // On false, *out is untouched. On true, its old content is overwritten without being
        // destructed, so pass one that holds no call.
        std::lock_guard<std::mutex> lock(mutex);
        if (!pending) {
            return false;
        }
        *out = *pending;
        // Frees the storage without KelCallDestruct, because the content now belongs to *out and
        // the caller destructs it there.
        pending.reset();
        return true;
    }
    void DropPending() {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending) {
            KelCallDestruct(pending.get());
            pending.reset();
        }
    }
    // Ends only an offer never taken; stack and lp are not destructed here and must be taken down
    // by whoever built them.
    ~Endpoint() { DropPending(); }
};

}  // namespace keltest

#endif
