// The synchronous requests, one table over every code the logic answers:
// the right length gives the result and the effect the request has, any
// other length 2 with the caller's record untouched, an unknown code 4; the
// private requests in the tunnel refuse a null or short buffer the same way.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Kel/Os/KelLog.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"
#include "Products/Client/ClientLib/Api/TalvoClientCodes.h"
#include "Products/Client/ClientLib/Logic/AppLogic.h"
#include "Products/Client/ClientLib/Logic/AppLogicPortalFeatures.h"
#include "Products/Client/ClientLib/Logic/AppLogicRequest.h"
#include "Products/Client/ClientLib/Logic/AppLogicSelfAccount.h"
#include "Products/Client/ClientLib/Logic/AppLogicSessionRequest.h"

// With 8-byte pointers this is 24 bytes: the code and its padding, the pointer, then two 4-byte
// values. The tests pass this size as the outer request length, and another length is refused with
// 2, so a change in the layout would turn away tunnelled requests.
static_assert(sizeof(TalvoClientRequestPrivate_) == 8 + 2 * sizeof(void *), "a real pointer in the tunnel");

namespace {

// Each test gets a new logic filled with distinct values, so that a getter answering from the
// wrong field shows up as a wrong number or text. There is no framework block and no joined call,
// which is why many requests in the tables below expect an empty answer or 1.
class RequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelLogInitialize());
        // The log must be up and the category registered before the capture is set to listen for
        // warnings of "App". The message counts in the tests depend on this capture.
        KelLogRegisterCategory("App", "Main Application");
        log_.emplace("warning@App");
        snprintf(logic_.endpointId, sizeof logic_.endpointId, "%s", "EID-77");
        snprintf(logic_.participantId, sizeof logic_.participantId, "%s", "PID-9");
        // These values come back in the tables: path 2 as the proxy-server flags, manager status 2
        // as the endpoint status, the leaving state as call state 5, and the CPU figure 37 through
        // both the public and the private request.
        logic_.connectionPathType = 2;
        logic_.state = APP_STATE_LEAVING;
        logic_.managerStatus = 2;
        logic_.cpuUtilization = 37;
        logic_.speakerMuted = true;
        logic_.serverVideoMuted = true;
        logic_.language = 3;
        snprintf(logic_.clientVersion, sizeof logic_.clientVersion, "%s", "5.1.2");
    }
    void TearDown() override {
        // The capture is dropped before the log is shut down. It is held in an optional for this
        // reason, since an ordinary member would be destroyed only after TearDown had finished.
        log_.reset();
        KelLogUninitialize();
    }
    std::optional<keltest::LogCapture> log_;
    AppLogic_ logic_;
};

// Gives the four bytes of a number in the machine's own order, so that it can be compared with the
// raw memory of a record. The explicit length 4 keeps zero bytes that a C string would end at.
std::string U32(KelUint32 v) { return std::string(reinterpret_cast<const char *>(&v), 4); }

