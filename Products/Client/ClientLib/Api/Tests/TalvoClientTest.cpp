// The client library's entry points: run states, the start sequence with its
// failures and unwinding, console forwarding, argument words, the version
// text, and a headless start and stop that leaves the store, the protected
// block, the bundle and the logs on disk.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestPrivateHome.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Api/TalvoClientTesting.h"
#include "Products/Client/ClientLib/Config/AppConfiguration.h"
#include "Products/Client/ClientLib/Config/AppConfigurationAccessors.h"
#include "Products/Client/ClientLib/Config/AppCryptography.h"
#include "Products/Client/ClientLib/Logic/AppLogicFramework.h"
#include "Products/Client/ClientLib/Logic/AppLogicFrameworkCallbacks.h"
#include "Products/Client/ClientLib/Support/AppCertificateStore.h"

namespace {

// One delivery to the callback, held as a copy. The length is stored as announced, apart from the
// size of data, and nullData tells a null pointer from an empty payload.
struct Event {
    uint32_t code;
    std::vector<uint8_t> data;
    uint32_t length;
    bool nullData;
};

// Guards events, which Record fills while the tests clear and read it. It is not recursive, so no
// thread may call into the library or UserMessages while it holds the lock and an event could be
// delivered.
std::mutex eventsMutex;
std::vector<Event> events;

// The callback that the tests register, with the address of events as user data, so the first
// check shows that the library hands that pointer back unchanged. The bytes are copied, so an
// event stays readable after the call returns.
void Record(uint32_t code, const void *data, uint32_t length, void *userData) {
    EXPECT_EQ(userData, &events);
    std::lock_guard<std::mutex> lock(eventsMutex);
    Event e{code, {}, length, data == nullptr};
    if (data != nullptr) {
        e.data.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
    }
    events.push_back(e);
}

// Gives the type and code of each user message in order of arrival. Events of another code or of
// an unexpected size are skipped, so a message with a wrong length shows up as a missing pair. It
// takes eventsMutex itself.
std::vector<std::pair<uint32_t, uint32_t>> UserMessages() {
    std::lock_guard<std::mutex> lock(eventsMutex);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Event &e : events) {
        if (e.code == TALVO_CLIENT_OUT_EVENT_USER_MESSAGE && e.length == sizeof(TalvoClientOutEventUserMessage_)) {
            TalvoClientOutEventUserMessage_ m;
            // Copied out because the payload is a plain byte buffer, which must not be read
            // through a pointer to the record type.
            memcpy(&m, e.data.data(), sizeof m);
            out.emplace_back(m.messageType, m.code);
        }
    }
    return out;
}

// Gives each test its own home, machine identity, certificate file and log folder below root_, and
// takes the library back to state 0 afterwards whatever state the test ended in.
class ClientTest : public ::testing::Test, protected keltest::PrivateHome {
  protected:
    void SetUp() override {
        // Stops SetUp when the private home could not be made, because each path below is built on
        // root_.
        ASSERT_NO_FATAL_FAILURE(EnterPrivateHome("kel-client", {"SSL_CERT_FILE", "DBUS_SESSION_BUS_ADDRESS"}));
        // GLib's memory backend keeps settings inside the process, so a test neither reads nor
        // changes the desktop settings of the user who runs it.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");  // the secrets go to the file
        // The stream is a temporary, so the file exists and is closed by the end of this
        // statement, before the next one names it in the environment. The machine id below is
        // written the same way.
        std::ofstream(root_ + "/anchors.pem") << "";
        setenv("SSL_CERT_FILE", (root_ + "/anchors.pem").c_str(), 1);
        std::ofstream(root_ + "/machine-id") << "00112233445566778899aabbccddeeff\n";
        // The path is set before the reset, so that an identity worked out afterwards comes from
        // this test's file. TearDown keeps the same order when it puts the system path back.
        AppCryptographySetMachineIdPath_((root_ + "/machine-id").c_str());
        AppCryptographyResetIdentity_();
        ASSERT_EQ(mkdir((root_ + "/logs").c_str(), 0700), 0);
        // The slash at the end matters: file names are appended directly, as the bundle check in
        // the headless test does with "ca-certificates.crt".
        logFolder_ = root_ + "/logs/";
        // The parameters point into logFolder_'s buffer, so that string must not change or go away
        // while the library may use them. Both categories pass errors only; a test that needs
        // lower levels brings its own parameters.
        log_ = TalvoClientLogParameters{"error@App error@AppGui", 0, logFolder_.c_str(), "Test_"};
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.clear();
    }

