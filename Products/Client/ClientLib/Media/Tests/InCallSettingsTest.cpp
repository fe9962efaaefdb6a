// The user's and the server's mutes as flags and out-events (the devices
// themselves are checked in a joined conference by the library's tests),
// the server's media commands, the speaker mute without a call, the send
// bandwidth's video rate and the in-events' routing.
#include <gtest/gtest.h>

#include <string.h>

#include <utility>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Media/AppInCallSettings.h"
#include "Products/Client/ClientLib/Media/Tests/AppMediaTestSupport.h"

namespace {

using apptest::StartApp;
using apptest::StopApp;

// One out-event as the fixture's callback saw it. The muted field stays at -1 unless a record of
// exactly the size of AppMuteOutEvent_ came with the event, so an expected 0 or 1 also proves that
// the record arrived.
struct Out {
    uint32_t code;
    int muted;
    uint32_t notApplied;
    // Comparing whole records lets the tests compare whole vectors, so a missing, extra or
    // reordered event fails just as a wrong value does.
    bool operator==(const Out &o) const = default;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Out;
// without it a failed comparison would print raw bytes.
std::ostream &operator<<(std::ostream &os, const Out &o) {
    return os << "{" << o.code << ", " << o.muted << ", " << o.notApplied << "}";
}

// The fixture plays the user interface and the server against settings that have no call to act
// on. The log capture is the first member, so it is destroyed after the logic and the settings.
class InCallSettings : public ::testing::Test {
  protected:
    InCallSettings() : log_("info@App", &StartApp, &StopApp) {}
    void SetUp() override {
        logic_.allocator = KelMallocAllocatorGet();
        // The lambda captures nothing and gets the fixture back through outEventCbData, which is
        // set just below it.
        logic_.outEventCb = [](uint32_t event, const void *data, uint32_t length, void *self) {
            Out o{event, -1, 0};
            if (data != nullptr && length == sizeof(AppMuteOutEvent_)) {
                AppMuteOutEvent_ r;
                // The record is copied out byte by byte, so nothing is assumed about the alignment
                // of the data.
                memcpy(&r, data, sizeof r);
                o.muted = r.muted;
                o.notApplied = r.notApplied;
            }
            static_cast<InCallSettings *>(self)->out_.push_back(o);
        };
        logic_.outEventCbData = this;
        AppInCallSettingsInit(&settings_, &logic_, nullptr, nullptr, nullptr);
    }
    // Wraps the data as an event from the user interface and returns whether the settings took it.
    // The cast is there because the event holds a pointer to non-const data; the event itself
    // lives only for this call.
    KelBool Send(KelUint32 code, const void *data, KelUint32 length) {
        AppLogicEvent_ event{EVENT_SOURCE_GUI, code, const_cast<void *>(data), length};
        return AppInCallSettingsOnEvent(&settings_, &event);
    }
    // Hands the server's command straight to its handler, with no event around it, so the routing
    // test does not cover this path.
    void Command(KelUint32 command, KelUint32 mediaType) {
        TalvoClientOutEventMediaControl_ record{command, mediaType, 0};
        AppInCallProcessMediaCommand(&settings_, &record);
    }
    // The order is {user, server}, the same as in the tables. The two flags are loaded one after
    // the other and are not one snapshot, which is enough here because they are read after the
    // call under test has returned.
    std::pair<bool, bool> Mic() const { return {logic_.micMuted.load(), logic_.serverMicMuted.load()}; }
    std::pair<bool, bool> Video() const { return {logic_.videoMuted.load(), logic_.serverVideoMuted.load()}; }

