// Screen sharing on the bridge against the fake client library: the list of
// windows and screens the user may share (the client's own windows never,
// one entry per presentation program, counts beyond the record cut, a
// failed request still answered), the start and stop of the user's own share
// as the in-events the library gets, and the received share the conference
// shows, chosen by name, next or none, with the layout following it; shares
// the library reports added and removed, told to the windows.
#include <gtest/gtest.h>
#include <string.h>

#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Application/TWCustomizationManager.h"
#include "source/Bridge/TWPendingRequestsDefs.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseScreenSharingAction.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Tests/Support/TWBridgeEmitted.h"
#include "source/Tests/Support/TWFakeLog.h"

// Qt is not built with ThreadSanitizer (see the bridge's own suite).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

// Upper limit in milliseconds for the waits on the bridge. QTest::qWaitFor returns as soon as its
// condition holds, so with it the full time is spent only when a check is about to fail.
constexpr int kSharesWaitMs = 20000;

// One row of the fake window list. SharesFillList spreads it over the record's parallel arrays at
// one index, so application, title and identifier of a window must stay at the same position.
struct SharesWindow {
    const char *application;
    const char *title;
    uint32_t id;
};

// The library's side: what 102200 reports, the received shares of 100500
// and every 100501 record it was given.
struct SharesLibrary {
    // Taken by the four request handlers before they touch the fields below, and by SetIndexes.
    // SharesFillList does not take it, because its caller already holds it and a std::mutex must
    // not be locked twice by one thread.
    std::mutex mutex;
    std::vector<SharesWindow> windows;
    uint32_t windowCount = 0;  // 0: the number of windows
    // Returned by the list handler after the record has been filled, so a test can combine a
    // failure result with a record full of data.
    uint32_t listResult = 0;
    std::vector<std::string> received;  // entry 1 first
    std::vector<std::string> ids;       // their URIs ("scip:share-<n>" when not given)
    // The answer to the process identifier request. The last test puts the same digits into a
    // share's URI ("scip:4242/ann") to mark that share as the client's own.
    std::string pid = "4242";
    // Index of the received share now shown, with 0 for none. The set handler moves it, and a test
    // may also write it directly to play a change the bridge did not ask for.
    uint32_t current = 0;
    // Full copies of the set records in order of arrival. Nothing clears them during a test, so
    // comparisons are always against the whole history.
    std::vector<TalvoClientRequestWindowShares_> sets;
};

// Fills the caller's record in place and hands the same pointer back. The caller must hold
// library.mutex. The count is written apart from the rows, so the two can be made to disagree.
TalvoClientRequestGetWindowsAndDesktops_ *SharesFillList(SharesLibrary &library, void *data) {
    auto *record = static_cast<TalvoClientRequestGetWindowsAndDesktops_ *>(data);
    // Stops at 128 rows, the number the record has room for, however many windows a test sets up.
    for (size_t i = 0; i < library.windows.size() && i < 128; ++i) {
        TW_RECORD_PUT(record->applicationNames[i], QString::fromUtf8(library.windows[i].application));
        TW_RECORD_PUT(record->windowNames[i], QString::fromUtf8(library.windows[i].title));
        record->windowIds[i] = library.windows[i].id;
    }
    // With seven windows and windowCount 0 this reports 7. With windowCount 100000 it reports
    // 100000 while still only seven rows are filled, which is how a count beyond the record is
    // produced.
    record->numWindows = library.windowCount != 0 ? library.windowCount : uint32_t(library.windows.size());
    record->numDesktops = 2;
    TW_RECORD_PUT(record->desktopNames[0], QString("Built-in"));
    TW_RECORD_PUT(record->desktopIds[0], QString("screen-A"));
    record->desktopBounds[0] = {0, 0, 1280, 800};
    // The usable area starts 25 below the top of the screen, so its height is 800 - 25 = 775. The
    // list test expects exactly this corner and size.
    record->desktopWorkAreas[0] = {0, 25, 1280, 775};
    // The list test expects the 1280 by 800 bounds to become 2560 by 1600 at density 144, a factor
    // of two, while the second screen's density of 72 leaves its width at 1920.
    record->desktopDensities[0] = {144, 144, true, {}};
    record->desktopIds[1][0] = 0;
    // Only the identifier is written for the second screen, not a name. The list test relies on
    // that: it expects the bridge to call it "Screen2" from its number.
    TW_RECORD_PUT(record->desktopIds[1], QString("screen-B"));
    record->desktopBounds[1] = {1280, 0, 1920, 1080};
    record->desktopWorkAreas[1] = {1280, 0, 1920, 1080};
    record->desktopDensities[1] = {72, 72, false, {}};
    return record;
}