    // Stop and uninitialise are accepted in state 0 too, so this also works for a test that never
    // started the library or that an ASSERT ended early.
    void TearDown() override {
        TalvoClientStop();
        TalvoClientUninitialize();
        // The hooks belong to the process and not to the fixture, so one left in place would make
        // the next test's start fail. They are cleared once the library is down.
        TalvoClientPrivateSetTestModule_(nullptr, nullptr);
        TalvoClientPrivateSetAllocator_(nullptr);
        TalvoClientPrivateSetProcessorCheck_(nullptr);
        AppCryptographySetMachineIdPath_("/etc/machine-id");
        AppCryptographyResetIdentity_();
        // Comes last, after the library has stopped using the files below root_.
        LeavePrivateHome();
    }

    // Starts with the fixture's callback and log parameters and without a video rectangle. A null
    // parameters pointer is a valid start with neither arguments, build tag nor product name.
    bool Start(const TalvoClientAppParameters *parameters = nullptr) {
        return TalvoClientStart(Record, &events, &log_, nullptr, nullptr, nullptr, parameters, false);
    }

    std::string logFolder_;
    TalvoClientLogParameters log_{};
};

// The states seen here are 0 for uninitialised, 1 for initialised and 3 for started. The rows form
// one walk: each begins in the state the row before left, so a row moved or removed changes what
// the later ones test.
TEST_F(ClientTest, RunStatesAcrossEveryCall) {
    struct Step {
        const char *call;
        bool result;
        int32_t state;
    } steps[] = {
        {"stop", true, 0},        // stop before start does nothing
        {"uninit", true, 0},      // uninitialise in state 0
        {"start", true, 3},       // start from 0 initialises first
        {"start", true, 3},       // a second start changes nothing
        {"init", false, 3},       // initialise needs state 0
        {"stop", true, 1},
        {"stop", true, 1},
        {"start", true, 3},       // from 1
        {"uninit", true, 0},      // uninitialise while started: state 0
        {"init", true, 1},
        {"init", false, 1},
        {"uninit", true, 0},      // from 1 undoes the initialisation
        {"init", true, 1},
        {"start", true, 3},
        {"stop", true, 1},
        {"uninit", true, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.call) + " to " + std::to_string(s.state));
        // Uninitialise gives no result to compare, so its rows rely on this starting value and
        // list true.
        bool result = true;
        const std::string call = s.call;
        if (call == "start") {
            result = Start();
        } else if (call == "stop") {
            result = TalvoClientStop();
        } else if (call == "init") {
            result = TalvoClientInitialize(Record, &events, &log_);
        } else {
            TalvoClientUninitialize();
        }
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(TalvoClientPrivateGetRunState_(), s.state);
        // Both queries must agree in every row, and only state 3 counts: an initialised library,
        // state 1, is neither started nor running.
        EXPECT_EQ(TalvoClientIsStarted(), s.state == 3);
        EXPECT_EQ(TalvoClientIsCurrentlyRunning(), s.state == 3);
    }
}

TEST_F(ClientTest, EventsAndRequestsAreRefusedUntilStarted) {
    TalvoClientRequestGetEid_ eid;
    // A pattern rather than zeros, so that a refused request which still wrote to the caller's
    // record would be noticed. onCall below gets the same value for the same reason.
    memset(&eid, 0x5a, sizeof eid);
    EXPECT_FALSE(TalvoClientSendEvent(TALVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_GET_EID, &eid, sizeof eid),
              TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE);
    EXPECT_EQ(eid.endpointId[0], 0x5a);
    KelUint8 onCall = 0x5a;
    // A private request travels inside a public one: this record carries the inner type with the
    // address and size of the reply buffer, so the answer lands in onCall and not in the record.
    TalvoClientRequestPrivate_ tunnel{TALVO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, &onCall, sizeof onCall, 0};
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel), 1u);
    // Refused before the start, so this call needs no matching end. After the start, the two
    // successful calls are each paired with one.
    EXPECT_FALSE(TalvoClientSynchronizeStart());
    ASSERT_TRUE(Start());
    EXPECT_EQ(onCall, 0x5a) << "refused before the start";
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel), 0u);
    EXPECT_EQ(onCall, 0) << "no point-to-point call";
    // The record is reused with only its type changed. As the result is 0 again, a 0 from the
    // private tunnel does not show that the inner request was recognised.
    tunnel.requestType = 399999;  // unknown private requests too
    EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &tunnel, sizeof tunnel), 0u);
    EXPECT_TRUE(TalvoClientSynchronizeStart());
    EXPECT_TRUE(TalvoClientSynchronizeStart());  // nests
    EXPECT_TRUE(TalvoClientSynchronizeEnd());
    EXPECT_TRUE(TalvoClientSynchronizeEnd());
}