// Each row is sent once with its own length and compared, then with three wrong lengths and a null
// record. The rows share one logic and run in order, so what a setter leaves behind is visible to
// later rows and to the checks after the loop.
TEST_F(RequestTest, EveryPublicCode) {
    struct Case {
        KelUint32 code;
        // A zero here means that the request does not care about the length. The loop then sends 3
        // and skips the wrong-length checks, which would have nothing to refuse.
        KelUint32 length;  // the record's; 0: any length
        KelUint32 result;
        // Only this many leading bytes are compared. An empty text means that the row makes no
        // statement here about the record's contents, so a row that expects untouched bytes spells
        // out the 0x5a pattern instead.
        std::string written;  // the record's first bytes afterwards ("" when untouched)
    } cases[] = {
        {TALVO_CLIENT_REQUEST_GET_EID, 129, 0, std::string("EID-77\0\0", 8)},
        {TALVO_CLIENT_REQUEST_GET_MUTE_AUDIO_IN, 1, 0, std::string(1, '\0')},
        {TALVO_CLIENT_REQUEST_GET_MUTE_AUDIO_OUT, 1, 0, "\x01"},
        {TALVO_CLIENT_REQUEST_GET_MUTED_VIDEO, 1, 0, std::string(1, '\0')},
        {TALVO_CLIENT_REQUEST_GET_MUTED_SERVER_AUDIO_IN, 1, 0, std::string(1, '\0')},
        {TALVO_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO, 1, 0, "\x01"},
        {TALVO_CLIENT_REQUEST_GET_CALL_STATE, 4, 0, U32(5)},  // leaving
        {TALVO_CLIENT_REQUEST_GET_CURRENT_CPU_UTIL, 4, 0, U32(37)},
        {TALVO_CLIENT_REQUEST_GET_ENDPOINT_STATUS, 4, 0, U32(2)},
        {TALVO_CLIENT_REQUEST_GET_WATCH_VIDEO_FRAME_FORMAT, 4, 0, "ARGB"},
        {TALVO_CLIENT_REQUEST_SET_LAYOUT_RECT, 16, 0, ""},
        {TALVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, 4, 0, ""},
        {TALVO_CLIENT_REQUEST_STATISTICS_ENABLE, 0, 0, ""},
        {TALVO_CLIENT_REQUEST_STATISTICS_DISABLE, 0, 0, ""},
        {TALVO_CLIENT_REQUEST_SET_BACKGROUND, 0, 0, ""},
        {TALVO_CLIENT_REQUEST_RESERVED_102401, 0, 0, ""},
        {TALVO_CLIENT_REQUEST_PRIVATE, sizeof(TalvoClientRequestPrivate_), 0, ""},
        {TALVO_CLIENT_REQUEST_GET_PID, 129, 0, std::string("PID-9\0\0", 7)},
        // Without device lists nothing is recommended or advised against:
        // the record's indexes stay, its answer byte is cleared.
        {TALVO_CLIENT_REQUEST_CHECK_RECOMMENDED, 12, 0, U32(0x5a5a5a5a) + U32(0x5a5a5a5a) + std::string(1, '\0')},
        {TALVO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION, 12, 0, U32(0x5a5a5a5a) + U32(0x5a5a5a5a) + std::string(1, '\0')},
        // Not joined: the kind, an empty text, 1.
        {TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_DISPLAY_INFO, 388, 1, U32(0) + std::string(4, '\0')},
        {TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_TALVO_ROUTER, 128, 1, std::string(1, '\0')},
        // Registered over the proxy server (route 2), no conference.
        {TALVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, 6, 0, std::string("\x01\x01\0\0\0\0", 6)},
        {TALVO_CLIENT_REQUEST_SET_RENDERING_MODE, 4, 0, ""},
        {TALVO_CLIENT_REQUEST_SET_LABEL, 40, 0, ""},  // label 0x5a5a5a5a is unknown: nothing
        // No alarm raised: 14 clear flags, the padding, 14 zero levels.
        {TALVO_CLIENT_REQUEST_GET_ALARMS, sizeof(TalvoClientRequestAlarms_), 0, std::string(72, '\0')},
        // The user's features: the count, then {name, enabled, padding}.
        {TALVO_CLIENT_REQUEST_GET_PORTAL_FEATURES, sizeof(TalvoClientEventPortalFeatures_), 0,
         U32(2) + U32(13) + std::string("\x01\0\0\0", 4) + U32(16) + std::string("\x01\0\0\0", 4)},
        // Without a framework block there are no limits and no window to snap.
        {TALVO_CLIENT_REQUEST_GET_SEND_MAX_KBPS, 4, 1, ""},
        {TALVO_CLIENT_REQUEST_SET_SEND_MAX_KBPS, 4, 1, ""},
        {TALVO_CLIENT_REQUEST_GET_RECV_MAX_KBPS, 4, 1, ""},
        {TALVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, 4, 1, ""},
        {TALVO_CLIENT_REQUEST_SNAP_RESIZE, sizeof(TalvoClientRequestSnapResize_), 1, ""},
        {TALVO_CLIENT_REQUEST_GET_LANGUAGE, 4, 0, U32(3)},
        {TALVO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, 0, 0, ""},
        {TALVO_CLIENT_REQUEST_SETUP_CAMERA, 0, 0, ""},  // no call: no camera to set up
        // Not joined: the count cleared, nothing listed.
        {TALVO_CLIENT_REQUEST_GET_PARTICIPANTS, sizeof(TalvoClientRequestParticipants_), 1, ""},
        {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_NAME_LIST, sizeof(TalvoClientRequestParticipantNameList_), 1,
         U32(0x5a5a5a5a) + U32(0)},
        {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_LIST, sizeof(TalvoClientRequestParticipantStatisticsList_), 1,
         U32(0x5a5a5a5a) + U32(0x5a5a5a5a)},
        // Not joined: 1 before the length is looked at; the participant
        // figures refuse a short record first (whole ones below).
        {TALVO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, 0, 1, U32(0x5a5a5a5a)},
        {TALVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, 0, 2, U32(0x5a5a5a5a)},
        // Not in a conference: no speakers to read, the record left.
        {TALVO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, sizeof(TalvoClientRequestAudioActiveUsers_), 0, U32(0x5a5a5a5a)},
        // Not in a conference: no shares (the numbers cleared below), 1.
        {TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES, sizeof(TalvoClientRequestWindowShares_), 1, U32(0x5a5a5a5a)},
        {TALVO_CLIENT_REQUEST_SET_WINDOW_SHARES, sizeof(TalvoClientRequestWindowShares_), 1, U32(0x5a5a5a5a)},
    };
    // The answer for this list is a count of 2 followed by the names 13 and 16, each marked
    // enabled. The list has to be set before the loop reaches the portal features row.
    const KelUint32 userFeatures[] = {13, 40};  // 40 is past the table: told as 16
    AppLogicSetPortalFeatures(userFeatures, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // One buffer size serves the whole table. The fill 0x5a makes untouched bytes recognisable
        // and also gives the setters their input: a four-byte setter receives 0x5a5a5a5a, which
        // the rendering mode check after the loop looks for.
        std::vector<char> record(sizeof(TalvoClientRequestParticipantStatisticsList_) + 8, '\x5a');
        // The fill pattern would be read as a private code with a wild data pointer. A real tunnel
        // record is put in its place, carrying a private code that needs no data.
        if (c.code == TALVO_CLIENT_REQUEST_PRIVATE) {
            const TalvoClientRequestPrivate_ tunnel{TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE, nullptr, 0, 0};
            memcpy(record.data(), &tunnel, sizeof tunnel);
        }
        // The copy is taken after the tunnel record has been written, so the untouched comparison
        // below covers that row too.
        const std::vector<char> before = record;
        const KelUint32 length = c.length == 0 ? 3 : c.length;
        EXPECT_EQ(AppLogicOnGuiRequest(c.code, record.data(), length, &logic_), c.result);
        if (!c.written.empty()) {
            EXPECT_EQ(std::string(record.data(), c.written.size()), c.written);
        }
        // The expected bytes for these two rows cover just the first four bytes of the record,
        // which stay as they were. The three numbers lie further in and must be cleared even
        // though the result is 1, so they are read by field.
        if (c.code == TALVO_CLIENT_REQUEST_GET_WINDOW_SHARES || c.code == TALVO_CLIENT_REQUEST_SET_WINDOW_SHARES) {
            const auto *shares = reinterpret_cast<const TalvoClientRequestWindowShares_ *>(record.data());
            EXPECT_EQ(shares->numShares, 0u);
            EXPECT_EQ(shares->currentShare, 0u);
            EXPECT_EQ(shares->newShare, 0u);
        }
        if (c.length == 0) {
            continue;
        }
        // Any other length, and a null record, leave everything as it was.
        for (KelUint32 wrong : {c.length - 1, c.length + 1, KelUint32{0}}) {
            // A fresh copy for each wrong length keeps a change made under one length from being
            // carried into the next comparison. For a one-byte record, the length minus one and
            // the plain zero are the same value, which merely repeats that check.
            std::vector<char> other = before;
            EXPECT_EQ(AppLogicOnGuiRequest(c.code, other.data(), wrong, &logic_), 2u) << wrong;
            EXPECT_EQ(other, before);
        }
        // A null record is refused with the same 2 as a wrong length, even when the stated length
        // is right.
        EXPECT_EQ(AppLogicOnGuiRequest(c.code, nullptr, c.length, &logic_), 2u);
    }
    // The list does not belong to `logic_`, so it would still answer in a later test if it were
    // left in place.
    AppLogicSetPortalFeatures(nullptr, 0);
    // What the setters changed.
    EXPECT_EQ(logic_.renderingMode.load(), 0x5a5a5a5au);
    // The label row sent the fill pattern as its label number, which is not a known label, so the
    // request was answered 0 without storing a text.
    EXPECT_FALSE(logic_.overlayLabelSet);
    // The table holds an enable, then a disable, and after them the tunnelled enable, so the order
    // of the rows decides this value.
    EXPECT_TRUE(logic_.statisticsEnabled);  // the tunnel's enable came last
    // The request carries left, top, width and height, but the stored rectangle keeps the far
    // edges in its width and height: 10 + 300 = 310 and 20 + 200 = 220.
    KelInt32 rect[4] = {10, 20, 300, 200};
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_LAYOUT_RECT, rect, 16, &logic_), 0u);
    EXPECT_EQ(logic_.videoRect.left, 10);
    EXPECT_EQ(logic_.videoRect.width, 310u);  // right edge
    EXPECT_EQ(logic_.videoRect.height, 220u); // bottom edge
    for (const char *format : {"I420", "NV12", "YU12", "ARGB", "YUY2"}) {
        KelUint32 code;
        memcpy(&code, format, 4);
        // The value is read anew for each format because an unsupported one must leave the
        // previous choice in place: NV12 leaves I420, and YUY2 leaves ARGB. The result is 0 in
        // both cases, so only the stored value and the log tell a refusal apart.
        const KelUint32 before = logic_.watchVideoFormat;
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, &code, 4, &logic_), 0u);
        const bool supported = strcmp(format, "NV12") != 0 && strcmp(format, "YUY2") != 0;
        EXPECT_EQ(logic_.watchVideoFormat.load(), supported ? code : before) << format;
    }
    // The number is the text "NV12" read as a little-endian 32-bit value, 0x3231564E. YUY2 is
    // refused as well but logs its own number, so this message is expected once.
    EXPECT_EQ(log_->Count("Received request to change watch video format to 842094158 is ignored as it is not "
                         "supported"),
              1u);
    // The participant figures need at least their record, and a joined call.
    std::vector<char> info(sizeof(TalvoClientRequestParticipantInfo_) + 4, '\x5a');
    // One byte short gives 2, while the exact size and four bytes more both give 1 because no call
    // is joined. This request takes its record size as a minimum, unlike the table's rows with a
    // fixed length, where one byte more is refused.
    for (KelUint32 length : {KelUint32{sizeof(TalvoClientRequestParticipantInfo_)} - 1,
                             KelUint32{sizeof(TalvoClientRequestParticipantInfo_)},
                             KelUint32{sizeof(TalvoClientRequestParticipantInfo_)} + 4}) {
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_INFO, info.data(), length, &logic_),
                  length < sizeof(TalvoClientRequestParticipantInfo_) ? 2u : 1u)
            << length;
        EXPECT_EQ(info, std::vector<char>(info.size(), '\x5a'));
    }
    // Dock counts are not supported: 2 below 16 bytes, else 1.
    char dock[16];
    // The length is looked at before the request is turned down, so 15 bytes give 2 and 16 give 1.
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_DOCK_COUNTS, dock, 15, &logic_), 2u);
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_DOCK_COUNTS, dock, 16, &logic_), 1u);
    // Call states of every logic state.
    const KelUint32 callStates[] = {0, 1, 0, 2, 3, 3, 4, 5, 3, 5, 3, 0};
    // The state is the index into the expected values, so a new logic state needs an entry at its
    // own position. Several states share one call state, for example three of them give 5, so the
    // state cannot be worked out from the answer.
    for (KelUint32 state = 0; state < 12; ++state) {
        logic_.state = state;
        // The start value 99 is not a call state in the table, so an answer of 0 shows that the
        // value was written.
        KelUint32 value = 99;
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_CALL_STATE, &value, 4, &logic_), 0u);
        EXPECT_EQ(value, callStates[state]) << state;
    }
    // Codes the logic does not know.
    for (KelUint32 unknown : {0u, 100199u, 199998u, 300100u}) {
        // The buffer and length are plausible here, so the 4 comes from the code alone. Each of
        // the four attempts also logs once, which the count after the loop confirms.
        EXPECT_EQ(AppLogicOnGuiRequest(unknown, dock, sizeof dock, &logic_), 4u) << unknown;
    }
    EXPECT_EQ(log_->Count("Got an unhandled TalvoClientRequest!"), 4u);
}