// Runs a real bridge against the scripted fake. Tests change library_ to decide what the library
// reports, send requests with Send or List, and then read the outcome from three places: the
// objects the bridge emitted, the in-events the fake recorded and the set records kept in
// library_.
class BridgeShares : public ::testing::Test {
  protected:
    // The order matters: shared fake and timing state is reset, the script is installed, and only
    // then is the bridge built, so that even its first requests meet these handlers. A failed
    // ASSERT here makes GoogleTest skip the test body, but TearDown still runs.
    void SetUp() override {
        TalvoClientFakeReset();
        TWBridgeTimingReset();
        // Starting from the default script leaves the answers to all other requests as they are;
        // only the four kinds below are replaced.
        TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
        // The handlers capture this shared pointer by value instead of the fixture. The state they
        // use therefore lives as long as any copy of them, even after the fixture object is gone.
        std::shared_ptr<SharesLibrary> library = library_;
        script.requests[TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS] = [library](void *data, uint32_t length) {
            EXPECT_EQ(length, sizeof(TalvoClientRequestGetWindowsAndDesktops_));
            std::lock_guard<std::mutex> lock(library->mutex);
            SharesFillList(*library, data);
            // The result is read after the fill on purpose of the failure case: the record is
            // complete whichever result is returned.
            return library->listResult;
        };
        script.requests[TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES] = [library](void *data, uint32_t length) {
            EXPECT_EQ(length, sizeof(TalvoClientRequestWindowShares_));
            auto *shares = static_cast<TalvoClientRequestWindowShares_ *>(data);
            std::lock_guard<std::mutex> lock(library->mutex);
            // Entry i goes to index i + 1, so index 0 stays unfilled and stands for no share. The
            // limit of 39 makes 39 the highest index written, which the test with 39 shares
            // reaches.
            for (size_t i = 0; i < library->received.size() && i < 39; ++i) {
                TW_RECORD_PUT(shares->shareNames[i + 1], QString::fromStdString(library->received[i]));
                TW_RECORD_PUT(shares->shareIds[i + 1], i < library->ids.size()
                                                           ? QString::fromStdString(library->ids[i])
                                                           : QString("scip:share-%1").arg(i + 1));
            }
            // Counts the received shares without the unused index 0: with 39 shares the count is
            // 39 and the last one sits at index 39.
            shares->numShares = uint32_t(library->received.size());
            shares->currentShare = library->current;
            return 0u;
        };
        script.requests[TALVO_CLIENT_REQUEST_SET_WINDOW_SHARES] = [library](void *data, uint32_t length) {
            EXPECT_EQ(length, sizeof(TalvoClientRequestWindowShares_));
            std::lock_guard<std::mutex> lock(library->mutex);
            // The record belongs to the caller and is only borrowed for the call, so it is copied
            // whole.
            library->sets.push_back(*static_cast<TalvoClientRequestWindowShares_ *>(data));
            // Takes the requested index over as the shown share, so the next read reports it.
            // Without this, two requests for the next share would both start from the same place.
            library->current = library->sets.back().newShare;
            return 0u;
        };
        script.requests[TALVO_CLIENT_REQUEST_GET_PID] = [library](void *data, uint32_t length) {
            std::lock_guard<std::mutex> lock(library->mutex);
            memset(data, 0, length);
            // The buffer was zeroed first and at most length - 1 bytes are copied, so the text
            // stays terminated even when it is longer than the buffer.
            memcpy(data, library->pid.c_str(), std::min<size_t>(library->pid.size(), length - 1));
            return 0u;
        };
        TalvoClientFakeSetScript(script);
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        // The collector is connected only after the fake has gone idle, so the start-up traffic is
        // over before a test begins to count what the bridge emits.
        ASSERT_TRUE(TWBridgeEmittedConnect(bridge_.get(), emitted_, kSharesWaitMs));
    }
    void TearDown() override {
        // The bridge goes first, while the fake and the timing values it works with are still in
        // place. The multi-share switch is static and the list test leaves it on, so it has to be
        // put back for the tests that follow.
        bridge_.reset();
        TalvoClientFakeReset();
        TWBridgeTimingReset();
        TWCustomizationManager::SetIsMultiShareOn(false);
    }