// Stand in for a module and a processor check that answer no. The hooks take plain function
// pointers, hence free functions.
KelBool FailingModule(void) { return false; }
KelBool NoSse2(void) { return false; }

// Each row breaks one step of the start and names the single user message expected for it. The
// rows with initializeFirst fail from state 1 and must still end in state 0, so a failed start
// also undoes an earlier initialisation.
TEST_F(ClientTest, EachFailingStartStepReportsUnwindsAndLeavesStateZero) {
    struct Case {
        const char *name;
        int refuseFrom;  // 1-based allocation of the library allocator to refuse from; 0 none
        bool failModule;
        bool noSse2;
        bool initializeFirst;
        // With code, the pair that UserMessages must return: {"no SSE2"} expects exactly one
        // message, {15, 26}.
        uint32_t type;
        uint32_t code;
    } cases[] = {
        {"strings refused", 1, false, false, false, 14, 24},
        {"configuration refused", 3, false, false, true, 9, 12},
        {"module table", 0, true, false, false, 9, 12},
        {"no SSE2", 0, false, true, true, 15, 26},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The lock lives in its own block because Record takes the same mutex: held across the
            // start below, it would deadlock on the first message.
            std::lock_guard<std::mutex> lock(eventsMutex);
            events.clear();
        }
        // New for each row, so the count of live blocks starts from nothing. It dies with the loop
        // body, which is why the hook is cleared again before the row ends.
        KelTestAllocator allocator;
        // Installed while the library is in state 0, so that memory is taken from and given back
        // to the same allocator.
        TalvoClientPrivateSetAllocator_(allocator.Get());
        TalvoClientPrivateSetTestModule_(c.failModule ? FailingModule : nullptr, nullptr);
        TalvoClientPrivateSetProcessorCheck_(c.noSse2 ? NoSse2 : nullptr);
        if (c.initializeFirst) {
            ASSERT_TRUE(TalvoClientInitialize(Record, &events, &log_));
        }
        if (c.refuseFrom > 0) {
            // Armed after the optional initialisation, so that in "configuration refused" the
            // initialisation succeeds and the refusal hits the start.
            allocator.FailNth(static_cast<size_t>(c.refuseFrom), true);
        }
        EXPECT_FALSE(Start());
        EXPECT_EQ(TalvoClientPrivateGetRunState_(), 0);
        // Compares the whole list, so a second report of the same failure is an error just as a
        // missing one is.
        EXPECT_EQ(UserMessages(), (std::vector<std::pair<uint32_t, uint32_t>>{{c.type, c.code}}));
        // Checked before the default allocator returns: everything the failed start took has to be
        // given back by now.
        EXPECT_EQ(allocator.BlocksLive(), 0u);
        allocator.FailNone();
        TalvoClientPrivateSetAllocator_(nullptr);
        TalvoClientPrivateSetTestModule_(nullptr, nullptr);
        TalvoClientPrivateSetProcessorCheck_(nullptr);
        // Nothing is left half built: a new start succeeds.
        EXPECT_TRUE(Start());
        EXPECT_TRUE(TalvoClientStop());
        // Back to state 0 rather than 1, because the next row swaps the allocator and may call
        // initialise, which is refused in any other state.
        TalvoClientUninitialize();
    }
}