// Sends each private code through the public tunnel request. The inner size is a minimum here: a
// short buffer is refused with 2, a longer one is accepted. A row's effect is checked right after
// its call, so the enable and disable rows can follow each other on the same logic.
TEST_F(RequestTest, EveryPrivateCode) {
    struct Case {
        KelUint32 code;
        KelUint32 size;  // the record's; 0: no record
        // Separates two answers to a null buffer of the right size. Where this is true the request
        // has nothing to do and returns 0; where it is false the null is refused with 2.
        bool nullIsNothing;
        std::string written;  // the record's first bytes afterwards ("" when it is read only)
        // Looks at the logic after the successful call, since a setter leaves nothing in the
        // buffer to compare. A null function means that the row has no such check.
        std::function<bool(const AppLogic_ &)> effect;
    } cases[] = {
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, 4, true, "",
         [](const AppLogic_ &l) { return l.parentWindow == reinterpret_cast<void *>(0x5a5a5a5aULL); }},
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, 16, true, "",
         [](const AppLogic_ &l) { return l.videoRect.left == 0x5a5a5a5a; }},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_BW_STATUS, 4, false, U32(1), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, 4, false, U32(37), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, 4, false, U32(0), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, 4, false, U32(1), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, 8, false, U32(0xFFFFFF9Cu) + U32(0xFFFFFF9Cu), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, 1, true, "",
         [](const AppLogic_ &l) { return l.clientLinkEnabled.load(); }},
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK, 1, true, "",
         [](const AppLogic_ &l) { return l.helperPortRoomLinkEnabled.load(); }},
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, 1, false, "",
         [](const AppLogic_ &l) { return l.callWindowAutoClean.load(); }},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, 1, false, std::string(1, '\0'), nullptr},
        // Outside a conference the manager's route (2: through the proxy server) tells.
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, 1, false, "\x01", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, 1, false, std::string(1, '\0'), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_INVITING_USER, 1, false, std::string("<None>", 7), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, 1, false, std::string(1, '\0'), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, 4, false, "",
         [](const AppLogic_ &l) { return l.loginType.load() == 0x5a5a5a5au; }},
        // Only a whole 129-byte identifier is taken.
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_PID, 1, false, "",
         [](const AppLogic_ &l) { return std::string(l.participantId) == "PID-9"; }},
        {TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE, 0, false, "",
         [](const AppLogic_ &l) { return l.statisticsEnabled.load(); }},
        {TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE, 0, false, "",
         [](const AppLogic_ &l) { return !l.statisticsEnabled.load(); }},
        // Without a framework block: nothing to snap, no layout or limits to tell.
        {TALVO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE, sizeof(TalvoClientPrivateRequestSnapResize_), false, "",
         nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, 8, false, "", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, 4, false, "", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, 4, false, "", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, 4, false, "", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, 4, false, "", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, 3, false, std::string(3, '\0'), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING, 2, false, "",
         [](const AppLogic_ &l) { return l.cpuResourceMonitoring.load() && l.rxBandwidthResourceMonitoring.load(); }},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_TALVO_CLIENT_VERSION, 32, false, std::string("5.1.2\0", 6), nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW, 0, false, "", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_SET_REMOTE_SHARE_ENABLED, 0, false, "", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_CAMERA_STATUS, 0, false, "", nullptr},
        {TALVO_CLIENT_PRIVATE_REQUEST_SEND_KEYPRESS, 0, false, "", nullptr},
        // Not in a conference: the shares' numbers cleared, the entries left.
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, sizeof(TalvoClientPrivateRequestWindowShares_), false,
         U32(0x5a5a5a5a), nullptr},
    };
    // Wraps the data in a tunnel record whose outer length is right, so a 2 from here comes from
    // the inner size or pointer and not from the tunnel itself.
    const auto tunnel = [&](KelUint32 code, void *data, KelUint32 size) {
        TalvoClientRequestPrivate_ t{code, data, size, 0};
        return AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // The buffer has at least 64 bytes even for a one-byte record. This leaves room for text
        // answers such as "<None>" and shows that more than the minimum is accepted.
        std::vector<char> buffer(std::max<size_t>(64, c.size), '\x5a');
        const std::vector<char> before = buffer;
        if (c.size != 0) {
            // Short and null buffers: refused, untouched, logic unchanged.
            const void *window = logic_.parentWindow;
            // For a one-byte record this sends size 0 with a valid pointer, so an empty buffer is
            // covered by the same check.
            EXPECT_EQ(tunnel(c.code, buffer.data(), c.size - 1), 2u);
            EXPECT_EQ(buffer, before);
            EXPECT_EQ(tunnel(c.code, nullptr, c.size), c.nullIsNothing ? 0u : 2u);
            EXPECT_EQ(logic_.parentWindow, window);
        }
        // The whole buffer is offered, not just the minimum size. For the participant identifier
        // this means 64 bytes, which is accepted with 0 but is not the 129 the identifier needs,
        // so "PID-9" stays.
        EXPECT_EQ(tunnel(c.code, buffer.data(), c.size == 0 ? 0 : static_cast<KelUint32>(buffer.size())), 0u);
        if (!c.written.empty()) {
            EXPECT_EQ(std::string(buffer.data(), c.written.size()), c.written);
        }
        if (c.effect) {
            EXPECT_TRUE(c.effect(logic_));
        }
        // The first four bytes are left as they were while the three numbers behind them are
        // cleared. The numbers are therefore read by field and not as leading bytes.
        if (c.code == TALVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES) {
            const auto *shares = reinterpret_cast<const TalvoClientPrivateRequestWindowShares_ *>(buffer.data());
            EXPECT_EQ(shares->numShares + shares->currentShare + shares->newShare, 0u);
        }
    }
    // An unknown private code is answered 0 and touches nothing.
    std::vector<char> buffer(8, '\x5a');
    // An unknown private code gives 0, whereas an unknown public code gives 4. The log message is
    // thus the one sign for the caller that nothing was done.
    EXPECT_EQ(tunnel(399999, buffer.data(), 8), 0u);
    EXPECT_EQ(buffer, std::vector<char>(8, '\x5a'));
    EXPECT_EQ(log_->Count("Received TALVO_CLIENT_REQUEST_PRIVATE that is unknown!(requestType = 399999)"), 1u);
}

// The user's own account, as the portal named it when the endpoint was
// linked, is what the user interface shows as the signed-in user's name.
TEST_F(RequestTest, TheSelfAccountIsReportedOnlyOnceThePortalHasGivenIt) {
    // The vector's size is sent as the data size, so the short and the whole record go through the
    // same helper.
    const auto ask = [&](std::vector<char> *buffer) {
        TalvoClientRequestPrivate_ t{TALVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, buffer->data(),
                                     static_cast<KelUint32>(buffer->size()), 0};
        return AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_);
    };
    // Starts from a logic without an account, so the first answers below do not depend on what was
    // stored earlier.
    AppLogicClearSelfAccountData(&logic_);
    // One byte less than the record is refused, and the comparison covers the whole buffer,
    // including the validity mark at its start.
    std::vector<char> shortBuffer(sizeof(TalvoClientPrivateRequestSelfAccountData_) - 1, '\x5a');
    EXPECT_EQ(ask(&shortBuffer), 2u);
    EXPECT_EQ(shortBuffer, std::vector<char>(shortBuffer.size(), '\x5a'));
    // Before the link: only the mark, as not valid.
    std::vector<char> buffer(sizeof(TalvoClientPrivateRequestSelfAccountData_), '\x5a');
    EXPECT_EQ(ask(&buffer), 0u);
    EXPECT_EQ(buffer[0], 0);
    // Byte 397 is where the display name begins. It still holds the fill pattern, so a caller has
    // to look at the mark in byte 0 before reading the rest.
    EXPECT_EQ(buffer[397], '\x5a');
    // After it: the mark and the account from byte 4 (display name at 397, tenant at 717).
    TalvoClientAccountData_ account;
    // Zeroing the record ends each text field and makes the fields that are not filled in read as
    // empty.
    memset(&account, 0, sizeof account);
    snprintf(account.entityID, sizeof account.entityID, "%s", "e1");
    // The two escaped bytes are one UTF-8 character, so the check further down shows that the name
    // is copied byte for byte. The space after them also ends the second hex escape, which would
    // otherwise take in following hex digits.
    snprintf(account.displayName, sizeof account.displayName, "%s", "Zo\xc3\xab Quinn");
    snprintf(account.tenant, sizeof account.tenant, "%s", "tenant-7");
    AppLogicStoreSelfAccountData(&logic_, &account, sizeof account);
    EXPECT_EQ(ask(&buffer), 0u);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_STREQ(buffer.data() + 4, "e1");
    // The account is copied from byte 4 on, so the display name lies at offset 393 of the account
    // and the tenant at 713. A change to the fields before them would move both numbers.
    EXPECT_STREQ(buffer.data() + 397, "Zo\xc3\xab Quinn");
    EXPECT_STREQ(buffer.data() + 717, "tenant-7");
    // Signed out again: not valid.
    AppLogicClearSelfAccountData(&logic_);
    EXPECT_EQ(ask(&buffer), 0u);
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace

// Requests on the stored configuration, in a private home.
#include <fstream>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Products/Client/ClientLib/Api/TalvoClientRequestRecords.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"

namespace {

// Adds a real stored configuration to the request fixture, kept in a temporary home so that the
// tests neither read nor change the settings of the user who runs them. `appConfig` is shared by
// the whole process, so it is built before each test and taken down after it.
class ConfigRequestTest : public RequestTest, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        // A fatal failure inside the helper ends only the helper. The surrounding macro ends SetUp
        // as well, so nothing is written while the private home is not in place.
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-requests", {"DBUS_SESSION_BUS_ADDRESS"}));
        // The memory backend keeps GSettings values inside the process, away from the desktop's
        // own store. The session bus address is removed next, so no bus is found through the
        // environment.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // A fixed machine identifier makes what is derived from it independent of the machine
        // running the tests. The path is set before the identity is reset, here and in TearDown
        // alike.
        std::ofstream(root_ + "/machine-id") << "00112233445566778899aabbccddeeff\n";
        AppCryptographySetMachineIdPath_((root_ + "/machine-id").c_str());
        AppCryptographyResetIdentity_();
        RequestTest::SetUp();
        // The allocator has to be ready before the configuration is constructed, because it is
        // handed to the constructor. The store folder is also set first, so that the configuration
        // is built on the private folder.
        ASSERT_TRUE(KelMallocAllocatorInitialize());
        AppConfigurationStoreSetFolder((root_ + "/config/TalvoDesktop").c_str());
        ASSERT_NE(AppConfigurationConstruct(&appConfig, "", KelMallocAllocatorGet()), nullptr);
        built_ = true;
    }
    // Undoes SetUp in reverse: the configuration goes before the allocator it was given, and the
    // private home is left last, after everything that may still have files in it. The machine
    // identifier path is put back to the system's own file.
    void TearDown() override {
        if (built_) {
            AppConfigurationDestruct(&appConfig);
        }
        AppConfigurationStoreSetFolder(nullptr);
        KelMallocAllocatorUninitialize();
        RequestTest::TearDown();
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        LeavePrivateHome();
    }
    // GoogleTest runs TearDown even when SetUp failed with a fatal assertion. This flag keeps
    // TearDown from destroying a configuration that was not constructed.
    bool built_ = false;
};

TEST_F(ConfigRequestTest, PortalHistoryKeepsFive) {
    TalvoClientRequestPortalHistory_ history{};
    for (int i = 0; i < 5; ++i) {
        snprintf(history.portalAddresses[i], sizeof history.portalAddresses[i], "https://p%d.example", i);
    }
    // The count claims more entries than were filled in. The request is still answered 0 and five
    // are stored, so the count is cut to the limit and not refused.
    history.count = 7;
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_PORTAL_HISTORY, &history, sizeof history, &logic_), 0u);
    EXPECT_EQ(AppConfigurationGetNumOfPortalHistory(&appConfig), 5u);
    TalvoClientRequestPortalHistory_ out;
    memset(&out, 0x5a, sizeof out);
    // The short record is tried before the good one, and the message is counted in between, so the
    // single log line belongs to this refusal.
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_PORTAL_HISTORY, &out, sizeof out - 1, &logic_), 2u);
    EXPECT_EQ(log_->Count("Parameter size is invalid!"), 1u);
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_PORTAL_HISTORY, &out, sizeof out, &logic_), 0u);
    EXPECT_EQ(out.count, 5u);
    // The last entry is still p4, so the list is handed back in the order it was set, unlike the
    // history of linked accounts, which puts the newest first.
    EXPECT_STREQ(out.portalAddresses[4], "https://p4.example");
}