    // Hands the request to the bridge and waits until it was handled.
    void Send(TWRequestResponse *request) {
        TWTalvoClientPlugIn *bridge = bridge_.get();
        TWHandoffPost(bridge, [bridge, request] { bridge->OnIncomingRequest(request); });
        // An empty task placed behind the request: once it has run, the request has been handled,
        // and callers may check the results at once. This ASSERT leaves only Send, so the calling
        // test goes on after a timeout.
        ASSERT_TRUE(TWBridgeRunOn(bridge, [](TWTalvoClientPlugIn *) {}, kSharesWaitMs));
    }
    // The tests set all fields before Send and do not touch or delete the request afterwards,
    // since from then on the bridge works with the raw pointer.
    static TWRequestResponseScreenSharingAction *Action(int action) {
        auto *request = new TWRequestResponseScreenSharingAction();
        request->action = action;
        return request;
    }
    // The share list the bridge answers (the last one).
    TWRequestResponseScreenSharingAction *List(TWRequestResponseScreenSharingActionOrigin_ origin) {
        auto *request = Action(TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS);
        request->origin = origin;
        Send(request);
        TWRequestResponseScreenSharingAction *last = nullptr;
        // Emitted objects pile up over the whole test, so the newest list answer is the last
        // match. The result is null only if no list was ever answered; a request without an answer
        // would give back the previous one.
        for (TWRequestResponseScreenSharingAction *answer : Answers()) {
            if (answer->action == TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS) {
                last = answer;
            }
        }
        return last;
    }
    std::vector<TWRequestResponseScreenSharingAction *> Answers() {
        std::vector<TWRequestResponseScreenSharingAction *> out;
        for (TWRequestResponse *object : emitted_->Objects()) {
            // The type is checked before the static_cast, which does no check of its own.
            if (object->GetRequestType() == TW_REQUEST_TYPE_SCREEN_SHARING_ACTION) {
                out.push_back(static_cast<TWRequestResponseScreenSharingAction *>(object));
            }
        }
        return out;
    }
    // The share and unshare in-events the library got, as "share window 7",
    // "share screen screen-B" and "unshare".
    static std::vector<std::string> ShareEvents() {
        // Covers everything recorded since SetUp reset the fake, so a caller has to compare with
        // the sum of all its steps and not with the latest one.
        std::vector<std::string> out;
        for (const TalvoClientFakeRecord &record : TalvoClientFakeRecords()) {
            if (record.kind != TalvoClientFakeRecord::Event) {
                continue;
            }
            if (record.code == TALVO_CLIENT_IN_EVENT_UNSHARE) {
                out.push_back("unshare");
            } else if (record.code == TALVO_CLIENT_IN_EVENT_SHARE) {
                EXPECT_EQ(record.bytes.size(), sizeof(TalvoClientInEventShare_));
                TalvoClientInEventShare_ share;
                // The bytes are copied into a real structure instead of being read through a cast
                // pointer, which avoids any question of alignment.
                memcpy(&share, record.bytes.data(), sizeof share);
                // Kind 1 is a window; any other kind is written as a screen with its identifier
                // followed by the window field, as in "share screen screen-B 1".
                out.push_back(share.kind == 1 ? "share window " + std::to_string(share.window)
                                              : "share screen " + std::string(share.screenId) + " " +
                                                    std::to_string(share.window));
            }
        }
        return out;
    }
    // Returns the requested share indexes from the start of the test, oldest first, and checks on
    // the way that each record carried action 1.
    std::vector<uint32_t> SetIndexes() {
        std::lock_guard<std::mutex> lock(library_->mutex);
        std::vector<uint32_t> out;
        for (const auto &set : library_->sets) {
            EXPECT_EQ(set.action, 1u);
            out.push_back(set.newShare);
        }
        return out;
    }

    std::shared_ptr<SharesLibrary> library_ = std::make_shared<SharesLibrary>();
    std::shared_ptr<TWBridgeEmitted> emitted_ = std::make_shared<TWBridgeEmitted>();
    std::unique_ptr<TWTalvoClientPlugIn> bridge_;
};