// Forwarding works from initialisation on, without a start. Each line arrives as a record of 2048
// bytes however short its text is.
TEST_F(ClientTest, ConsoleForwardingDeliversFixedSizeLines) {
    ASSERT_TRUE(TalvoClientInitialize(Record, &events, &log_));
    TalvoClientConsoleLogConfigure(TALVO_CLIENT_CONSOLE_FORWARD);
    TalvoClientConsoleLogConfigure(3);  // ignored: the mode stays 100
    TalvoClientConsoleLog("short line\n");
    const std::string longLine(3000, 'x');
    TalvoClientConsoleLogFormatted("%s", longLine.c_str());
    TalvoClientConsoleLogConfigure(TALVO_CLIENT_CONSOLE_OFF);
    TalvoClientConsoleLog("not forwarded\n");
    // Taken only after the last logging call, since a forwarded line runs Record, which needs this
    // mutex.
    std::lock_guard<std::mutex> lock(eventsMutex);
    // Exactly two: the line logged after switching off is absent, and the initialisation itself
    // sent nothing.
    ASSERT_EQ(events.size(), 2u);
    for (const Event &e : events) {
        EXPECT_EQ(e.code, TALVO_CLIENT_PRIVATE_OUT_EVENT_LOG_LINE);
        EXPECT_EQ(e.length, 2048u);
    }
    EXPECT_STREQ(reinterpret_cast<const char *>(events[0].data.data()), "short line\n");
    // The 3000 characters are cut to 2047, which leaves the last of the 2048 bytes for the
    // terminating zero.
    EXPECT_EQ(strlen(reinterpret_cast<const char *>(events[1].data.data())), 2047u);
}

// The rows show that case and leading dashes do not matter, that the first word counts like the
// others ("novideo" stands alone), and that a word must match whole: "LogWindowed" opens no log
// window.
TEST_F(ClientTest, ArgumentWordsSetAudioOnlyAndTheLogWindow) {
    struct Case {
        std::vector<const char *> words;
        bool audioOnly;
        bool logWindow;
    } cases[] = {
        {{"/usr/bin/talvo", "-AudioOnly"}, true, false},
        {{"--NOVIDEO"}, true, false},
        {{"novideo"}, true, false},
        {{"-logwindow"}, false, true},
        {{"/path/-AudioOnlyX", "LogWindowed"}, false, false},
        {{}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.empty() ? "none" : c.words[0]);
        // A copy, because the list needs a null pointer at its end, as argv has, and the table is
        // read only here. It outlives the stop below, so the pointer in parameters stays valid
        // throughout.
        std::vector<const char *> words = c.words;
        words.push_back(nullptr);
        TalvoClientAppParameters parameters{};
        parameters.arguments = words.data();
        ASSERT_TRUE(Start(&parameters));
        // Every row starts the library anew, and a flag must not survive from the row before:
        // "-logwindow" follows three audio-only rows and still expects audioOnly to be false.
        EXPECT_EQ(AppConfigurationAudioOnlyEnabled(&appConfig), c.audioOnly);
        EXPECT_EQ(AppConfigurationLogWindowEnabled(&appConfig), c.logWindow);
        TalvoClientStop();
    }
}

// Digit runs after TAG_TW_ are joined by dots, except the last, which goes in brackets as text: 2,
// 1, 7 and 031 give "2.1.7  (031) " with its leading zero. A tag that does not fit the pattern
// comes back unchanged.
TEST_F(ClientTest, VersionTextFromTheBuildTag) {
    struct Case {
        const char *tag;
        const char *text;
    } cases[] = {
        {"TAG_TW_2_1_7_031", "2.1.7  (031) "},
        {"TAG_TW_3_0_12", "3.0  (12) "},
        {"TAG_TW_3_0_1", "TAG_TW_3_0_1"},  // last run of one digit
        {"TAG_TW_3_10", "TAG_TW_3_10"},    // fewer than three runs
        {"RELEASE_2_1_7_031", "RELEASE_2_1_7_031"},
        {"TAG_TW_1_2_3_4_5_66_7", "1.2.3.4.5  (66) "},  // six runs at most
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        TalvoClientAppParameters parameters{};
        parameters.buildTag = c.tag;
        ASSERT_TRUE(Start(&parameters));
        char buffer[32];
        EXPECT_EQ(TalvoClientGetVersion(buffer, sizeof buffer), strlen(c.text));
        EXPECT_STREQ(buffer, c.text);
        char small[4] = "abc";
        // The return value is the full length even when nothing is copied, so a caller can tell
        // that its buffer was too small. The shortest text in the table has 10 characters, so 4
        // bytes never suffice.
        EXPECT_EQ(TalvoClientGetVersion(small, 4), strlen(c.text));
        EXPECT_STREQ(small, "abc");  // copies nothing when it does not fit
        char tag[32];
        // The tag is reported as given, also for rows whose version text was derived from it.
        EXPECT_EQ(TalvoClientGetProductTag(tag), strlen(c.tag));
        TalvoClientStop();
    }
}