// The layout request: the configured tiles (nine told as 32) and the
// preferred-layout switch; any other length leaves the record alone.
TEST_F(ConfigRequestTest, TheLayoutRequestTellsTilesAndThePreferredLayout) {
    // A configured 9 is reported as 32, while 16 and 4 are passed through as they are. The
    // preferred-layout switch is varied along with the tiles so that both of its values are seen.
    struct Case {
        KelUint32 tiles;
        bool preferred;
        KelUint32 told;
    } const cases[] = {{9, false, 32}, {16, true, 16}, {4, false, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tiles);
        ASSERT_TRUE(AppConfigurationSetNumberOfTiles(&appConfig, c.tiles));
        ASSERT_TRUE(c.preferred ? AppConfigurationEnablePreferredLayout(&appConfig)
                                : AppConfigurationDisablePreferredLayout(&appConfig));
        // The eight-byte answer holds the tile number in bytes 0 to 3 and the switch in byte 4.
        // The number is copied out with memcpy because a byte array need not be aligned for a
        // 32-bit read.
        KelUint8 record[8];
        memset(record, 0x5a, sizeof record);
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_LAYOUT, record, sizeof record, &logic_), 0u);
        KelUint32 told = 0;
        memcpy(&told, record, sizeof told);
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(record[4], c.preferred ? 1 : 0);
        KelUint8 other[8];
        memset(other, 0x5a, sizeof other);
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_LAYOUT, other, 7, &logic_), 2u);
        EXPECT_EQ(other[0], 0x5a);
    }
}

// A linked sign-in's portal account goes to the front of the history.
// Stored values the user interface reads beside the call: the self view's
// picture-in-picture mode, the language, the signed-in switches (none for a
// guest), the remote-control switch, the plug-in text, the user's entity,
// and the approved domains (ten slots, the eleventh over the first).
TEST_F(ConfigRequestTest, StoredValuesBesideTheCall) {
    const auto tunnel = [&](KelUint32 code, void *data, KelUint32 size) {
        TalvoClientRequestPrivate_ t{code, data, size, 0};
        return AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_);
    };
    // Both words start at 9, so the zero in the second one is an answer and not a leftover.
    ASSERT_TRUE(AppConfigurationSetSelfViewPIPStatus(&appConfig, 2));
    KelUint32 preview[2] = {9, 9};
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_PREVIEW_MODE, preview, 8, &logic_), 0u);
    EXPECT_EQ(preview[0], 2u);
    EXPECT_EQ(preview[1], 0u);

    // The language number travels in the pointer; past the last language, 0.
    KelUint32 language = 99;
    // The cast puts the number itself into the data pointer, with a data size of 0, so this
    // request must not follow the pointer. 5 is stored and read back as 5; 18 is past the last
    // language and reads back as 0, though the set call still returns 0.
    for (KelUint32 set : {5u, 18u}) {
        EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE,
                         reinterpret_cast<void *>(static_cast<uintptr_t>(set)), 0),
                  0u);
        EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_LANGUAGE, &language, 4), 0u);
        EXPECT_EQ(language, set == 5 ? 5u : 0u) << set;
    }

    ASSERT_TRUE(AppConfigurationEnableShowDialpad(&appConfig));
    ASSERT_TRUE(AppConfigurationDisableShowStartmeeting(&appConfig));
    // Byte 0 tells the dial pad switch and byte 1 the start-meeting switch. One is enabled and the
    // other disabled, so swapped bytes would be noticed.
    KelUint8 signedInfo[2] = {9, 9};
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO, signedInfo, 2), 0u);
    EXPECT_EQ(signedInfo[0], 1);
    EXPECT_EQ(signedInfo[1], 0);
    logic_.guestMode = true;
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_SIGNED_INFO, signedInfo, 2), 0u);
    // The dial pad is still enabled in the configuration, so this zero comes from guest mode
    // alone. Guest mode is switched off again straight after, because the later checks ask for the
    // user's own values.
    EXPECT_EQ(signedInfo[0], 0);
    logic_.guestMode = false;

    // Echo cancellation and gain control outside a call: the method and the
    // switches only.
    ASSERT_TRUE(AppConfigurationSetAecAgcMethod(&appConfig, 2));
    TalvoClientPrivateRequestAecAgcInfo_ aec;
    memset(&aec, 0x5a, sizeof aec);
    // A null buffer is answered 0 here, while a buffer one byte short gives 2 and leaves the
    // record alone.
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, nullptr, sizeof aec), 0u);
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, &aec, sizeof aec - 1), 2u);
    EXPECT_EQ(aec.method, 0x5a5a5a5au);
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, &aec, sizeof aec), 0u);
    EXPECT_EQ(aec.method, 2u);
    // Outside a call the remaining flags must be written as false. They held the fill pattern
    // before, so a request that filled in just the method would be caught.
    EXPECT_FALSE(aec.inConference);
    EXPECT_FALSE(aec.microphonePresent);
    EXPECT_FALSE(aec.voiceProcessingOn || aec.autoGainOn || aec.echoSuppressionOn || aec.microphoneAutoGain);

    KelUint8 rc = 9;
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_RC_ENABLED, &rc, 1), 0u);
    // The answer is compared with the configuration itself and not with a fixed value, so the
    // check holds whatever the default is.
    EXPECT_EQ(rc, AppConfigurationRemoteControlEnabled(&appConfig) ? 1 : 0);

    // The plug-in text into the caller's text, cut to its size; no text, no copy.
    ASSERT_TRUE(AppConfigurationSetTalvoClientPlugins(&appConfig, "chat;whiteboard"));
    char plugins[6];
    memset(plugins, 'x', sizeof plugins);
    // This record does not hold the text but a pointer to the caller's text and its size. Each of
    // the three attempts returns 0: a null pointer is logged, a size of 0 leaves the text as it
    // was, and a real buffer is filled.
    TalvoClientPrivateRequestGetPlugins_ where{nullptr, sizeof plugins};
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, &where, sizeof where), 0u);
    EXPECT_EQ(log_->Count("Parameter size is invalid!"), 1u);
    where = {plugins, 0};
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, &where, sizeof where), 0u);
    EXPECT_EQ(plugins[0], 'x');
    where = {plugins, sizeof plugins};
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, &where, sizeof where), 0u);
    // Six bytes hold five characters of "chat;whiteboard" and the terminator, so the text is cut
    // after the semicolon.
    EXPECT_STREQ(plugins, "chat;");

    // The entity of the linked account and the bound user's name.
    TalvoClientAccountData_ account;
    memset(&account, 0, sizeof account);
    snprintf(account.entityID, sizeof account.entityID, "%s", "entity-42");
    AppLogicStoreSelfAccountData(&logic_, &account, sizeof account);
    snprintf(logic_.currentDisplayName, sizeof logic_.currentDisplayName, "%s", "Ann Bound");
    // The record is 257 bytes: 129 for the entity and 128 for the name, which therefore starts at
    // byte 129. One byte less is refused.
    std::vector<char> entity(257, '\x5a');
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, entity.data(), 256), 2u);
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, entity.data(), 257), 0u);
    EXPECT_STREQ(entity.data(), "entity-42");
    EXPECT_STREQ(entity.data() + 129, "Ann Bound");
    // The display name is still stored in the logic, yet it is no longer told. The entity and the
    // name come from different places, so the name can be empty while the account is still known.
    logic_.managerStatus = 1;  // not bound: no name
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, entity.data(), 257), 0u);
    EXPECT_STREQ(entity.data() + 129, "");
    AppLogicClearSelfAccountData(&logic_);

    // Approved domains: a text naming one is approved, an empty one never.
    const auto approved = [&](const std::string &text) {
        // The text takes the first 257 bytes and the answer is byte 257. The answer starts at 9,
        // so a 0 proves that it was written. The zeroed record ends the text, which has to be
        // shorter than its field.
        std::vector<char> record(258, '\0');
        memcpy(record.data(), text.data(), text.size());
        record[257] = 9;
        EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_IS_APPROVED_DOMAIN, record.data(), 258), 0u);
        return static_cast<int>(record[257]);
    };
    // Sends the text together with its terminator, so an empty text still arrives as a one-byte
    // record.
    const auto save = [&](const std::string &text) {
        std::vector<char> record(text.begin(), text.end());
        record.push_back('\0');
        EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, record.data(),
                         static_cast<KelUint32>(record.size())),
                  0u);
    };
    EXPECT_EQ(approved("meet.a.example"), 0);
    save("a.example");
    // The text contains the stored "a.example", so it already counts as approved. After these
    // three saves, one domain is stored: the second was covered and the third was empty.
    save("https://meet.a.example/room");  // already approved: not stored again
    save("");
    EXPECT_EQ(AppConfigurationGetNumOfApprovedDomains(&appConfig), 1u);
    EXPECT_EQ(approved("https://meet.a.example/room"), 1);
    EXPECT_EQ(approved("b.example"), 0);
    EXPECT_EQ(approved(""), 0);
    // Nine more names bring the list to its ten slots. They do not contain "a.example", otherwise
    // they would be taken as approved and not stored.
    for (int i = 1; i < 10; ++i) {
        save("d" + std::to_string(i) + ".example");
    }
    EXPECT_EQ(AppConfigurationGetNumOfApprovedDomains(&appConfig), 10u);
    save("k.example");
    EXPECT_STREQ(AppConfigurationGetApprovedDomainNamesListAt(&appConfig, 0), "k.example");
    // The eleventh domain took over slot 0, so the one stored there first is no longer approved,
    // while a text containing the new domain is.
    EXPECT_EQ(approved("a.example"), 0);
    EXPECT_EQ(approved("x.k.example"), 1);
    // A domain text without its end inside the buffer is cut, never read past.
    std::vector<char> unterminated(8, 'z');
    // The eight bytes carry no terminator, so the size passed with them has to bound the read.
    // With the list full, this one lands in slot 0 as well and replaces "k.example".
    EXPECT_EQ(tunnel(TALVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, unterminated.data(), 8), 0u);
    EXPECT_STREQ(AppConfigurationGetApprovedDomainNamesListAt(&appConfig, 0), "zzzzzzzz");
}

