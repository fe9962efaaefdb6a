// A participant's video pinned or shown in a mode the user interface picks:
// each request answers with 2102 {URI, mode, success}; a mode change to
// "pinned" makes the participant the one whose camera is steered, any other
// mode change (and an unknown action) drops it, a pin leaves it; unknown
// participants, modes above 4 and unknown actions fail.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Media/AppFecc.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;

constexpr const char *kAnn = "scip:ann@127.0.0.1:5062;transport=TCP";
constexpr const char *kBob = "scip:bob@127.0.0.1:5063;transport=TCP";

struct Call {
    std::string uri;
    KelUint32 action;
    KelUint32 mode;
};

class FeccVideoMode : public ::testing::Test {
  protected:
    FeccVideoMode() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        logic_.allocator = KelMallocAllocatorGet();
        events_.AttachTo(&logic_);
        fecc_.logic = &logic_;
        // The stand-in renderer knows Ann (with video); Bob has no video.
        fecc_.participantVideoMode = [](const char *uri, KelUint32 action, KelUint32 mode, void *self) {
            auto *t = static_cast<FeccVideoMode *>(self);
            t->calls_.push_back({uri, action, mode});
            return KelBool{strcmp(uri, kAnn) == 0};
        };
        fecc_.participantVideoModeData = this;
    }
    KelUint32 Set(const char *uri, KelUint32 action, KelUint32 mode) {
        TalvoClientInEventSetParticipantVideoMode_ record{};
        snprintf(record.uri, sizeof record.uri, "%s", uri);
        record.action = action;
        record.videoMode = mode;
        return AppFeccSetParticipantVideoMode(&fecc_, &record);
    }
    // The one 2102 raised since the last call: "uri:mode:success".
    std::string Done() {
        const std::vector<apptest::OutEventSeen> seen = events_.Take();
        EXPECT_EQ(seen.size(), 1u);
        if (seen.size() != 1 || seen[0].code != TALVO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE ||
            seen[0].data.size() != sizeof(TalvoClientOutEventSetParticipantVideoModeDone_)) {
            return "?";
        }
        TalvoClientOutEventSetParticipantVideoModeDone_ r;
        memcpy(&r, seen[0].data.data(), sizeof r);
        return std::string(r.uri) + ":" + std::to_string(r.videoMode) + ":" + (r.success ? "1" : "0");
    }
    std::string Controlled() { return fecc_.controlActive != 0 ? std::string(fecc_.controlledUri) : "-"; }

    keltest::LogCapture log_;
    AppLogic_ logic_;
    apptest::LogicOutEvents events_;
    AppFecc_ fecc_;
    std::vector<Call> calls_;
};

TEST_F(FeccVideoMode, EachRequestIsAnsweredAndOnlyAModeChangeMovesTheControl) {
    struct Row {
        const char *uri;
        KelUint32 action;
        KelUint32 mode;
        KelUint32 result;
        bool rendererAsked;
        const char *controlled;  // after the row
    };
    const Row rows[] = {
        {kAnn, kAppFeccActionSetVideoMode, 2, 1, true, kAnn},  // shown pinned: steered
        {kAnn, kAppFeccActionPin, 1, 1, true, kAnn},           // a pin leaves the control
        {kBob, kAppFeccActionSetVideoMode, 2, 0, true, "-"},   // no video: fails, control dropped
        {kAnn, kAppFeccActionSetVideoMode, 2, 1, true, kAnn},
        {kAnn, kAppFeccActionSetVideoMode, 5, 0, false, "-"},  // no such mode
        {kAnn, kAppFeccActionSetVideoMode, 2, 1, true, kAnn},
        {kAnn, 7, 2, 0, false, "-"},                            // unknown action
        {kAnn, kAppFeccActionSetVideoMode, 2, 1, true, kAnn},
        {kAnn, kAppFeccActionSetVideoMode, 4, 1, true, "-"},   // floating: not steered
        {kBob, kAppFeccActionPin, 2, 0, true, "-"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.uri) + " action " + std::to_string(row.action) + " mode " +
                     std::to_string(row.mode));
        calls_.clear();
        EXPECT_EQ(Set(row.uri, row.action, row.mode), row.result);
        EXPECT_EQ(Done(), std::string(row.uri) + ":" + std::to_string(row.mode) + ":" + std::to_string(row.result));
        ASSERT_EQ(calls_.size(), row.rendererAsked ? 1u : 0u);
        if (row.rendererAsked) {
            EXPECT_EQ(calls_[0].action, row.action);
            EXPECT_EQ(calls_[0].mode, row.mode);
        }
        EXPECT_EQ(Controlled(), row.controlled);
    }
    EXPECT_EQ(log_.Count("Unknown action type 7"), 1u);
    EXPECT_EQ(log_.Count(std::string("Failed to set video mode of ") + kBob + " to 2"), 2u);
}

TEST_F(FeccVideoMode, WithoutACallNothingIsShownAndTheFailureIsStillAnswered) {
    fecc_.participantVideoMode = nullptr;
    EXPECT_EQ(Set(kAnn, kAppFeccActionPin, 2), 0u);
    EXPECT_EQ(Done(), std::string(kAnn) + ":2:0");
}

}  // namespace