TEST_F(ClientTest, SmallEntryPoints) {
    EXPECT_TRUE(TalvoClientSetEndpointInstanceId("123456789012"));
    // One character more than the 12 accepted above; an identifier that is too long is refused and
    // not cut.
    EXPECT_FALSE(TalvoClientSetEndpointInstanceId("1234567890123"));
    TalvoClientFeatureControl_ features;
    // Filled with ones first, so that disableAutoLogin is false below only if the constructor
    // really cleared it.
    memset(&features, 1, sizeof features);
    EXPECT_EQ(TalvoClientFeatureControlConstructDefault(&features), &features);
    EXPECT_FALSE(features.disableAutoLogin);
    EXPECT_TRUE(TalvoClientSetOptionalFeatures(&features));
    TalvoClientAppParameters parameters{};
    parameters.productName = "AProductNameLongerThanTwentyThree";
    ASSERT_TRUE(Start(&parameters));
    char name[24];
    // Unlike the version text, a long name is cut: the call returns the full 33 characters, while
    // 23 and a terminating zero go into the 24 bytes.
    EXPECT_EQ(TalvoClientGetProductName(name), 33u);
    EXPECT_EQ(strlen(name), 23u);
}

// The video rectangle the library is started with, or the user interface
// places the window at later, sizes the renderer's window: its width and
// height, whatever its corner; an unplaced window is 640 by 360.
TEST_F(ClientTest, TheRenderersWindowTakesTheRectanglesSize) {
    // Corner first, then width and height, so 300x200 is expected and 10 and 20 must have no
    // effect.
    const TalvoClientVideoRectangle start{10, 20, 300, 200};
    ASSERT_TRUE(TalvoClientStart(Record, &events, &log_, nullptr, &start, nullptr, nullptr, false));
    AppLogic_ *logic = TalvoClientPrivateGetLogic_();
    ASSERT_NE(logic, nullptr);
    // Reads the size afresh from the logic at each call. The zeros make a call that fills nothing
    // in show up as "0x0".
    const auto size = [&] {
        KelInt32 w = 0, h = 0;
        AppLogicVideoWindowSize(logic, &w, &h);
        return std::to_string(w) + "x" + std::to_string(h);
    };
    EXPECT_EQ(size(), "300x200");
    struct Case {
        const char *how;
        // A std::function because the snapped-size row captures logic, which a plain function
        // pointer could not.
        std::function<void()> place;
        const char *size;
    } cases[] = {
        {"request 101900",
         [] {
             // The negative corner shows that a window placed partly off the screen keeps its full
             // size.
             KelInt32 r[4] = {-50, 30, 640, 360};
             EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_LAYOUT_RECT, r, sizeof r), 0u);
         },
         "640x360"},
        {"private request 300101",
         [] {
             KelInt32 r[4] = {100, 100, 1280, 720};
             TalvoClientRequestPrivate_ t{TALVO_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, r, sizeof r, 0};
             EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_PRIVATE, &t, sizeof t), 0u);
         },
         "1280x720"},
        {"the renderer's snapped size", [&] { SnapResize(nullptr, 800, 450, logic); }, "800x450"},
        {"request 101900, empty",
         [] {
             // Runs after the 800x450 row on purpose: 640x360 can then only come from the empty
             // rectangle restoring the default, not from a size left over.
             KelInt32 r[4] = {0, 0, 0, 0};
             EXPECT_EQ(TalvoClientSendRequest(TALVO_CLIENT_REQUEST_SET_LAYOUT_RECT, r, sizeof r), 0u);
         },
         "640x360"},
    };
    // All rows act on the same running library, so each has to replace the size set by the row
    // before.
    for (const Case &c : cases) {
        c.place();
        EXPECT_EQ(size(), c.size) << c.how;
    }
}