// Reduces the answer to name and identifier pairs in their original order, so one EXPECT_EQ
// compares the whole list and prints it on failure.
std::vector<std::pair<std::string, uint32_t>> SharesWindows(const TWRequestResponseScreenSharingAction &answer) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const SharedWindow &window : answer.applications) {
        out.emplace_back(window.name.toStdString(), window.windowId);
    }
    return out;
}

TEST_F(BridgeShares, TheListOffersTheLibrarysWindowsOnceEachPresentationProgramAndTheScreens) {
    // Windows 8 and 12 appear in neither expected list: 8 is the client's own, and 12 has a title
    // equal to its application name. Window 11 has no title and is listed by its application name
    // alone, without a dash. Window 13 checks that text outside ASCII comes through unchanged.
    library_->windows = {{"Terminal", "bash", 7},
                         {"Quor", "Conference", 8},
                         {"Microsoft PowerPoint", "Deck one", 9},
                         {"Microsoft PowerPoint", "Deck two", 10},
                         {"Keynote", "", 11},
                         {"Microsoft Word", "Microsoft Word", 12},
                         {"Éditeur", "notes ✓", 13}};
    struct Case {
        bool multiShare;
        std::vector<std::pair<std::string, uint32_t>> windows;
    };
    // The switch matters only for windows 9 and 10, which belong to one presentation program. Off,
    // both are listed with their titles; on, they shrink to one entry that carries the bare
    // program name and the first window's identifier, 9.
    const Case cases[] = {
        {false,
         {{"Terminal-bash", 7}, {"Microsoft PowerPoint-Deck one", 9}, {"Microsoft PowerPoint-Deck two", 10},
          {"Keynote", 11}, {"Éditeur-notes ✓", 13}}},
        {true, {{"Terminal-bash", 7}, {"Microsoft PowerPoint", 9}, {"Keynote", 11}, {"Éditeur-notes ✓", 13}}},
    };
    for (const Case &c : cases) {
        TWCustomizationManager::SetIsMultiShareOn(c.multiShare);
        TWRequestResponseScreenSharingAction *answer = List(TW_SSA_ORIGIN_SHARE_TOOLBAR);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->origin, TW_SSA_ORIGIN_SHARE_TOOLBAR);
        EXPECT_EQ(SharesWindows(*answer), c.windows) << c.multiShare;
        // ASSERT rather than EXPECT, because the lines below index both screens.
        ASSERT_EQ(answer->screens.size(), 2);
        // Sizes in device pixels by the density's scale; the usable area's corner
        // and size; numbered from 1; an unnamed screen named by its number.
        const TWSharedScreen &first = answer->screens[0];
        EXPECT_EQ(first.name, "Built-in");
        EXPECT_EQ(first.resolutionWidth, 2560);
        EXPECT_EQ(first.resolutionHeight, 1600);
        EXPECT_EQ(first.topLeft, QPoint(0, 25));
        EXPECT_EQ(first.logicalWidth, 1280u);
        EXPECT_EQ(first.logicalHeight, 775u);
        EXPECT_EQ(first.id, 1u);
        const TWSharedScreen &second = answer->screens[1];
        EXPECT_EQ(second.name, "Screen2");
        EXPECT_EQ(second.resolutionWidth, 1920);
        EXPECT_EQ(second.topLeft, QPoint(1280, 0));
        EXPECT_EQ(second.id, 2u);
    }
    // A count beyond the record's 128 windows reads no further than the record.
    library_->windowCount = 100000;
    TWRequestResponseScreenSharingAction *answer = List(TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR);
    ASSERT_NE(answer, nullptr);
    // An upper bound is enough here: only seven of the record's rows were filled, and the point is
    // that the reported 100000 does not decide how many are read.
    EXPECT_LE(answer->applications.size(), 128);
    EXPECT_TRUE(TWFakeLogHas("The library reported 100000 windows; the record holds 128"));
    // A refused request is still answered, from what the record holds.
    library_->windowCount = 0;
    library_->listResult = TALVO_CLIENT_REQUEST_RESULT_FAILED;
    // List would return an older answer if this request got none, so the number of answers is
    // compared as well.
    const size_t before = Answers().size();
    answer = List(TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR);
    EXPECT_EQ(Answers().size(), before + 1);
    EXPECT_TRUE(TWFakeLogHas("error calling TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS"));
}