TEST_F(ConfigRequestTest, ALinkedPortalAccountLeadsThePortalHistory) {
    // Builds the raw account data as 257 bytes of portal address followed by 128 bytes of user
    // name, both ended by zeros. The 257 + 128 passed at each call is this layout, so the two have
    // to change together.
    const auto account = [](const char *portal, const char *user) {
        std::vector<char> data(257 + 128, '\0');
        snprintf(data.data(), 257, "%s", portal);
        snprintf(data.data() + 257, 128, "%s", user);
        return data;
    };
    // Reads the stored history from front to back, so that the comparisons below check both the
    // contents and the order.
    const auto history = [] {
        std::vector<std::string> out;
        for (KelUint32 i = 0; i < AppConfigurationGetNumOfPortalHistory(&appConfig); ++i) {
            out.push_back(AppConfigurationGetPortalHistoryAt(&appConfig, i));
        }
        return out;
    };
    for (int i = 0; i < 5; ++i) {
        // The vector made by `account` is a temporary that lives until the end of this full
        // expression, so its data pointer is valid just for the call. The "/services/" path is
        // dropped before storing, as the expected entries show.
        LogicProcessUpdatePortalHistory(&logic_, account(("https://p" + std::to_string(i) + ".example/services/").c_str(), "ann").data(),
                                        257 + 128);
    }
    EXPECT_EQ(history(), (std::vector<std::string>{"portal=https://p4.example&un=ann", "portal=https://p3.example&un=ann",
                                                   "portal=https://p2.example&un=ann", "portal=https://p1.example&un=ann",
                                                   "portal=https://p0.example&un=ann"}));
    // An older account moves to the front; a sixth drops the oldest.
    LogicProcessUpdatePortalHistory(&logic_, account("https://p1.example/services/v1_1", "ann").data(), 257 + 128);
    // From p4, p3, p2, p1, p0 the call before this one moves p1 to the front, giving p1, p4, p3,
    // p2, p0. It matches the stored entry although its path differs, so no second p1 appears.
    // Adding p5 then pushes out p0, which is last.
    LogicProcessUpdatePortalHistory(&logic_, account("https://p5.example", "bob").data(), 257 + 128);
    EXPECT_EQ(history(), (std::vector<std::string>{"portal=https://p5.example&un=bob", "portal=https://p1.example&un=ann",
                                                   "portal=https://p4.example&un=ann", "portal=https://p3.example&un=ann",
                                                   "portal=https://p2.example&un=ann"}));
    LogicProcessUpdatePortalHistory(&logic_, nullptr, 0);
    EXPECT_EQ(log_->Count("LogicProcessUpdatePortalHistory: Invalid paramaters"), 1u);
    // The refused call with no data left the five entries alone.
    EXPECT_EQ(history().size(), 5u);
}

TEST_F(ConfigRequestTest, WhiteListKeepsSixtyFourAndSkipsEmptyEntries) {
    // The record holds 64 long text slots, so it is kept on the heap and cleared before use.
    auto list = std::make_unique<TalvoClientRequestSharableWindowWhiteList_>();
    memset(list.get(), 0, sizeof *list);
    for (int i = 0; i < 64; ++i) {
        // Leaving slot 3 empty makes the stored list shorter than the one sent: 64 slots less one
        // give 63.
        if (i != 3) {
            snprintf(list->entries[i], sizeof list->entries[i], "Window %d", i);
        }
    }
    // The slot is filled to its last byte, so storing it must stop at the size of the slot and not
    // at a terminator.
    memset(list->entries[10], 'w', sizeof list->entries[10]);  // no terminator
    // The count is larger than the number of slots, so it must be limited to 64 before the slots
    // are read.
    list->count = 70;
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, list.get(), sizeof *list,
                                   &logic_),
              0u);
    EXPECT_EQ(log_->Count("Failed to add entry (3) to sharable window white list as it is empty"), 1u);
    EXPECT_EQ(AppConfigurationGetNumOfSharableWindowWhiteList(&appConfig), 63u);
    auto out = std::make_unique<TalvoClientRequestSharableWindowWhiteList_>();
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_SHARABLE_WINDOW_WHITE_LIST, out.get(), sizeof *out, &logic_),
              0u);
    EXPECT_EQ(out->count, 63u);
    // The empty slot is closed up and not kept as a gap, so the entries after it move down by one:
    // "Window 4" is now at 3, and the unterminated text sent in slot 10 is found at 9.
    EXPECT_STREQ(out->entries[3], "Window 4");
    EXPECT_EQ(strlen(out->entries[9]), 256u);  // the unterminated entry, cut to its slot
}

// A window is white-listed when its text holds any stored entry.
TEST_F(ConfigRequestTest, WindowTextsHoldingAnEntryAreWhiteListed) {
    auto list = std::make_unique<TalvoClientRequestSharableWindowWhiteList_>();
    memset(list.get(), 0, sizeof *list);
    // Sends a list with a count of zero, so the first lookup runs against a list known to be
    // empty.
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, list.get(), sizeof *list,
                                   &logic_),
              0u);
    EXPECT_FALSE(IsInSharableWindowsWhiteList("Slides - Presenter"));  // empty list
    snprintf(list->entries[0], sizeof list->entries[0], "%s", "Presenter");
    snprintf(list->entries[1], sizeof list->entries[1], "%s", "Spreadsheet");
    list->count = 2;
    // This is an ASSERT because the table below means nothing if the two entries were not stored.
    ASSERT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, list.get(), sizeof *list,
                                   &logic_),
              0u);
    // The stored entry is looked for inside the window's text, not the other way round, so
    // "Presente" does not match "Presenter". An empty or null text must give false.
    const struct {
        const char *text;
        bool listed;
    } cases[] = {
        {"Slides - Presenter", true},     // the first entry at the end
        {"Spreadsheet: budget", true},   // the second at the start
        {"Presente", false},             // an entry cut short is no match
        {"presenter view", false},       // case counts
        {"", false},
        {nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(IsInSharableWindowsWhiteList(c.text), c.listed);
    }
}

TEST_F(ConfigRequestTest, WebProxyCredentialsAreStoredOnlyWhenAskedTo) {
    TalvoClientRequestWebProxyCredentials_ credentials{};
    snprintf(credentials.userName, sizeof credentials.userName, "%s", "proxyuser");
    snprintf(credentials.password, sizeof credentials.password, "%s", "proxypass");
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, &credentials,
                                   sizeof credentials, &logic_),
              0u);
    // The request succeeds without storing, so the result alone does not tell whether the
    // credentials were kept in the configuration.
    EXPECT_STREQ(AppConfigurationGetWebProxyUsername(&appConfig), "");
    credentials.save = true;
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, &credentials,
                                   sizeof credentials, &logic_),
              0u);
    EXPECT_STREQ(AppConfigurationGetWebProxyUsername(&appConfig), "proxyuser");
    EXPECT_STREQ(AppConfigurationGetWebProxyPassword(&appConfig), "proxypass");
    // This request carries no record, so a null pointer with length 0 is its normal form and not
    // an error.
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_IS_WEBPROXY_SKIPPED, nullptr, 0, &logic_), 0u);
}

}  // namespace

#include "Products/Client/ClientLib/Logic/AppLogicPrivateInEvents.h"

