// The call's controls on the bridge against the fake library: volumes and
// mutes, the video area's size, the self view's mode set and read back, and
// the conference layout read, set, and changed by shares unless the user
// chose a layout.
#include <gtest/gtest.h>

#include <QTest>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Requests/TWRequestResponseConferenceLayout.h"
#include "source/Requests/TWRequestResponsePreviewMode.h"
#include "source/Requests/TWRequestResponseResizeVideo.h"
#include "source/Requests/TWRequestResponseSetVolumeOrMute.h"
#include "source/Requests/TWRequestResponseVisibleStreams.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Tests/Support/TWBridgeEmitted.h"
#include "source/Tests/Support/TWFakeLog.h"

// Qt and GLib are not built with ThreadSanitizer (see the bridge's own suite).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace twbridgecontrols {

// Upper bound for each wait, in milliseconds. QTest::qWaitFor returns as soon as its condition
// holds, so a passing run doesn't spend this time; only a missing result does.
constexpr int kWaitMs = 20000;

// The library's side: its layout and its self view's mode.
struct Library {
    // Taken by the fake's handlers when they read the fields below and by tests when they change
    // them.
    std::mutex mutex;
    // This and the limit below are the layout a read returns. No test changes them and a sent
    // layout isn't written back, so each read finds 0 and 6.
    uint32_t displayPreferred = 0;
    int32_t participantLimit = 6;
    uint32_t previewMode = 2;
    int32_t shown = 4;  // participants the video shows; -1: the request fails
};

class BridgeControls : public ::testing::Test {
  protected:
    // The order matters: the shortened delays and the script are in place before the bridge is
    // built, so it meets them from its first call. The emitted objects are connected last, once
    // the fake is idle, so the tests' counts start from a settled bridge.
    void SetUp() override {
        TalvoClientFakeReset();
        TWBridgeTimingReset();
        TWBridgeTimingGet().minimumActionDelayMs = 1;
        TWBridgeTimingGet().layoutLaterMs = 1;
        TWBridgeTimingGet().visibleAttendeesMs = 1;
        TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
        // The handlers capture this copy of the pointer and not the fixture, so the Library lives
        // as long as any copy of the script does.
        std::shared_ptr<Library> library = library_;
        script.requests[TALVO_CLIENT_REQUEST_PRIVATE] = [library](void *data, uint32_t) {
            auto *tunnel = static_cast<TalvoClientRequestPrivate_ *>(data);
            // Several requests share the private tunnel; those other than the layout read get 0
            // back with their data untouched.
            if (tunnel->requestType != TALVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT) {
                return 0u;
            }
            // EXPECT and not ASSERT, because a fatal assertion returns void and can't stand in a
            // lambda that returns a value. Of the 20 bytes only the first 8 are filled here: the
            // preferred flag, then the limit.
            EXPECT_EQ(tunnel->dataSize, 20u);
            std::lock_guard<std::mutex> lock(library->mutex);
            std::memcpy(static_cast<char *>(tunnel->data), &library->displayPreferred, 4);
            std::memcpy(static_cast<char *>(tunnel->data) + 4, &library->participantLimit, 4);
            return 0u;
        };
        script.requests[TALVO_CLIENT_REQUEST_GET_PREVIEW_MODE] = [library](void *data, uint32_t length) {
            EXPECT_EQ(length, 8u);
            std::lock_guard<std::mutex> lock(library->mutex);
            // Fills the first of the two words; the second stays as the caller left it.
            std::memcpy(data, &library->previewMode, 4);
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        script.requests[TALVO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS] = [library](void *data, uint32_t length) {
            EXPECT_EQ(length, 7712u);
            std::lock_guard<std::mutex> lock(library->mutex);
            // The failure is returned before the buffer is touched, so the caller can't take a
            // count from it.
            if (library->shown < 0) {
                return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE);
            }
            // The count goes to bytes 7704 to 7707 of the 7712, the last word but one.
            std::memcpy(static_cast<char *>(data) + 7704, &library->shown, 4);
            return static_cast<uint32_t>(TALVO_CLIENT_REQUEST_RESULT_OK);
        };
        TalvoClientFakeSetScript(script);
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        ASSERT_TRUE(TWBridgeEmittedConnect(bridge_.get(), emitted_, kWaitMs));
    }
    void TearDown() override {
        // The bridge goes first, while the fake still has its script and the short delays still
        // apply; only then are both put back for the next test.
        bridge_.reset();
        TalvoClientFakeReset();
        TWBridgeTimingReset();
    }