TEST_F(BridgeShares, TheUsersShareBecomesTheLibrarysShareAndUnshareEvents) {
    // The screen numbers used below are positions in the list the bridge fetched, so the list has
    // to be asked for first.
    ASSERT_NE(List(TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR), nullptr);
    struct Step {
        int action;
        uint32_t handle;
        bool screen;
        std::vector<std::string> added;  // the in-events the step adds
        uint32_t shared;                 // the bridge's shared handle afterwards
    };
    // Stopping leaves the shared handle at 0x2a00007, and the start after it sends "unshare" first
    // once more. The refused screens 0 and 3 and the unknown action 42 add no event and leave the
    // handle as it was. 0x2a00007 is 44040199 in decimal, which shows that a large window handle
    // passes through whole.
    const Step steps[] = {
        // Screen numbers count from 1 in the list's order: 0 and 3 are outside it.
        {TW_REQUEST_RESPONSE_SSA_START_SHARING, 0, true, {}, 0},
        {TW_REQUEST_RESPONSE_SSA_START_SHARING, 3, true, {}, 0},
        {TW_REQUEST_RESPONSE_SSA_START_SHARING, 2, true, {"share screen screen-B 1"}, 2},
        // Sharing another item ends the running share first.
        {TW_REQUEST_RESPONSE_SSA_START_SHARING, 0x2a00007, false, {"unshare", "share window 44040199"}, 0x2a00007},
        {TW_REQUEST_RESPONSE_SSA_STOP_SHARING, 0, false, {"unshare"}, 0x2a00007},
        {TW_REQUEST_RESPONSE_SSA_START_SHARING, 1, true, {"unshare", "share screen screen-A 1"}, 1},
        {42, 0, false, {}, 1},
    };
    // Grows with each step because ShareEvents returns the full history; after the last step it
    // holds six events.
    std::vector<std::string> expected;
    for (const Step &step : steps) {
        auto *request = Action(step.action);
        request->windowId = step.handle;
        request->screenShare = step.screen;
        Send(request);
        expected.insert(expected.end(), step.added.begin(), step.added.end());
        EXPECT_EQ(ShareEvents(), expected) << step.action << " " << step.handle;
        uint32_t shared = 0;
        // The getter is called in a task run on the bridge, the same way Send reaches it, instead
        // of directly from the test.
        ASSERT_TRUE(TWBridgeRunOn(bridge_.get(), [&shared](TWTalvoClientPlugIn *b) { shared = b->GetSharedHandle(); },
                                  kSharesWaitMs));
        EXPECT_EQ(shared, step.shared) << step.action << " " << step.handle;
    }
    // The bridge logs the position counted from 0, one less than the number sent: screen 0 gives
    // -1 and screen 3 gives 2, both outside a list of two.
    EXPECT_TRUE(TWFakeLogHas("out of bounds : SIZE = 2, ASKING = -1"));
    EXPECT_TRUE(TWFakeLogHas("out of bounds : SIZE = 2, ASKING = 2"));
    EXPECT_TRUE(TWFakeLogHas(">> Unknown share request"));
    // A start in single-screen share mode is remembered by the bridge.
    auto *single = Action(TW_REQUEST_RESPONSE_SSA_START_SHARING);
    single->windowId = 1;
    single->screenShare = true;
    single->singleScreenShare = true;
    Send(single);
    bool singleScreen = false;
    ASSERT_TRUE(TWBridgeRunOn(bridge_.get(), [&](TWTalvoClientPlugIn *b) { singleScreen = b->GetSingleScreenShare(); },
                              kSharesWaitMs));
    EXPECT_TRUE(singleScreen);
    // Nothing of this is answered.
    for (TWRequestResponseScreenSharingAction *answer : Answers()) {
        EXPECT_EQ(answer->action, TW_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS);
    }
}