    keltest::LogCapture log_;
    AppLogic_ logic_;
    AppInCallSettings_ settings_;
    std::vector<Out> out_;
};

// The user's and the server's mutes are reported under different codes, so the code in a row tells
// which side's setter raised the event.
constexpr uint32_t kUserMic = TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, kServerMic = TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN;
constexpr uint32_t kUserVideo = TALVO_CLIENT_OUT_EVENT_MUTED_VIDEO, kServerVideo = TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO;

// Each step's out-event and both flags afterwards: the user's flag follows
// the user, the server's the server, and a repeated server command changes
// nothing but is reported again.
TEST_F(InCallSettings, UserAndServerMutesKeepTheirOwnFlags) {
    enum Who { kUser, kServer, kUserVideoStep, kServerVideoStep };
    // The steps build on each other, because no flag is reset between them. After the first step
    // the microphone is {false, true}, the user's mute makes it {true, true}, and the user's
    // unmute returns it to {false, true}; moving a row changes what the later ones must expect.
    struct Step {
        Who who;
        bool mute;
        Out out;
        std::pair<bool, bool> mic, video;  // {user, server} after the step
    } const steps[] = {
        {kServer, true, {kServerMic, 1, 0}, {false, true}, {false, false}},
        {kUser, true, {kUserMic, 1, 0}, {true, true}, {false, false}},
        {kUser, false, {kUserMic, 0, 0}, {false, true}, {false, false}},
        {kServer, true, {kServerMic, 1, 0}, {false, true}, {false, false}},
        {kServer, false, {kServerMic, 0, 0}, {false, false}, {false, false}},
        {kServer, false, {kServerMic, 0, 0}, {false, false}, {false, false}},
        {kUserVideoStep, true, {kUserVideo, 1, 0}, {false, false}, {true, false}},
        // A server unmute while the user keeps privacy changes the server's flag only.
        {kServerVideoStep, true, {kServerVideo, 1, 0}, {false, false}, {true, true}},
        {kServerVideoStep, false, {kServerVideo, 0, 0}, {false, false}, {true, false}},
        {kUserVideoStep, false, {kUserVideo, 0, 0}, {false, false}, {false, false}},
    };
    int i = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(i++);
        // Cleared before each step, so the comparison below demands exactly one event from this
        // step.
        out_.clear();
        switch (s.who) {
        case kUser:
            SetMicrophoneMute(&settings_, s.mute);
            break;
        case kServer:
            SetMicrophoneMuteByServer(&settings_, s.mute);
            break;
        case kUserVideoStep:
            SetVideoPrivacy(&settings_, s.mute);
            break;
        case kServerVideoStep:
            SetVideoMuteByServer(&settings_, s.mute);
            break;
        }
        EXPECT_EQ(out_, std::vector<Out>{s.out});
        EXPECT_EQ(Mic(), s.mic);
        EXPECT_EQ(Video(), s.video);
    }
    // No call: no device was touched.
    EXPECT_EQ(log_.Count("Microphone is muted"), 0u);
    EXPECT_EQ(log_.Count("calling PrivacyOn()"), 0u);
}

TEST_F(InCallSettings, TheServersMediaCommandsByCommandAndMediaType) {
    // The rows show the coding: command 0 mutes, 1 unmutes and 2 turns on the user's own mute;
    // media type 2 is audio and 0 is video. Command 2 therefore reports the user's code and sets
    // the user's flag, although the server sent it.
    struct Case {
        const char *name;
        KelUint32 command, mediaType;
        std::vector<Out> out;
        std::pair<bool, bool> mic, video;
        const char *log;  // a line the command logs, or null
    } const cases[] = {
        {"mute audio", 0, 2, {{kServerMic, 1, 0}}, {false, true}, {false, false}, nullptr},
        {"unmute audio", 1, 2, {{kServerMic, 0, 0}}, {false, false}, {false, false}, nullptr},
        {"mute video", 0, 0, {{kServerVideo, 1, 0}}, {false, false}, {false, true}, nullptr},
        {"unmute video", 1, 0, {{kServerVideo, 0, 0}}, {false, false}, {false, false}, nullptr},
        {"silence audio: the user's mute", 2, 2, {{kUserMic, 1, 0}}, {true, false}, {false, false},
         "Audio silence requested by server"},
        {"privacy: the user's video mute", 2, 0, {{kUserVideo, 1, 0}}, {false, false}, {true, false},
         "User controllable video mute requested by server"},
        {"unknown command", 7, 2, {}, {false, false}, {false, false}, "Unrecognized media command from server"},
        {"application media ignored", 0, 1, {}, {false, false}, {false, false}, nullptr},
        {"other media ignored", 0, 3, {}, {false, false}, {false, false}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from cleared flags, so the rows are independent of each other, unlike
        // the steps above. Assigning to an atomic yields the plain bool, which is what lets the
        // assignments be chained.
        logic_.micMuted = logic_.serverMicMuted = logic_.videoMuted = logic_.serverVideoMuted = false;
        out_.clear();
        // The captured log keeps growing over the cases, so the test looks for one line more than
        // before rather than for a total.
        const size_t logged = c.log != nullptr ? log_.Count(c.log) : 0;
        Command(c.command, c.mediaType);
        EXPECT_EQ(out_, c.out);
        EXPECT_EQ(Mic(), c.mic);
        EXPECT_EQ(Video(), c.video);
        if (c.log != nullptr) {
            EXPECT_EQ(log_.Count(c.log), logged + 1);
        }
    }
}

TEST_F(InCallSettings, SendBandwidthLeavesAudioItsShareAndRemembersTheLast) {
    // Up to 524288 the video rate is the given rate less 46080, as in 500000 - 46080 = 453920;
    // from 524289 on it is 73728 less, as in 524289 - 73728 = 450561. One more bit per second
    // given can thus lower the video rate. 40000 is below the share taken off and gives 0 instead
    // of wrapping around.
    struct Rate {
        KelUint32 given, video;
    } const rates[] = {
        {500000, 453920}, {524288, 478208}, {524289, 450561}, {2097152, 2023424}, {40000, 0},
    };
    for (const Rate &r : rates) {
        EXPECT_EQ(AppVideoSendBitRateFor(r.given), r.video) << r.given;
    }
    // Only a room system takes it; all ones gives the last one again.
    SetMaxSendBandwidth(&settings_, 500000);
    EXPECT_EQ(settings_.prevBps.load(), kAppDefaultSendBandwidth);
    logic_.roomSystem = true;
    SetMaxSendBandwidth(&settings_, 500000);
    // This value is a request and not a rate: it must not be stored itself, or the remembered
    // 500000 would be lost.
    SetMaxSendBandwidth(&settings_, kAppLastSendBandwidth);
    EXPECT_EQ(settings_.prevBps.load(), 500000u);
}

TEST_F(InCallSettings, InEventsAreRoutedAndShortOnesRefused) {
    const KelUint8 on = 1;
    // Two 32-bit little-endian words: the tone '5', then a duration of 100. A length of 4 cuts the
    // duration off.
    const KelUint8 tone[8] = {'5', 0, 0, 0, 100, 0, 0, 0};
    // The taken field says whether the code belongs to these settings, not whether its data was
    // usable: a mute without data and a dial tone that is too short are taken and raise nothing,
    // while another stage's code is left for others.
    struct Case {
        const char *name;
        KelUint32 code;
        const void *data;
        KelUint32 length;
        KelBool taken;
        std::vector<Out> out;
    } const cases[] = {
        {"microphone mute", TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, &on, 1, true, {{kUserMic, 1, 0}}},
        {"video mute", TALVO_CLIENT_IN_EVENT_MUTE_VIDEO, &on, 1, true, {{kUserVideo, 1, 0}}},
        // No call: the speaker's mute is not applied.
        {"speaker mute", TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &on, 1, true,
         {{TALVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, 0, 1}}},
        {"dial tone without a call", TALVO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, tone, 8, true, {}},
        {"continuous dial tone", TALVO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, tone, 1, true, {}},
        {"mute without data", TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, nullptr, 0, true, {}},
        {"dial tone without its duration", TALVO_CLIENT_IN_EVENT_PLAY_DIAL_TONE, tone, 4, true, {}},
        {"another stage's in-event", TALVO_CLIENT_IN_EVENT_GROUP_CHAT, &on, 1, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        out_.clear();
        EXPECT_EQ(Send(c.code, c.data, c.length), c.taken);
        EXPECT_EQ(out_, c.out);
    }
    // The mute without data ran after the valid one, so this also shows that it left the flag
    // alone.
    EXPECT_TRUE(logic_.micMuted.load());
    EXPECT_FALSE(logic_.speakerMuted.load());
    // Other sources' codes are not in-events.
    AppLogicEvent_ internal{EVENT_SOURCE_INTERNAL, TALVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, const_cast<KelUint8 *>(&on), 1};
    // The code and the data are those of the first case; only the source differs, so the source
    // alone decides the refusal.
    EXPECT_FALSE(AppInCallSettingsOnEvent(&settings_, &internal));
}

}  // namespace