    // Hands the request to the bridge and waits until it was handled.
    void Send(TWRequestResponse *request) {
        // Callers pass a newly allocated request and don't use it again afterwards. The flag is
        // shared with the posted task, so it stays valid even if the wait gives up first. Because
        // the call returns only after OnIncomingRequest has, whatever that call did directly can
        // be checked at once; deferred work needs WaitForActions.
        TWTalvoClientPlugIn *bridge = bridge_.get();
        auto done = std::make_shared<std::atomic<bool>>(false);
        TWHandoffPost(bridge, [bridge, request, done] {
            bridge->OnIncomingRequest(request);
            *done = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([done] { return done->load(); }, kWaitMs));
    }
    // Runs on the bridge thread and waits for it.
    template <typename F>
    void OnBridge(F f) {
        // The task holds a copy of f and calls it as const, so a mutable lambda won't compile
        // here. Tests pass lambdas that write to their locals by reference and read these after
        // the wait.
        auto done = std::make_shared<std::atomic<bool>>(false);
        TWHandoffPost(bridge_.get(), [f, done] {
            f();
            *done = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([done] { return done->load(); }, kWaitMs));
    }
    // Waits until the deferred action of that kind ran count times in all.
    void WaitForActions(uint32_t kind, size_t count) {
        // The count is a running total for the fixture and not the number since the last call,
        // which is why loops pass a counter they raise each round.
        ASSERT_TRUE(QTest::qWaitFor([&] { return emitted_->Actions(kind) >= count; }, kWaitMs)) << kind;
    }
    template <typename T>
    std::vector<T *> Gathered(int type) {
        return emitted_->template Gathered<T>(type);
    }

    // GoogleTest builds a new fixture for each test, so every test starts from the defaults of
    // Library.
    std::shared_ptr<Library> library_ = std::make_shared<Library>();
    std::shared_ptr<TWBridgeEmitted> emitted_ = std::make_shared<TWBridgeEmitted>();
    // Declared last and so destroyed first, before the objects it was connected to.
    std::unique_ptr<TWTalvoClientPlugIn> bridge_;
};

// The records the fake got of one code and kind, as bytes.
std::vector<std::vector<uint8_t>> Given(TalvoClientFakeRecord::Kind kind, uint32_t code) {
    // Copies in the order the fake recorded them, so back() is the latest and a growing size shows
    // that something new was sent.
    std::vector<std::vector<uint8_t>> found;
    for (const TalvoClientFakeRecord &record : TalvoClientFakeRecords()) {
        if (record.kind == kind && record.code == code) {
            found.push_back(record.bytes);
        }
    }
    return found;
}

std::vector<uint32_t> Words(const std::vector<uint8_t> &bytes) {
    // Whole 32-bit words in the machine's byte order; a remainder is dropped, so 16 bytes give
    // four words and 6 bytes give one.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

TEST_F(BridgeControls, VolumesAndMutesReachTheLibrary) {
    using Kind = TalvoClientFakeRecord::Kind;
    const struct {
        int32_t action, value;
        Kind kind;
        uint32_t code;  // 0: nothing is sent
        // Volumes travel as four bytes, low byte first: 300 is 1 * 256 + 44, hence 44, 1, 0, 0.
        // Mutes travel as a single byte, and the restart carries none.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {1, 70, Kind::Request, TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, {70, 0, 0, 0}},
        {2, 300, Kind::Request, TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN, {44, 1, 0, 0}},
        {3, 1, Kind::Event, TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, {1}},
        {4, 0, Kind::Event, TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, {0}},
        {5, 257, Kind::Event, TALVO_CLIENT_IN_EVENT_MUTE_VIDEO, {1}},  // the value's low byte
        {8, 0, Kind::Event, TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, {}},
        {6, 1, Kind::Event, 0, {}},  // the server's mutes are only reported
        {7, 1, Kind::Event, 0, {}},
    };
    for (const auto &c : cases) {
        // Comparing with the count taken before the request shows that exactly one record was
        // added, or none for the rows with code 0.
        const size_t before = TalvoClientFakeRecords().size();
        auto *request = new TWRequestResponseSetVolumeOrMute();
        request->action = c.action;
        request->value = c.value;
        Send(request);
        const auto records = TalvoClientFakeRecords();
        if (c.code == 0) {
            EXPECT_EQ(records.size(), before) << c.action;
            continue;
        }
        // Fatal, because back() is the new record only if one was added.
        ASSERT_EQ(records.size(), before + 1) << c.action;
        EXPECT_EQ(records.back().kind, c.kind) << c.action;
        EXPECT_EQ(records.back().code, c.code) << c.action;
        EXPECT_EQ(records.back().bytes, c.bytes) << c.action;
    }
    // None is answered.
    EXPECT_TRUE(emitted_->Objects().empty());

    // The video area's size is told and answered.
    Send(new TWRequestResponseResizeVideo(640, 360));
    const auto resizes = Given(TalvoClientFakeRecord::Event, TALVO_CLIENT_IN_EVENT_RESIZE);
    ASSERT_EQ(resizes.size(), 1u);
    // Two zeros come first, then the size from the request.
    EXPECT_EQ(Words(resizes[0]), (std::vector<uint32_t>{0, 0, 640, 360}));
    const auto answers = Gathered<TWRequestResponseResizeVideo>(TW_REQUEST_TYPE_RESIZE_VIDEO);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
}

TEST_F(BridgeControls, TheSelfViewsModeIsSetAndReadBack) {
    const struct {
        int32_t mode;
        bool sent;
        // Set apart from the mode asked for, to show that the answer comes from the library. In
        // the last row mode 5 isn't sent, yet the read back still runs, and the library's 7 is
        // told as 0.
        uint32_t library;  // the library's mode read back
        int32_t told;
    } cases[] = {{1, true, 1, 1}, {2, true, 2, 2}, {0, true, 0, 0}, {5, false, 7, 0}};
    // Each round adds one GetSelfView run and one answer, whether or not the mode was sent, so one
    // counter serves both checks.
    size_t rounds = 0;
    for (const auto &c : cases) {
        {
            // The block frees the mutex before Send; the preview handler needs it to answer the
            // read back.
            std::lock_guard<std::mutex> lock(library_->mutex);
            library_->previewMode = c.library;
        }
        const size_t sent = Given(TalvoClientFakeRecord::Event, TALVO_CLIENT_IN_EVENT_PREVIEW).size();
        auto *request = new TWRequestResponsePreviewMode();
        request->mode = c.mode;
        Send(request);
        const auto previews = Given(TalvoClientFakeRecord::Event, TALVO_CLIENT_IN_EVENT_PREVIEW);
        ASSERT_EQ(previews.size(), sent + (c.sent ? 1 : 0)) << c.mode;
        if (c.sent) {
            // The event holds two words, the mode and a zero.
            EXPECT_EQ(Words(previews.back()), (std::vector<uint32_t>{static_cast<uint32_t>(c.mode), 0})) << c.mode;
        }
        WaitForActions(TWPendingRequestsDefs::GetSelfView, ++rounds);
        const auto told = Gathered<TWRequestResponsePreviewMode>(TW_REQUEST_TYPE_SET_PREVIEW_MODE);
        ASSERT_EQ(told.size(), rounds) << c.mode;
        EXPECT_EQ(told.back()->mode, c.told) << c.mode;
        EXPECT_EQ(told.back()->GetResponse(), TW_RESPONSE_TYPE_SUCCESS) << c.mode;
    }
    EXPECT_TRUE(TWFakeLogHas("Preview mode 5 is unknown"));
}

TEST_F(BridgeControls, TheLayoutIsReadSetAndFollowsSharesUnlessTheUserChoseOne) {
    // Takes a fresh snapshot of all layouts sent so far on each call, so its size can be compared
    // before and after a step.
    const auto layoutsSent = [] {
        std::vector<std::vector<uint32_t>> sent;
        for (const auto &bytes : Given(TalvoClientFakeRecord::Event, TALVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT)) {
            sent.push_back(Words(bytes));
        }
        return sent;
    };
    // In this test subFunction 4 reads the layout and 0 to 3 set it; the limit counts only for 2.
    const auto layout = [](int32_t subFunction, int32_t limit) {
        auto *request = new TWRequestResponseConferenceLayout();
        request->subFunction = subFunction;
        request->participantLimit = limit;
        return request;
    };
    // Read: answered at once, and again a moment later.
    Send(layout(4, 0));
    WaitForActions(TWPendingRequestsDefs::GetLayoutLater, 1);
    auto answers = Gathered<TWRequestResponseConferenceLayout>(TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT);
    // One answer from the request itself and one from the deferred GetLayoutLater.
    ASSERT_EQ(answers.size(), 2u);
    for (const auto *answer : answers) {
        EXPECT_EQ(answer->participantLimit, 6);
        EXPECT_FALSE(answer->displayPreferred);
        EXPECT_EQ(answer->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    }
    EXPECT_TRUE(layoutsSent().empty());

    // Set: each from the library's layout now, then read back for the windows.
    const struct {
        int32_t subFunction, limit;
        // The first word is the preferred flag and the second the limit. For {0, 2} the request's
        // 2 is ignored: the library's 6 is kept and the flag becomes 1. The row after limit 4
        // shows 6 again because the fake's layout doesn't change.
        std::vector<uint32_t> sent;
        // The rows' order matters: the two that set a limit run before any choice is made and
        // leave it at 0, and the last leaves 1, the grid, which the share steps below start from.
        int choice;  // the user's choice kept
    } sets[] = {
        {3, 2, {0, 9, 16, 16, 1}, 0},             // nine participants, whatever the request says
        {2, 4, {0, 4, 16, 16, 1}, 0},             // the request's limit
        {0, 2, {1, 6, 16, 16, 1}, 2},             // the preferred participant large
        {1, 2, {0, 6, 16, 16, 1}, 1},             // a grid
    };
    size_t reads = 0;
    for (const auto &s : sets) {
        Send(layout(s.subFunction, s.limit));
        WaitForActions(TWPendingRequestsDefs::GetLayout, ++reads);
        ASSERT_FALSE(layoutsSent().empty()) << s.subFunction;
        EXPECT_EQ(layoutsSent().back(), s.sent) << s.subFunction;
        int choice = -1;
        // Read on the bridge's thread, where the requests that change it are handled.
        OnBridge([&] { choice = bridge_->GetLastLayoutChoice(); });
        EXPECT_EQ(choice, s.choice) << s.subFunction;
    }
    // The two answers to the read plus one for each set, six in all.
    EXPECT_EQ(Gathered<TWRequestResponseConferenceLayout>(TW_REQUEST_TYPE_SET_CONFERENCE_LAYOUT).size(), 2 + reads);

    // A share asks for its layout: the user's grid stays; the grid a share's
    // end asks for is set.
    const size_t before = layoutsSent().size();
    OnBridge([this] { bridge_->OnSetPreferredLayoutIfRequired(); });
    EXPECT_EQ(layoutsSent().size(), before);
    EXPECT_TRUE(TWFakeLogHas("User specified grid"));
    OnBridge([this] { bridge_->OnSetGridLayoutIfRequired(); });
    ASSERT_EQ(layoutsSent().size(), before + 1);
    EXPECT_EQ(layoutsSent().back(), (std::vector<uint32_t>{0, 6, 16, 16, 1}));
    // After the user chose the preferred layout, a share's end changes nothing.
    Send(layout(0, -1));
    OnBridge([this] { bridge_->OnSetGridLayoutIfRequired(); });
    // One layout is from the grid step above and one from the request just sent; the grid asked
    // for after it added none.
    EXPECT_EQ(layoutsSent().size(), before + 2);
    // A new conference forgets the choice.
    ASSERT_TRUE(TalvoClientFakeRaise(TALVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, nullptr, 0));
    ASSERT_TRUE(TalvoClientFakeWaitIdle());
    // An idle fake isn't enough here: the choice is checked only after the bridge's own deferred
    // action has run.
    WaitForActions(TWPendingRequestsDefs::ConferenceBecameActive, 1);
    int choice = -1;
    OnBridge([&] { choice = bridge_->GetLastLayoutChoice(); });
    EXPECT_EQ(choice, 0);
}

TEST_F(BridgeControls, TheParticipantsShownAreToldAMomentAfterTheyAreAskedFor) {
    // Zero is a valid count and must be told, unlike -1, which makes the request fail.
    const int32_t shown[] = {4, 0, -1, 9};
    size_t runs = 0;
    std::vector<int32_t> told;
    for (int32_t count : shown) {
        {
            std::lock_guard<std::mutex> lock(library_->mutex);
            library_->shown = count;
        }
        OnBridge([this] { bridge_->SwitchToUi(TWPendingRequestsDefs::GetVisibleAttendees, nullptr, 0); });
        // The action is counted even when its request fails, so each count is used before the next
        // one replaces it.
        WaitForActions(TWPendingRequestsDefs::GetVisibleAttendees, ++runs);
    }
    for (const auto *answer : Gathered<TWRequestResponseVisibleStreams>(TW_REQUEST_TYPE_VISIBLE_STREAMS)) {
        EXPECT_EQ(answer->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
        told.push_back(answer->visibleCount);
    }
    // A failed request tells nothing.
    EXPECT_EQ(told, (std::vector<int32_t>{4, 0, 9}));
}

}  // namespace twbridgecontrols