TEST_F(BridgeShares, TheViewedShareByNameNextOrNoneWithTheLayoutFollowing) {
    // Fills every index the fake can report, 1 to 39. No URIs are given, so the handler makes them
    // up from the index, for example "scip:share-5".
    for (int i = 1; i <= 39; ++i) {
        library_->received.push_back(i == 2 ? "Bob's screen" : i == 39 ? "Last" : "Share " + std::to_string(i));
    }
    struct Step {
        int action;
        const char *name;
        std::vector<uint32_t> sets;  // the indexes requested so far
    };
    // An unknown name requests nothing, so the list stays {2}. Next after 39, the last share, goes
    // to 0 for none, and next after 0 starts again at 1. Turning viewing off requests 0.
    const Step steps[] = {
        {TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE, "Bob's screen", {2}},
        {TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE, "Nobody", {2}},
        {TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE, "Last", {2, 39}},
        {TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT, "", {2, 39, 0}},
        {TW_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT, "", {2, 39, 0, 1}},
        {TW_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING, "", {2, 39, 0, 1, 0}},
    };
    for (const Step &step : steps) {
        auto *request = Action(step.action);
        request->shareName = QString::fromUtf8(step.name);
        Send(request);
        EXPECT_EQ(SetIndexes(), step.sets) << step.action << " " << step.name;
    }
    // A share shown brings the preferred layout, none the grid (each a
    // moment later).
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return emitted_->Actions(TWPendingRequestsDefs::SetPreferredLayout) == 3u &&
                   emitted_->Actions(TWPendingRequestsDefs::SetGridLayout) == 2u;
        },
        kSharesWaitMs));
    // The five requests were 2, 39, 0, 1 and 0: three show a share and two show none, hence three
    // and two layout changes. The counts are checked again one by one so that a failure shows
    // which of them was wrong.
    EXPECT_EQ(emitted_->Actions(TWPendingRequestsDefs::SetPreferredLayout), 3u);
    EXPECT_EQ(emitted_->Actions(TWPendingRequestsDefs::SetGridLayout), 2u);
    // The library changing the shown share on its own is told to the windows.
    library_->current = 5;
    Send(Action(TW_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING));
    bool told = false;
    for (TWRequestResponseScreenSharingAction *answer : Answers()) {
        if (answer->action == TW_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE && answer->shareName == "Share 5") {
            EXPECT_EQ(answer->shareUri, "scip:share-5");
            told = true;
        }
    }
    EXPECT_TRUE(told);
}