namespace {

// Collects the events that the logic sends out, in the order they arrive, so that the tests can
// check which message was raised and when. Other events are ignored.
struct UserMessages {
    std::vector<KelUint32> types;
    std::vector<KelUint32> callStates;
    // A static function is needed for the plain callback pointer, and `self` brings the collector
    // back from `outEventCbData`. The length is checked before the data is read as a record.
    static void Callback(uint32_t event, const void *data, uint32_t length, void *self) {
        auto *m = static_cast<UserMessages *>(self);
        if (event == TALVO_CLIENT_OUT_EVENT_USER_MESSAGE && length == sizeof(TalvoClientOutEventUserMessage_)) {
            m->types.push_back(static_cast<const TalvoClientOutEventUserMessage_ *>(data)->messageType);
        } else if (event == TALVO_CLIENT_OUT_EVENT_CALL_STATE && length == 4) {
            m->callStates.push_back(*static_cast<const KelUint32 *>(data));
        }
    }
};

// The formatted copies are cut to the size of their fields. A test that depends on the length of
// the host must therefore stay within the host field, or the address would come out shorter than
// planned.
AppLogicDirectJoin_ DirectJoin(const std::string &host, bool secure) {
    AppLogicDirectJoin_ j{};
    snprintf(j.host, sizeof j.host, "%s", host.c_str());
    snprintf(j.port, sizeof j.port, "%s", "17992");
    snprintf(j.conferenceId, sizeof j.conferenceId, "%s", "CONF-1");
    j.secure = secure ? 1 : 0;
    return j;
}

// The rows run in order on one logic and build on each other. The log count for a refused restart
// goes from 1 to 2 over two rows, and the manager status set up by the fixture is still 2 until
// the stop row clears it.
TEST_F(ConfigRequestTest, PrivateInEventsTable) {
    UserMessages messages;
    logic_.outEventCb = UserMessages::Callback;
    logic_.outEventCbData = &messages;
    logic_.state = APP_STATE_IDLE;
    const KelUint32 limit = 12;
    const KelUint32 preset = 3;
    // Guest mode is switched on so that the row which restarts for the user can show that it
    // leaves the guest session, even though the restart itself is refused.
    logic_.guestMode = true;
    struct Case {
        KelUint32 code;
        const void *data;
        // Zero marks an event without a record, for which the refusal checks are skipped.
        KelUint32 length;  // the record's; shorter is refused
        // Tells whether the event has taken effect. For rows with a record it must be false before
        // the good call, so the starting state must not already match the expected one.
        std::function<bool()> done;
    } cases[] = {
        // Without the portal's sixteen-tile feature at most nine tiles.
        {TALVO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT, &limit, 4,
         [&] { return logic_.participantsLimit == 9 && AppConfigurationGetNumberOfTiles(&appConfig) == 9; }},
        // No manager identity is stored: the restart is refused, the guest session left.
        {TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP_USER, nullptr, 0,
         [&] { return !logic_.guestMode && log_->Count("LogicRestartEmcp - kmIdentity is null, emcp would not restart") == 1; }},
        {TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_EMCP, nullptr, 0,
         [&] { return log_->Count("LogicRestartEmcp - kmIdentity is null, emcp would not restart") == 2; }},
        {TALVO_CLIENT_PRIVATE_IN_EVENT_CHANGE_BANDWIDTHS, &preset, 4, [&] { return logic_.bandwidthPreset == 3; }},
        {TALVO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, nullptr, 0, [&] { return logic_.managerStatus == 0; }},
        {TALVO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY, nullptr, 0,
         [&] { return messages.types == std::vector<KelUint32>{52}; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        if (c.length != 0) {
            const size_t warnings = log_->Messages("WARNING").size();
            // A refused record still returns true, because the return value says whether the code
            // belongs to this handler and not whether it worked. The refusal shows in the
            // warnings, one for the short record and one for the null one.
            EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, c.code, c.data, c.length - 1));
            EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, c.code, nullptr, c.length));
            EXPECT_EQ(log_->Messages("WARNING").size(), warnings + 2);
            EXPECT_FALSE(c.done());
        }
        EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, c.code, c.data, c.length));
        EXPECT_TRUE(c.done());
    }
    // The layout waits for a conference; unknown codes in the range are
    // logged, codes outside it are not private in-events.
    const TalvoClientPrivateInEventLayout_ layout{1, 12, {0, 16, 0}};
    // Outside a conference the layout event is taken, but the limit stays at the 9 set by the
    // table's first row.
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, TALVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, &layout, sizeof layout));
    EXPECT_EQ(logic_.participantsLimit, 9u);
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, 200101, nullptr, 0));
    EXPECT_EQ(log_->Count("Received unknown private in event!"), 1u);
    // 199999 and 300000 lie just outside the range and give false, so a caller can pass them on
    // elsewhere. 200101 is inside it and gives true, although it is unknown.
    EXPECT_FALSE(AppLogicOnPrivateInEvent(&logic_, 199999, nullptr, 0));
    EXPECT_FALSE(AppLogicOnPrivateInEvent(&logic_, 300000, nullptr, 0));

    // A room system's monitors wait for its framework block (none here); a
    // record cut short is refused, no record forgets them, a desktop keeps
    // none. The log settings have no dialog in the library: taken quietly.
    const auto chosen = [this] {
        // The monitor fields are guarded by this mutex, so they are read together under it. The
        // text has the form chosen:count:first,last, and reading the slots 0 and 15 shows whether
        // the full array was copied.
        std::lock_guard<std::mutex> lock(logic_.monitorsMutex);
        return std::to_string(logic_.monitorsChosen) + ":" + std::to_string(logic_.monitorCount) + ":" +
               std::to_string(logic_.monitors[0]) + "," + std::to_string(logic_.monitors[15]);
    };
    TalvoClientPrivateInEventSetMonitors_ monitors{};
    monitors.count = 40;  // more than the record holds: 16
    // The slots are numbered 1 to 16, so "1:16:1,16" after the good call means that the count of
    // 40 was limited to 16 and both ends were stored.
    for (KelUint32 i = 0; i < 16; ++i) {
        monitors.monitors[i] = i + 1;
    }
    const KelUint32 setMonitors = TALVO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS;
    logic_.roomSystem = true;
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, setMonitors, &monitors, sizeof monitors - 1));
    EXPECT_EQ(chosen(), "0:0:0,0");
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, setMonitors, &monitors, sizeof monitors));
    EXPECT_EQ(chosen(), "1:16:1,16");
    // Null with length 0 is a request of its own and clears the choice, unlike the record cut
    // short above, which is refused.
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, setMonitors, nullptr, 0));
    EXPECT_EQ(chosen(), "0:0:0,0");
    logic_.roomSystem = false;
    // The same record that was kept for a room system now changes nothing, since `roomSystem` is
    // off.
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, setMonitors, &monitors, sizeof monitors));
    EXPECT_EQ(chosen(), "0:0:0,0");
    EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, TALVO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, nullptr, 0));
    // The count is still 1 from the unknown code earlier, so the log settings event was recognised
    // and did not add to it.
    EXPECT_EQ(log_->Count("Received unknown private in event!"), 1u);
}

// Covers the refusals first and then a join from idle, where the address is built, checked for
// length and handed on. The events collected here show which path was taken, because the in-event
// call returns true for each of them.
TEST_F(ConfigRequestTest, DirectJoinChecksStateAndAddress) {
    UserMessages messages;
    logic_.outEventCb = UserMessages::Callback;
    logic_.outEventCbData = &messages;
    // Refused while a call rings (51) or in a state it has no business in (52).
    const AppLogicDirectJoin_ join = DirectJoin("router.example", true);
    for (KelUint32 state : {KelUint32{APP_STATE_ANSWERING}, KelUint32{APP_STATE_CALLING}}) {
        logic_.state = state;
        EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, TALVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &join, sizeof join));
        EXPECT_EQ(logic_.state.load(), state);
    }
    // The two messages arrive in the order of the loop: 51 for the ringing call, then 52 for the
    // call being placed. The states stay as they were and no address is formed.
    EXPECT_EQ(messages.types, (std::vector<KelUint32>{51, 52}));
    EXPECT_EQ(logic_.routerAddress[0], '\0');
    // From idle: the address is formed with the transport of the secure
    // flag, which is stored, and the join thread is asked for (here it is
    // marked running already, so none starts); an address too long for its
    // field clears the conference status with 42.
    logic_.joinRunning = true;
    logic_.connectionPathChosen = 1;  // clearing keeps the manager connection
    // The formed address adds 25 characters to the host: 5 for "scip:", 6 for ":17992" and 14 for
    // the transport. A host of 102 gives 127 and still fits with its terminator, while 103 gives
    // 128 and does not.
    struct {
        std::string host;
        bool secure;
        const char *address;  // null: refused as too long
    } cases[] = {
        {"router.example", true, "scip:router.example:17992;transport=TLS"},
        {"router.example", false, "scip:router.example:17992;transport=TCP"},
        {std::string(103, 'h'), false, nullptr},  // 128 characters formed
        {std::string(102, 'h'), false, "127"},   // 127 characters formed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host.size());
        // A case leaves the state, the address and the events changed, so all of them are put back
        // before the next one. Otherwise an address from an earlier case could pass for a new one.
        logic_.state = APP_STATE_IDLE;
        logic_.directJoin = false;
        memset(logic_.routerAddress, 0, sizeof logic_.routerAddress);
        messages.types.clear();
        messages.callStates.clear();
        const AppLogicDirectJoin_ j = DirectJoin(c.host, c.secure);
        // The number of errors before the call is the index of the first error logged by it, so
        // the lookup below does not pick up a message from an earlier case.
        const size_t tooLong = log_->Messages("ERROR").size();
        EXPECT_TRUE(AppLogicOnPrivateInEvent(&logic_, TALVO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &j, sizeof j));
        // This is checked before the cases part, so the secure flag is stored even when the
        // address turns out to be too long.
        EXPECT_EQ(AppConfigurationGetEmcpSecured(&appConfig), c.secure ? 1u : 0u);
        // Joining is also reported first in the case that fails, so a listener sees the joining
        // state and then message 42, with the logic back in idle.
        EXPECT_EQ(messages.callStates.front(), 3u);  // joining
        const std::vector<std::string> errors = log_->Messages("ERROR");
        if (c.address == nullptr) {
            EXPECT_EQ(errors.at(tooLong), "Server URL too long");
            EXPECT_EQ(logic_.routerAddress[0], '\0');
            EXPECT_EQ(logic_.state.load(), KelUint32{APP_STATE_IDLE});
            EXPECT_EQ(messages.types, std::vector<KelUint32>{42});
            EXPECT_FALSE(logic_.directJoin);
            continue;
        }
        EXPECT_EQ(logic_.state.load(), KelUint32{APP_STATE_JOINING});
        EXPECT_TRUE(messages.types.empty());
        EXPECT_TRUE(logic_.directJoin);
        EXPECT_EQ(log_->Messages("WARNING").back(), "join thread already started!");
        // "127" is a marker and not an address. The longest host that fits is checked by the
        // length of the result alone.
        if (std::string(c.address) == "127") {
            EXPECT_EQ(strlen(logic_.routerAddress), 127u);
        } else {
            EXPECT_STREQ(logic_.routerAddress, c.address);
            EXPECT_STREQ(logic_.conferenceId, "CONF-1");
        }
    }
    // The running flag was set by hand with no thread behind it, so it is taken back before the
    // fixture is torn down.
    logic_.joinRunning = false;
    logic_.state = APP_STATE_IDLE;
}

}  // namespace