TEST_F(ClientTest, HeadlessStartLeavesStoreBlockBundleAndLogsOnDisk) {
    TalvoClientAppParameters parameters{};
    // The product name also names the configuration folder, which is why the file is looked for
    // under config/TalvoTest below.
    parameters.productName = "TalvoTest";
    ASSERT_TRUE(Start(&parameters));
    EXPECT_TRUE(AppConfigurationSetPassword(&appConfig, "secret"));
    EXPECT_TRUE(AppConfigurationSetUserID(&appConfig, "someone"));
    // Logged as an error, since log_ lets nothing lower through for AppGui.
    TalvoClientLogFormatted(TALVO_CLIENT_LOG_ERROR, __FILE__, __LINE__, __func__, "%s", "a UI line");
    // The files are examined only after stop and uninitialise, when the library has finished with
    // them.
    ASSERT_TRUE(TalvoClientStop());
    TalvoClientUninitialize();

    GKeyFile *file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, (root_ + "/config/TalvoTest/configuration").c_str(),
                                          G_KEY_FILE_NONE, nullptr));
    // The stored values sit in the group "2.0" of a GLib key file. The returned strings belong to
    // the caller and are freed below.
    gchar *user = g_key_file_get_string(file, "2.0", "User ID", nullptr);
    EXPECT_STREQ(user, "someone");
    gchar *zone = g_key_file_get_string(file, "2.0", "Protected Zone", nullptr);
    gsize size = 0;
    // Only the decoded length matters here, so the bytes are freed at once. The block has a fixed
    // size of 5672 bytes, so adding to it or shrinking it fails the next check.
    g_free(g_base64_decode(zone, &size));
    EXPECT_EQ(size, 5672u);
    g_free(zone);
    g_free(user);
    g_key_file_free(file);
    // The path is still readable after uninitialise, and it places the bundle in the log folder
    // given at the start.
    EXPECT_EQ(std::string(pathToCaCertsFile), logFolder_ + "ca-certificates.crt");
    struct stat st {};
    EXPECT_EQ(stat(pathToCaCertsFile, &st), 0);
    bool found = false;
    std::string logs;
    // The folder is quoted for the shell but the pattern stands outside the quotes, because an
    // asterisk within them would not be expanded. The prefix from log_ begins each log file's
    // name.
    if (FILE *p = popen(("cat '" + logFolder_ + "'Test_*.log").c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
            logs.append(chunk, n);
        }
        pclose(p);
    }
    found = logs.find("AppGui") != std::string::npos && logs.find("a UI line") != std::string::npos;
    EXPECT_TRUE(found) << logs;
    // The password set above must not reach any log file.
    EXPECT_EQ(logs.find("secret"), std::string::npos);

    // A second start reads the stored values back.
    ASSERT_TRUE(Start(&parameters));
    // The library was uninitialised in between, so these values come from the disk. The password
    // has to come back as plain text although the file holds it differently from the user ID.
    EXPECT_STREQ(AppConfigurationGetPassword(&appConfig), "secret");
    EXPECT_STREQ(AppConfigurationGetUserID(&appConfig), "someone");
}

TEST_F(ClientTest, FormattedLogLinesAreCutAndWarned) {
    // Needs lower levels than the fixture's parameters, which would drop the info line this test
    // is about. The folder is still the fixture's, and the prefix tells these files from others.
    TalvoClientLogParameters log{"debug@AppGui warning@App", 0, logFolder_.c_str(), "Cut_"};
    ASSERT_TRUE(TalvoClientInitialize(Record, &events, &log));
    // One character more than a formatted message can hold, the smallest input that is cut.
    const std::string text(1024, 'y');
    TalvoClientLogFormatted(TALVO_CLIENT_LOG_INFO, "file.cpp", 7, "Function", "%s", text.c_str());
    // An enter line lies below the debug level chosen above, so its text must not appear in the
    // file.
    TalvoClientLogFormatted(TALVO_CLIENT_LOG_ENTER, "file.cpp", 8, "Function", "%s", "dropped");
    TalvoClientUninitialize();
    std::string logs;
    if (FILE *p = popen(("cat '" + logFolder_ + "'Cut_*.log").c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) {
            logs.append(chunk, n);
        }
        pclose(p);
    }
    // The space after the 1023rd character shows that the message ends there and the rest of the
    // log line follows; the next check rules out a run of 1024.
    EXPECT_NE(logs.find(std::string(1023, 'y') + " "), std::string::npos);
    EXPECT_EQ(logs.find(std::string(1024, 'y')), std::string::npos);
    EXPECT_NE(logs.find("Formatted log message truncated"), std::string::npos);
    EXPECT_EQ(logs.find("dropped"), std::string::npos);
}