TEST_F(BridgeShares, AddedAndRemovedSharesAreToldToTheWindowsAndShown) {
    // Shortens the delay the bridge applies to added shares so the test need not sit it out.
    // TearDown restores the timing values.
    TWBridgeTimingGet().addShareDelayMs = 10;
    library_->received = {"Ann's screen", "Bob's window"};
    library_->ids = {"scip:4242/ann", "scip:bob"};
    // The share reported as added, its bytes as the library gives them.
    auto raise = [](uint32_t code, const char *uri) {
        // The record is zeroed and at most 256 of its 257 bytes are copied, so the URI stays
        // terminated. All 257 bytes are raised, not just the text.
        char record[257] = {};
        strncpy(record, uri, sizeof record - 1);
        ASSERT_TRUE(TalvoClientFakeRaise(code, record, sizeof record));
    };
    // The next notice about a received share (action 0, 1 or 2).
    size_t seen = 0;
    // Waits until there are more notices than have been taken and returns the one at position
    // seen. Going by position instead of taking the newest checks them in order and skips none. On
    // a timeout the result is null and the position still moves on.
    auto next = [this, &seen]() -> TWRequestResponseScreenSharingAction * {
        TWRequestResponseScreenSharingAction *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                std::vector<TWRequestResponseScreenSharingAction *> notices;
                for (TWRequestResponseScreenSharingAction *answer : Answers()) {
                    if (answer->action <= TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED) {
                        notices.push_back(answer);
                    }
                }
                if (notices.size() > seen) {
                    found = notices[seen];
                }
                return found != nullptr;
            },
            kSharesWaitMs));
        ++seen;
        return found;
    };
    struct Step {
        uint32_t code;
        const char *uri;
        int action;
        const char *name;
        bool own;
        std::vector<uint32_t> sets;
    };
    // Index 2 is the second received entry and index 1 the first, matching the order of
    // library_->received. The own share is recognised by the 4242 in its URI. Removing a share
    // requests no switch, so the last list repeats the one before it.
    const Step steps[] = {
        // Added: shown, and the layout turns to the preferred one.
        {TALVO_CLIENT_OUT_EVENT_ADD_SHARE, "scip:bob", TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, "Bob's window", false, {2}},
        // This client's own share carries its process identifier.
        {TALVO_CLIENT_OUT_EVENT_ADD_SHARE, "scip:4242/ann", TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED, "Ann's screen", true,
         {2, 1}},
        {TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE, "scip:bob", TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED, "Bob's window",
         false, {2, 1}},
    };
    for (const Step &step : steps) {
        raise(step.code, step.uri);
        TWRequestResponseScreenSharingAction *notice = next();
        ASSERT_NE(notice, nullptr) << step.uri;
        EXPECT_EQ(notice->action, step.action) << step.uri;
        EXPECT_EQ(notice->shareName, QString::fromUtf8(step.name)) << step.uri;
        EXPECT_EQ(notice->shareUri, step.uri);
        EXPECT_EQ(notice->ownShare, step.own) << step.uri;
        // Read as soon as the notice is there, so the switch to an added share must have been
        // requested by then.
        EXPECT_EQ(SetIndexes(), step.sets) << step.uri;
        // The library goes on listing the removed share until its notice has been checked; only
        // then is it reduced to the one that remains.
        if (step.code == TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE) {
            std::lock_guard<std::mutex> lock(library_->mutex);
            library_->received = {"Ann's screen"};
            library_->ids = {"scip:4242/ann"};
            library_->current = 1;
        }
    }
    EXPECT_TRUE(TWFakeLogHas("Switching to preferred mode"));
    EXPECT_FALSE(TWFakeLogHas("Last share is removed"));
    // The last one goes: the grid comes back.
    {
        // Here the list is emptied before the removal is raised, yet the notice must still carry
        // the share's name, so the name cannot come from a fresh read of the library's list.
        std::lock_guard<std::mutex> lock(library_->mutex);
        library_->received.clear();
        library_->ids.clear();
        library_->current = 0;
    }
    raise(TALVO_CLIENT_OUT_EVENT_REMOVE_SHARE, "scip:4242/ann");
    EXPECT_EQ(next()->shareName, "Ann's screen");
    // Waited for separately, since the arrival of the notice does not prove that the step to the
    // grid has been taken.
    ASSERT_TRUE(QTest::qWaitFor([] { return TWFakeLogHas("Last share is removed"); }, kSharesWaitMs));
    // Sharing in single-screen share mode: a share added is told but not switched to.
    auto *single = Action(TW_REQUEST_RESPONSE_SSA_START_SHARING);
    single->windowId = 1;
    single->screenShare = true;
    single->singleScreenShare = true;
    ASSERT_NE(List(TW_SSA_ORIGIN_CALL_WINDOW_TOOLBAR), nullptr);
    Send(single);
    {
        std::lock_guard<std::mutex> lock(library_->mutex);
        library_->received = {"Cy"};
        library_->ids = {"scip:cy"};
    }
    // A snapshot, because the history already holds earlier switches; what counts is that the
    // added share puts nothing more into it.
    const std::vector<uint32_t> before = SetIndexes();
    raise(TALVO_CLIENT_OUT_EVENT_ADD_SHARE, "scip:cy");
    TWRequestResponseScreenSharingAction *cy = next();
    ASSERT_NE(cy, nullptr);
    EXPECT_EQ(cy->action, TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED);
    EXPECT_EQ(SetIndexes(), before);
    // A share the library does not list is not told.
    raise(TALVO_CLIENT_OUT_EVENT_ADD_SHARE, "scip:nobody");
    // Four shares have been reported as added by now, counting the unlisted one, and the wait
    // lasts until four delayed entries are seen. Without it the count below could be taken before
    // the last one had been dealt with.
    ASSERT_TRUE(QTest::qWaitFor([this] { return emitted_->Delayed().size() == 4; }, kSharesWaitMs));
    // Action 42 is unknown and has no effect on shares; it is sent because Send returns only after
    // the bridge has worked through what was queued before it.
    Send(Action(42));
    // Three notices from the steps, one for the last removal and one for the share added in
    // single-screen mode make five.
    EXPECT_EQ(seen, 5u);
    size_t notices = 0;
    for (TWRequestResponseScreenSharingAction *answer : Answers()) {
        notices += answer->action <= TW_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED ? 1 : 0;
    }
    EXPECT_EQ(notices, 5u);
}

}  // namespace