namespace {

// Shows which stored values make a setting usable. The rows with 0x208 need a user and a password,
// those with 0x408 also a script, and those with 0x808 also an address and a port. 0x218 differs
// from 0x208 in a single bit, and this turns the same credentials from valid to not valid.
TEST_F(ConfigRequestTest, WebProxySettingValidRules) {
    struct Case {
        KelUint32 settings;
        const char *user, *password, *address, *port, *script;
        KelUint8 valid;
    } cases[] = {
        {0x000, "u", "p", "a", "1", "s", 0},  // no web proxy
        {0x208, "u", "p", "", "", "", 1},     // manual, credentials only
        {0x208, "u", "", "", "", "", 0},
        {0x408, "u", "p", "", "", "s", 1},    // manual script
        {0x408, "u", "p", "", "", "", 0},
        {0x808, "u", "p", "a", "1", "", 1},   // manual address
        {0x808, "u", "", "a", "1", "", 0},    // an empty password
        {0x808, "u", "p", "a", "", "", 0},
        {0x058, "u", "p", "", "", "", 0},     // system: 0x40 is the system's own, not stored
        {0x218, "u", "p", "", "", "", 0},     // system settings ignore the manual bits
        {0x118, "u", "p", "a", "1", "", 0},   // the system gives no address here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_TRUE(AppConfigurationSetProxySettings(&appConfig, c.settings));
        // The five texts are written for each case, empty ones included, so a value left by the
        // row before cannot make a setting valid.
        AppConfigurationSetWebProxyUsername(&appConfig, c.user);
        AppConfigurationSetWebProxyPassword(&appConfig, c.password);
        AppConfigurationSetWebProxyAddress(&appConfig, c.address);
        AppConfigurationSetWebProxyPort(&appConfig, c.port);
        AppConfigurationSetWebProxyScriptUrl(&appConfig, c.script);
        // The start value is neither 0 nor 1, so both answers prove that the byte was written. The
        // result is 0 even when the setting is not valid.
        KelUint8 valid = 0x5a;
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, &valid, 1, &logic_), 0u);
        EXPECT_EQ(valid, c.valid);
    }
    // Two bytes are one too many for this request, which shows that the length must match exactly
    // and that the first byte is left alone on refusal.
    KelUint8 two[2] = {0x5a, 0x5a};
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, two, 2, &logic_), 2u);
    EXPECT_EQ(two[0], 0x5a);
}

// The current session's portal, user and key, and the bound user's name:
// a guest session's own values (read even when the user interface filled
// the fields to their last byte), the configured ones otherwise.
TEST_F(ConfigRequestTest, SessionValuesFollowTheGuestSessionAndTheBind) {
    AppConfigurationSetPortalAddress(&appConfig, "https://portal.example");
    AppConfigurationSetUserID(&appConfig, "ann");
    AppConfigurationSetPassword(&appConfig, "pw-ann");
    memset(&logic_.lastSignIn, 0, sizeof logic_.lastSignIn);
    // The user name field is filled with no room for a terminator, so a reader that looks for one
    // would run into the fields behind it. The expected guest user has exactly the size of the
    // field.
    memset(logic_.lastSignIn.userName, 'g', sizeof logic_.lastSignIn.userName);  // unterminated
    snprintf(logic_.lastSignIn.portalAddress, sizeof logic_.lastSignIn.portalAddress, "%s", "https://guest.example");
    snprintf(logic_.lastSignIn.password, sizeof logic_.lastSignIn.password, "%s", "guest-key");
    const std::string guestUser(sizeof logic_.lastSignIn.userName, 'g');
    struct Case {
        const char *name;
        bool guest;
        KelUint32 managerStatus;
        // The shown name depends on the manager status: with 2 it is this name, or the user
        // identifier if this one is empty, and with another status it is empty. The guest's
        // identifier is cut to 127 characters to fit the 128-byte buffer.
        const char *displayName;  // as the bind left it
        std::string portal, user, key, shown;
    } const cases[] = {
        {"user, bound", false, 2, "Ann Example", "https://portal.example", "ann", "pw-ann", "Ann Example"},
        {"user, bound without a name", false, 2, "", "https://portal.example", "ann", "pw-ann", "ann"},
        {"user, registered only", false, 1, "Ann Example", "https://portal.example", "ann", "pw-ann", ""},
        {"user, inactive", false, 0, "Ann Example", "https://portal.example", "ann", "pw-ann", ""},
        {"guest, bound", true, 2, "Gus", "https://guest.example", guestUser, "guest-key", "Gus"},
        {"guest, bound without a name", true, 2, "", "https://guest.example", guestUser, "guest-key",
         guestUser.substr(0, 127)},
        {"guest, not bound", true, 1, "Gus", "https://guest.example", guestUser, "guest-key", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logic_.guestMode = c.guest;
        logic_.managerStatus = c.managerStatus;
        snprintf(logic_.currentDisplayName, sizeof logic_.currentDisplayName, "%s", c.displayName);
        EXPECT_EQ(std::string(AppLogicGetPortalAddress(&logic_)), c.portal);
        EXPECT_EQ(std::string(AppLogicGetUserID(&logic_)), c.user);
        EXPECT_EQ(std::string(AppLogicGetPortalAccessKey(&logic_)), c.key);
        char shown[128];
        // The fill makes an empty result visible, since the function has to write a terminator
        // even when there is no name to show.
        memset(shown, 'x', sizeof shown);
        AppLogicGetCurrentDisplayName(&logic_, shown, sizeof shown);
        EXPECT_EQ(std::string(shown), c.shown);
        // The user interface's requests tell the same.
        TalvoClientRequestCurrentUser_ user;
        memset(&user, 'x', sizeof user);
        ASSERT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user, &logic_), 0u);
        EXPECT_EQ(std::string(user.userName), c.user.substr(0, 127));
        // This field holds the name from the bind without the fallback. For a bound user without a
        // name it is empty, while the shown name above is the user identifier.
        EXPECT_EQ(std::string(user.registeredName), c.managerStatus == 2 ? c.displayName : "");
        EXPECT_STREQ(user.entityID, "");  // no account from the portal yet
        char text[128];  // the bound of the name's own copy above
        memset(text, 'x', sizeof text);
        TalvoClientRequestPrivate_ t{TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, text, sizeof text, 0};
        ASSERT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
        EXPECT_EQ(std::string(text), c.shown);
        // The tunnel record is reused for a second request, and the same text buffer is
        // overwritten with the portal address.
        t = {TALVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, text, sizeof text, 0};
        ASSERT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
        EXPECT_EQ(std::string(text), c.portal);
    }
    // Once the portal named the user's own account, its room and PINs are told too.
    TalvoClientAccountData_ account;
    // The zeroed account leaves the moderator PIN flag off, which is what the false check further
    // down relies on. The values set here replace the empty entity seen in the loop.
    memset(&account, 0, sizeof account);
    snprintf(account.entityID, sizeof account.entityID, "%s", "e-42");
    snprintf(account.extension, sizeof account.extension, "%s", "4242");
    snprintf(account.roomURL, sizeof account.roomURL, "%s", "https://portal.example/flex.html?roomdirect&key=k");
    account.hasPIN = true;
    snprintf(account.roomPIN, sizeof account.roomPIN, "%s", "1234");
    AppLogicStoreSelfAccountData(&logic_, &account, sizeof account);
    TalvoClientRequestCurrentUser_ user;
    ASSERT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user, &logic_), 0u);
    EXPECT_STREQ(user.entityID, "e-42");
    EXPECT_STREQ(user.extension, "4242");
    EXPECT_STREQ(user.roomURL, account.roomURL);
    EXPECT_TRUE(user.hasPIN);
    EXPECT_STREQ(user.roomPIN, "1234");
    EXPECT_FALSE(user.hasModeratorPIN);
    AppLogicClearSelfAccountData(&logic_);
    // Without a logic: the configured values, and no name.
    EXPECT_STREQ(AppLogicGetUserID(nullptr), "ann");
    // The last case left guest mode on in `logic_`, so the configured "ann" for a null logic shows
    // that no session was consulted. The buffer starts as "x" to prove that the name is cleared
    // and not skipped.
    char shown[8] = "x";
    AppLogicGetCurrentDisplayName(nullptr, shown, sizeof shown);
    EXPECT_STREQ(shown, "");
    logic_.guestMode = false;
}