// Every code of the API with its number: a slip in a constant is a slip in
// what the user interface and the library say to each other.
TEST(TalvoClientCodes, EveryCodeHasItsNumber) {
    struct Code {
        uint32_t value;
        uint32_t expected;
        const char *name;
    };
// Writes each constant once and yields its value, the expected number and its name. The operand of
// # is not expanded, so a failure prints the constant's name even if the constant is itself a
// macro.
#define C(name, number) {name, number, #name}
    // Numbers are unique only within a family: the incoming sign-in event and the outgoing user
    // message are both 100. A repeated number in this table is therefore no mistake.
    const Code codes[] = {
        C(TALVO_CLIENT_REQUEST_GET_CONFIGURATION, 100100), C(TALVO_CLIENT_REQUEST_SET_CONFIGURATION, 100101),
        C(TALVO_CLIENT_REQUEST_GET_EID, 100200), C(TALVO_CLIENT_REQUEST_GET_PID, 100202),
        C(TALVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, 100204), C(TALVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, 100300),
        C(TALVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, 100303), C(TALVO_CLIENT_REQUEST_SET_RECV_MAX_KBPS, 100403),
        C(TALVO_CLIENT_REQUEST_SET_WINDOW_SHARES, 100501), C(TALVO_CLIENT_REQUEST_SET_LABEL, 100600),
        C(TALVO_CLIENT_REQUEST_SET_PORTAL_HISTORY, 100701), C(TALVO_CLIENT_REQUEST_SETUP_CAMERA, 100801),
        C(TALVO_CLIENT_REQUEST_GET_PREVIEW_MODE, 100900), C(TALVO_CLIENT_REQUEST_GET_MUTED_SERVER_VIDEO, 101004),
        C(TALVO_CLIENT_REQUEST_GET_LANGUAGE, 101100), C(TALVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, 101200),
        C(TALVO_CLIENT_REQUEST_CHECK_RECOMMENDED, 101301),
        C(TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD, 101402),
        C(TALVO_CLIENT_REQUEST_GET_CURRENT_USER, 101500), C(TALVO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, 101509),
        C(TALVO_CLIENT_REQUEST_STATISTICS_ENABLE, 101600), C(TALVO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, 101615),
        C(TALVO_CLIENT_REQUEST_GET_STRING, 101700), C(TALVO_CLIENT_REQUEST_GET_ENDPOINT_STATUS, 101800),
        C(TALVO_CLIENT_REQUEST_SET_LAYOUT_RECT, 101900), C(TALVO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, 102000),
        C(TALVO_CLIENT_REQUEST_GET_DOCK_COUNTS, 102100), C(TALVO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, 102200),
        C(TALVO_CLIENT_REQUEST_SET_SHARABLE_WINDOW_WHITE_LIST, 102211), C(TALVO_CLIENT_REQUEST_SET_BACKGROUND, 102300),
        C(TALVO_CLIENT_REQUEST_SET_RENDERING_MODE, 102400), C(TALVO_CLIENT_REQUEST_GET_ALARMS, 102500),
        C(TALVO_CLIENT_REQUEST_GET_PORTAL_FEATURES, 102510), C(TALVO_CLIENT_REQUEST_GET_LAYOUT, 102515),
        C(TALVO_CLIENT_REQUEST_SET_WATCH_VIDEO_FRAME_FORMAT, 102521),
        C(TALVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, 102525), C(TALVO_CLIENT_REQUEST_PRIVATE, 199999),
        C(TALVO_CLIENT_PRIVATE_REQUEST_SET_GUI_WINDOW, 300100), C(TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, 300212),
        C(TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_USER, 300300), C(TALVO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, 300400),
        C(TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, 300503), C(TALVO_CLIENT_PRIVATE_REQUEST_SET_GUEST_TAG, 300718),
        C(TALVO_CLIENT_PRIVATE_REQUEST_GET_OR_SET_WINDOW_SHARES, 300900),
        C(TALVO_CLIENT_PRIVATE_REQUEST_SET_CURRENT_LANGUAGE, 301401),
        C(TALVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, 302105),
        C(TALVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, 302150),
        C(TALVO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, 302510),
        C(TALVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, 302526),
        C(TALVO_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN, 307002),
        C(TALVO_CLIENT_PRIVATE_REQUEST_SEND_KEYPRESS, 350002),
        C(TALVO_CLIENT_IN_EVENT_SIGN_IN, 100), C(TALVO_CLIENT_IN_EVENT_DECLINE, 301),
        C(TALVO_CLIENT_IN_EVENT_MUTE_VIDEO, 502), C(TALVO_CLIENT_IN_EVENT_SEND_FRAME, 602),
        C(TALVO_CLIENT_IN_EVENT_LAYOUT, 901), C(TALVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE, 1002),
        C(TALVO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, 1401), C(TALVO_CLIENT_IN_EVENT_RAW_FRAME, 1503),
        C(TALVO_CLIENT_IN_EVENT_SIGNOFF, 1603), C(TALVO_CLIENT_IN_EVENT_ROOM_LINK_EX, 1606),
        C(TALVO_CLIENT_IN_EVENT_SET_FONT_FILE, 1705), C(TALVO_CLIENT_IN_EVENT_RENDERER_SHOW_ICON, 1901),
        C(TALVO_CLIENT_IN_EVENT_PRIVATE_CHAT, 2001), C(TALVO_CLIENT_IN_EVENT_SET_RENDERER_VISIBLE, 3215),
        C(TALVO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME, 3232), C(TALVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER, 3248),
        C(TALVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, 3260),
        C(TALVO_CLIENT_IN_EVENT_ENABLE_SHARE_EVENTS, 4011), C(TALVO_CLIENT_IN_EVENT_SELECT_SPEAKER, 4020),
        C(TALVO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, 200100), C(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION, 200701),
        C(TALVO_CLIENT_PRIVATE_IN_EVENT_KCSOAP, 201000), C(TALVO_CLIENT_PRIVATE_IN_EVENT_SET_PARTICIPANT_LIMIT, 201114),
        C(TALVO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, 201502),
        C(TALVO_CLIENT_PRIVATE_IN_EVENT_GET_WINDOWS_EXT, 201600), C(TALVO_CLIENT_PRIVATE_IN_EVENT_VGA2USB, 250001),
        C(TALVO_CLIENT_OUT_EVENT_USER_MESSAGE, 100), C(TALVO_CLIENT_OUT_EVENT_LOGIC_STARTED, 200),
        C(TALVO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, 603), C(TALVO_CLIENT_OUT_EVENT_REJOIN_PROGRESS, 1001),
        C(TALVO_CLIENT_OUT_EVENT_REMOTE_SOURCE_REMOVED, 1211), C(TALVO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, 1504),
        C(TALVO_CLIENT_OUT_EVENT_FLOATING_WINDOW, 2007), C(TALVO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE, 2104),
        C(TALVO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, 2306), C(TALVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, 2720),
        C(TALVO_CLIENT_OUT_EVENT_NETWORK_ADDRESSES_CHANGED, 2860), C(TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE, 3000),
        C(TALVO_CLIENT_PRIVATE_OUT_EVENT_ADD_SHARE, 200200), C(TALVO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION, 200800),
        C(TALVO_CLIENT_PRIVATE_OUT_EVENT_LOG_LINE, 201600),
        C(TALVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_COMMUNICATION_STATUS, 201900),
        C(TALVO_CLIENT_PRIVATE_OUT_EVENT_LOW_MICROPHONE_VOLUME, 202110),
        C(TALVO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED, 250006), C(TALVO_CLIENT_PRIVATE_OUT_EVENT_WINDOWS_EXT, 270002),
        C(TALVO_CLIENT_REQUEST_RESULT_VOLUME_UNDER_AGC, 0x800000), C(TALVO_CLIENT_ALARM_USING_PROXY, 13),
        C(TALVO_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION, 103),
        C(TALVO_CLIENT_USER_MESSAGE_TYPE_NO_END_REASON, 105), C(TALVO_CLIENT_DEVICE_TYPE_CAMERA, 3),
        C(TALVO_CLIENT_CALL_STATE_DISCONNECTING, 5),
    };
#undef C
    // Uses EXPECT and not ASSERT, so one run reports every wrong constant by name.
    for (const Code &c : codes) {
        EXPECT_EQ(c.value, c.expected) << c.name;
    }
    // The families keep to their ranges.
    EXPECT_GE(TALVO_CLIENT_OUT_EVENT_PORTAL_SERVICE, TALVO_CLIENT_OUT_EVENT_FIRST);
    EXPECT_LE(TALVO_CLIENT_PRIVATE_OUT_EVENT_WINDOWS_EXT, TALVO_CLIENT_PRIVATE_OUT_EVENT_LAST);
    // Records that hold pointers take their size from the compiler.
    EXPECT_EQ(sizeof(TalvoClientRequestPrivate_), 24u);
    // Holds for pointers of 8 bytes: the request type is padded to 8, the data pointer fills bytes
    // 8 to 15, and the size follows at 16. Inserting or reordering a member moves this offset.
    EXPECT_EQ(offsetof(TalvoClientRequestPrivate_, dataSize), 16u);
    EXPECT_EQ(sizeof(TalvoClientRequestGetString_), 16u);
    // Written against the pointer size, as the record is no larger than one pointer, while the
    // sizes above are fixed numbers for a 64-bit build.
    EXPECT_EQ(sizeof(TalvoClientInEventPlaySound_), sizeof(void *));
}

}  // namespace