// Where the manager, the portal and the proxies are, as the user interface
// shows them: the configured session's values, or a guest session's own.
TEST_F(ConfigRequestTest, ConnectivityAndSecurityFollowTheSession) {
    // The configured values and those of the last sign-in differ in each field compared below, so
    // an answer taken from the wrong session is noticed.
    AppConfigurationSetServerAddress(&appConfig, "km.example");
    AppConfigurationSetServerPort(&appConfig, "17992");
    AppConfigurationSetTalvoManagerId(&appConfig, "KM-1");
    AppConfigurationSetEmcpSecured(&appConfig, 1);
    AppConfigurationSetUserID(&appConfig, "ann");
    AppConfigurationSetPortalAddress(&appConfig, "https://portal.example");
    AppConfigurationSetPortalVersion(&appConfig, "3.4.1");
    AppConfigurationSetEndPointLocationTag(&appConfig, "north");
    AppConfigurationSetverifyCertPortalAcct(&appConfig, "portal.example/services/;ann");
    memset(&logic_.lastSignIn, 0, sizeof logic_.lastSignIn);
    snprintf(logic_.lastSignIn.serverAddress, sizeof logic_.lastSignIn.serverAddress, "%s", "guest-km.example");
    snprintf(logic_.lastSignIn.serverPort, sizeof logic_.lastSignIn.serverPort, "%s", "443");
    snprintf(logic_.lastSignIn.managerId, sizeof logic_.lastSignIn.managerId, "%s", "KM-G");
    memset(logic_.lastSignIn.userName, 'g', sizeof logic_.lastSignIn.userName);  // unterminated
    snprintf(logic_.lastSignIn.portalAddress, sizeof logic_.lastSignIn.portalAddress, "%s", "https://guest.example");
    snprintf(logic_.lastSignIn.locationTag, sizeof logic_.lastSignIn.locationTag, "%s", "south");
    // The guest session brings its own proxy, which must win over the one that a case below adds
    // to the configuration.
    logic_.lastSignIn.proxyType = TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER;
    logic_.lastSignIn.numProxies = 1;
    snprintf(logic_.lastSignIn.proxyAddresses[0], 128, "%s", "tp.example");
    snprintf(logic_.lastSignIn.proxyPorts[0], 8, "%s", "443");
    struct Case {
        const char *name;
        bool guest;
        const char *proxy;  // a configured proxy server, or null
        std::string manager, port, id, user, portal, tag, proxyAddress, proxyPort;
        bool secured;
        KelUint32 proxyType;
    } const cases[] = {
        {"configured, direct", false, nullptr, "km.example", "17992", "KM-1", "ann", "https://portal.example",
         "north", "", "", true, TALVO_CLIENT_PROXY_TYPE_NONE},
        {"configured, proxy without a port", false, "tp2.example", "km.example", "17992", "KM-1", "ann",
         "https://portal.example", "north", "tp2.example", "443", true, TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER},
        {"guest session", true, nullptr, "guest-km.example", "443", "KM-G",
         std::string(sizeof logic_.lastSignIn.userName, 'g'), "https://guest.example", "south", "tp.example", "443",
         false, TALVO_CLIENT_PROXY_TYPE_PROXY_SERVER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        logic_.guestMode = c.guest;
        if (c.proxy != nullptr) {
            // The proxy added here stays in the configuration for the cases that follow, so the
            // direct case has to run before it. The name is given without a port, and the answer
            // fills in 443.
            ASSERT_TRUE(AppConfigurationAddTalvoProxy(&appConfig, c.proxy));
        }
        TalvoClientRequestConnectivityInfo_ info;
        memset(&info, 'x', sizeof info);
        ASSERT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &info, sizeof info, &logic_), 0u);
        EXPECT_EQ(std::string(info.managerAddress), c.manager);
        EXPECT_EQ(std::string(info.managerPort), c.port);
        EXPECT_EQ(std::string(info.managerId), c.id);
        EXPECT_EQ(info.managerSecured, c.secured);
        // The guest's user name has no terminator, so the expected text is cut to what the
        // record's own field can hold with one.
        EXPECT_EQ(std::string(info.userName), c.user.substr(0, sizeof info.userName - 1));
        EXPECT_EQ(std::string(info.portalAddress), c.portal);
        EXPECT_EQ(std::string(info.locationTag), c.tag);
        EXPECT_EQ(std::string(info.proxyServerAddress), c.proxyAddress);
        EXPECT_EQ(std::string(info.proxyServerPort), c.proxyPort);
        EXPECT_EQ(info.proxyType, c.proxyType);
        EXPECT_EQ(info.guestSession, c.guest);
        // The configured portal version is not told during a guest session, because it belongs to
        // the user's portal.
        EXPECT_EQ(std::string(info.portalVersion), c.guest ? "" : "3.4.1");
        TalvoClientRequestSecureConnection_ secure;
        memset(&secure, 'x', sizeof secure);
        ASSERT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, &secure, sizeof secure, &logic_),
                  0u);
        EXPECT_EQ(secure.managerSecured, c.secured ? 1u : 0u);
        // The list of accounts for certificate checks is the configured one in each case, unlike
        // the secured flag, which is off for the guest session.
        EXPECT_STREQ(secure.verifyCertPortalAccounts, "portal.example/services/;ann");
    }
    logic_.guestMode = false;
    // A record of another length is refused and left as it was; the
    // security request names its function.
    std::vector<char> wrong(sizeof(TalvoClientRequestConnectivityInfo_) + 1, '\x5a');
    // One buffer serves three refused requests and is compared once at the end, so a write by any
    // of them would show.
    const std::vector<char> before = wrong;
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, wrong.data(), 1203, &logic_), 2u);
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_USER, wrong.data(), 869, &logic_), 2u);
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, wrong.data(), 391, &logic_), 2u);
    EXPECT_EQ(wrong, before);
    // Three requests were refused but the message is logged once, so a refusal can leave no trace
    // in the log beyond the result 2.
    EXPECT_EQ(log_->Count("Parameter size is invalid!"), 1u);
}

// Values the user interface hands the library for the session: the
// authentication certificate with its number, the self view's label.
TEST_F(RequestTest, SessionValuesTheUserInterfaceSets) {
    KelTestAllocator allocator;
    logic_.allocator = allocator.Get();
    // The record is 516 bytes: 512 of text and a 4-byte number at offset 512. The first attempt
    // sends a size of 515, one byte short, and is refused.
    std::vector<char> certificate(516, '\0');
    std::string text(600, 'c');
    memcpy(certificate.data(), text.data(), 512);  // a full, unterminated text
    const KelInt32 number = -7;
    memcpy(certificate.data() + 512, &number, sizeof number);
    TalvoClientRequestPrivate_ t{TALVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, certificate.data(), 515,
                                 0};
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 2u);
    t.dataSize = 516;
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
    char kept[600];
    AppLogicGetCacCertificate(&logic_, kept, sizeof kept);
    // The 512 characters already exceed the limit, so the separator and the number are cut off
    // completely.
    EXPECT_EQ(std::string(kept), text.substr(0, 511));  // "text;number" cut to 511 characters
    // The 15 bytes are the 14 characters and their terminator, which ends the text early in the
    // field still full of 'c'. The number -7 at offset 512 is untouched and now appears after the
    // semicolon.
    memcpy(certificate.data(), "-----CERT-----", 15);
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
    AppLogicGetCacCertificate(&logic_, kept, sizeof kept);
    EXPECT_STREQ(kept, "-----CERT-----;-7");
    // A whole participant identifier record replaces the identifier.
    char pid[129] = "PID-NEW";
    // This sends the full 129 bytes, in contrast to the 64 sent by the private code table, which
    // left the identifier as it was.
    t = {TALVO_CLIENT_PRIVATE_REQUEST_SET_PID, pid, sizeof pid, 0};
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
    char out[129];
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_PID, out, sizeof out, &logic_), 0u);
    EXPECT_STREQ(out, "PID-NEW");
    // The self view's label: kept (cut to 32 characters) for the framework block.
    TalvoClientRequestSetLabel_ label{};
    // The text has no terminator, so the copy must stop by itself after 32 characters. The label
    // number stays 0 from the initialisation, which is accepted, unlike the fill pattern used in
    // the public table.
    memset(label.text, 'L', sizeof label.text);
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_SET_LABEL, &label, sizeof label, &logic_), 0u);
    EXPECT_TRUE(logic_.overlayLabelSet);
    EXPECT_EQ(std::string(logic_.overlayLabel), std::string(32, 'L'));
    // The inviting user is told only while the call rings (at least 64 bytes).
    snprintf(logic_.callerName, sizeof logic_.callerName, "%s", "Bob Caller");
    char inviting[64];
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_INVITING_USER, inviting, 63, &logic_), 2u);
    // The size is checked first, so 63 bytes give 2. With enough room the answer is 1 until the
    // state changes to answering, although the caller's name is already stored.
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_INVITING_USER, inviting, 64, &logic_), 1u);
    logic_.state = APP_STATE_ANSWERING;
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_INVITING_USER, inviting, 64, &logic_), 0u);
    EXPECT_STREQ(inviting, "Bob Caller");
    // The private form of the request accepts a small buffer and cuts the name: five bytes hold
    // "Bob " and the terminator.
    t = {TALVO_CLIENT_PRIVATE_REQUEST_GET_INVITING_USER, inviting, 5, 0};
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
    EXPECT_STREQ(inviting, "Bob ");
    // The router's host while joined; 1 for an address that does not parse.
    logic_.state = APP_STATE_JOINED;
    char router[128];
    snprintf(logic_.routerAddress, sizeof logic_.routerAddress, "%s", "scip:router.example:17990;transport=TLS");
    // The public request takes the host out of the address, while the private one below hands over
    // the whole text with scheme, port and transport.
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_TALVO_ROUTER, router, 128, &logic_), 0u);
    EXPECT_STREQ(router, "router.example");
    t = {TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, inviting, sizeof inviting, 0};
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
    EXPECT_STREQ(inviting, "scip:router.example:17990;transport=TLS");
    snprintf(logic_.routerAddress, sizeof logic_.routerAddress, "%s", "not a uri at all");
    // The address cannot be parsed, so the result is 1. The buffer still held the earlier host,
    // and the empty text shows that it was cleared.
    EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_CURRENT_SESSION_TALVO_ROUTER, router, 128, &logic_), 1u);
    EXPECT_STREQ(router, "");
    // Route kinds outside a conference: 3 is a web proxy, 4 both.
    for (KelUint32 path : {0u, 1u, 2u, 3u, 4u}) {
        // Paths 0 and 1 use no proxy, 2 the proxy server, 3 the web proxy and 4 both. The two
        // private requests and the public status record must agree on each path, so a new path
        // kind has to be handled in all of them.
        logic_.connectionPathType = path;
        KelUint8 viaProxy = 9, viaWebProxy = 9;
        t = {TALVO_CLIENT_PRIVATE_REQUEST_GET_USING_PROXY, &viaProxy, 1, 0};
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
        t = {TALVO_CLIENT_PRIVATE_REQUEST_GET_WEB_PROXY_STATE, &viaWebProxy, 1, 0};
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t, &logic_), 0u);
        EXPECT_EQ(viaProxy, path == 2 || path == 4 ? 1 : 0) << path;
        EXPECT_EQ(viaWebProxy, path == 3 || path == 4 ? 1 : 0) << path;
        TalvoClientRequestCommunicationStatus_ status;
        EXPECT_EQ(AppLogicOnGuiRequest(TALVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, &status, 6, &logic_), 0u);
        EXPECT_EQ(status.managerViaProxyServer, viaProxy == 1) << path;
        EXPECT_EQ(status.managerViaWebProxy, viaWebProxy == 1) << path;
        // The state is still joined here, so this flag does not follow the state alone.
        EXPECT_FALSE(status.inConference);  // no framework block
    }
}

}  // namespace
