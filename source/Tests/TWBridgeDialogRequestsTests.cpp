// The bridge's requests behind the call statistics window, the web proxy
// window and the log filter, against the fake library: every figure read
// with its own request (a failing one keeps its field), the limits and the
// collection switch, the proxy credentials read from and written into the
// library, and the log filter and log settings. Then the windows themselves,
// opened by the controller on the bridge, show what the library gave.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Kel/Testing/KelTestQt.h"
#include "Products/Client/ClientLib/Api/TalvoClient.h"
#include "Products/Client/ClientLib/Fake/TalvoClientFake.h"
#include "source/Application/TWApplication.h"
#include "source/Statistics/TWCallStatisticsWindow.h"
#include "source/Controller/TWController.h"
#include "source/Controller/TWControllerTiming.h"
#include "source/Bridge/TWBridgeTiming.h"
#include "source/Requests/TWRequestResponseQuit.h"
#include "source/Bridge/TWRecordText.h"
#include "source/Requests/TWRequestResponseGetCallStatistics.h"
#include "source/Requests/TWRequestResponseLogControl.h"
#include "source/Requests/TWRequestResponseLogin.h"
#include "source/Requests/TWRequestResponseWebProxy.h"
#include "source/Bridge/TWTalvoClientPlugIn.h"
#include "source/Application/TWThreadHandoff.h"
#include "source/Configuration/TWWebProxyWindow.h"
#include "source/Tests/Support/TWFakeLog.h"

// Qt and GLib are not built with ThreadSanitizer (see the bridge's own suite).
extern "C" const char *__tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

// Upper bound in milliseconds for one wait. The waits end as soon as their condition holds, so
// only a failing test spends the full 20 seconds. While waiting they keep the test thread's event
// loop running.
constexpr int kWaitMs = 20000;

// One remote participant as the library reports it.
struct Participant {
    // Both texts are plain pointers that nobody here frees or copies, so they must outlive the
    // Library that holds the participant; the tests use string literals.
    const char *uri;
    const char *name;
    TalvoClientRectangle_ resolution;
    // The order is a contract with the pointer table in Script, which assigns these by position.
    // For {700, 48, 1, 2, 30, 29, 28} the 700 becomes videoKbpsReceived and the 28
    // displayedFrameRate.
    uint32_t figures[7];  // video and audio kbit/s, FIRs, NACKs, received, decoded, shown fps
};

// The library's side: its figures, the private requests it was asked (code
// and, for a set, the value), the requests that fail, and its stored proxy
// credentials.
struct Library {
    // Taken by each handler in Script that touches these fields, and by Asked. It is not
    // recursive, so a test that holds it must neither call Asked nor wait for a request to be
    // handled.
    std::mutex mutex;
    // A code is noted before the library decides whether to refuse it, so refused requests appear
    // here too. Configuration, credential and log filter requests are not noted.
    std::vector<uint32_t> asked;  // private codes and public statistics codes, in order
    // Keeps the last value per code. Signed, so that a limit of -1 stays -1.
    std::map<uint32_t, int32_t> set;  // the limits set, by code
    // Holds request codes, with one exception: for the statistics of a participant the entry is
    // the code plus the participant's index, so that a single participant can fail while the
    // others are read.
    std::set<uint32_t> failing;
    // Negative figures are stored as their 32-bit pattern and copied out byte by byte; the reader
    // gives them their sign back. A code without an entry is refused.
    std::map<uint32_t, uint32_t> words;  // one-word figures by code
    TalvoClientPrivateRequestGetBandwidthInfo_ bandwidth{};
    TalvoClientRectangle_ encode{};
    uint32_t frameRates[3] = {};
    uint32_t layers[2] = {};
    uint32_t shaper[4][4] = {};
    std::string serverAddress;
    std::vector<Participant> participants;
    // Read by the configuration request and updated by each accepted credentials request, so a
    // later read returns what was last set.
    TalvoClientRequestConfiguration_ configuration{};
    // One record per attempt, refused ones included; the last entry belongs to the latest set.
    std::vector<TalvoClientRequestWebProxyCredentials_> credentials;  // what the sets wrote

    // Hands out a copy made under the lock, so the caller can compare it at leisure while the
    // bridge goes on asking.
    std::vector<uint32_t> Asked() {
        std::lock_guard<std::mutex> lock(mutex);
        return asked;
    }
};

// Both outcomes are reduced to two codes: whatever the reason for a refusal, the bridge sees the
// same "not available" result.
uint32_t Result(bool ok) {
    return static_cast<uint32_t>(ok ? TALVO_CLIENT_REQUEST_RESULT_OK : TALVO_CLIENT_REQUEST_RESULT_NOT_AVAILABLE);
}

// Copies a figure into the request's data when the length is what it is.
template <typename Value>
bool Answer(void *data, uint32_t length, const Value &value) {
    // A wrong length is reported as a test failure, but the expectation does not end the function.
    // The check after it does, so that nothing is copied into a buffer of another size.
    EXPECT_EQ(length, sizeof value);
    if (data == nullptr || length != sizeof value) {
        return false;
    }
    // Value is deduced as the whole type, arrays included, so the three frame rates are copied as
    // 12 bytes and the shaper's table as 64, with no element count to pass.
    std::memcpy(data, &value, sizeof value);
    return true;
}

// Builds on the fake's default script and replaces just the requests these tests look at. Each
// handler reads the Library when it is called, so a test may change figures or failures after the
// script is installed. The handlers share ownership of the Library, which therefore lives as long
// as the script that uses it.
TalvoClientFakeScript Script(const std::shared_ptr<Library> &library) {
    TalvoClientFakeScript script = TalvoClientFakeScriptDefault();
    // Private requests travel inside one public request: the record names the inner code and
    // points to the buffer for the answer. The handler unpacks it and dispatches on the inner
    // code.
    script.requests[TALVO_CLIENT_REQUEST_PRIVATE] = [library](void *data, uint32_t length) {
        EXPECT_EQ(length, sizeof(TalvoClientRequestPrivate_));
        auto *tunnel = static_cast<TalvoClientRequestPrivate_ *>(data);
        std::lock_guard<std::mutex> lock(library->mutex);
        const uint32_t code = tunnel->requestType;
        // Noted ahead of the failure check, so a test can prove that the bridge did ask for a
        // figure it was then refused.
        library->asked.push_back(code);
        if (library->failing.count(code) != 0) {
            return Result(false);
        }
        void *out = tunnel->data;
        const uint32_t size = tunnel->dataSize;
        switch (code) {
        case TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO:
            return Result(Answer(out, size, library->bandwidth));
        case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION:
            return Result(Answer(out, size, library->encode));
        case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO:
            return Result(Answer(out, size, library->frameRates));
        case TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS:
            return Result(Answer(out, size, library->layers));
        case TALVO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO:
            return Result(Answer(out, size, library->shaper));
        case TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP: {
            EXPECT_EQ(size, 257u);
            std::memset(out, 'x', size);  // the library fills the buffer and ends the text
            std::memcpy(out, library->serverAddress.c_str(), library->serverAddress.size() + 1);
            return Result(true);
        }
        case TALVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS:
        case TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS: {
            // Copied through a signed variable, since -1 is a value the tests send.
            int32_t value = 0;
            EXPECT_EQ(size, sizeof value);
            std::memcpy(&value, out, sizeof value);
            library->set[code] = value;
            return Result(true);
        }
        case TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE:
        case TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE:
            // Switching the collection needs no data, so the bridge has to pass a null pointer and
            // a size of zero.
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(size, 0u);
            return Result(true);
        default: {
            // The one-word figures share this branch. An unknown code is refused without touching
            // the buffer, because the lookup is tested before Answer runs.
            auto it = library->words.find(code);
            return Result(it != library->words.end() && Answer(out, size, it->second));
        }
        }
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS] = [library](void *data, uint32_t length) {
        std::lock_guard<std::mutex> lock(library->mutex);
        library->asked.push_back(TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS);
        if (library->failing.count(TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS) != 0) {
            return Result(false);
        }
        // The cast decides the length Answer insists on: four bytes. The container's own size type
        // is wider on 64-bit platforms and would not match the request.
        return Result(Answer(data, length, static_cast<uint32_t>(library->participants.size())));
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT] = [library](void *data, uint32_t length) {
        std::lock_guard<std::mutex> lock(library->mutex);
        library->asked.push_back(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT);
        EXPECT_EQ(length, sizeof(TalvoClientRequestParticipantStatisticsAt_));
        auto *record = static_cast<TalvoClientRequestParticipantStatisticsAt_ *>(data);
        // The range is tested first, so an index past the list is refused before it is used. The
        // second test looks for code plus index: an entry of the code plus 1 refuses the second
        // participant and leaves the first readable.
        if (record->index >= library->participants.size() ||
            library->failing.count(TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT + record->index) != 0) {
            return Result(false);
        }
        const Participant &p = library->participants[record->index];
        // The answer goes into the same record that brought the index, so the request is input and
        // output at once.
        TalvoClientParticipantStatistics_ &s = record->statistics;
        TW_RECORD_PUT(s.uri, QString(p.uri));
        TW_RECORD_PUT(s.name, QString::fromUtf8(p.name));
        s.videoResolution = p.resolution;
        // Pointers to the fields in the order of Participant::figures. Moving an entry here
        // without moving it there would put a figure under the wrong name.
        uint32_t *figures[] = {&s.videoKbpsReceived, &s.audioKbpsReceived, &s.firsSent, &s.nacksSent,
                               &s.receivedFrameRate, &s.decodedFrameRate, &s.displayedFrameRate};
        for (size_t i = 0; i < std::size(figures); ++i) {
            *figures[i] = p.figures[i];
        }
        return Result(true);
    };
    script.requests[TALVO_CLIENT_REQUEST_GET_CONFIGURATION] = [library](void *data, uint32_t length) {
        std::lock_guard<std::mutex> lock(library->mutex);
        if (library->failing.count(TALVO_CLIENT_REQUEST_GET_CONFIGURATION) != 0) {
            return Result(false);
        }
        return Result(Answer(data, length, library->configuration));
    };
    script.requests[TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD] = [library](void *data, uint32_t length) {
        std::lock_guard<std::mutex> lock(library->mutex);
        EXPECT_EQ(length, sizeof(TalvoClientRequestWebProxyCredentials_));
        // Copied out, because the record belongs to the caller and the test looks at it after the
        // request has returned.
        TalvoClientRequestWebProxyCredentials_ record;
        std::memcpy(&record, data, sizeof record);
        // Kept before the outcome is decided, so that a refused attempt can be examined as well.
        library->credentials.push_back(record);
        const bool accepted = library->failing.count(TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD) == 0;
        // A refused set leaves the stored configuration as it was.
        if (accepted) {
            TW_RECORD_PUT(library->configuration.webProxyUserName, TW_RECORD_GET(record.userName));
            TW_RECORD_PUT(library->configuration.webProxyPassword, TW_RECORD_GET(record.password));
        }
        return Result(accepted);
    };
    // Accepts and keeps nothing; the log filter test finds the bytes in the fake's own list of
    // records instead.
    script.requests[TALVO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES] = [](void *, uint32_t) { return Result(true); };
    return script;
}

// A library in a conference with two remote participants.
void FillConference(Library &library) {
    // Sixteen different numbers, so a swapped row or column shows up. The used totals are sums
    // (800 + 40 + 200 = 1040), but the available ones are not (900 + 64 + 300 = 1264, not 1300),
    // so a total that was added up rather than read would be noticed.
    const TalvoClientPrivateBandwidthGroup_ groups[4] = {
        {900, 1900, 800, 1800},    // video: available send and receive, send, receive
        {64, 96, 40, 80},          // audio
        {300, 600, 200, 500},      // content
        {1300, 2600, 1040, 2380},  // total
    };
    std::memcpy(library.bandwidth.groups, groups, sizeof groups);
    // The corner is deliberately away from zero: the size must come out as 650 - 10 = 640 by 500 -
    // 20 = 480, which a reader that took the far corner for the size would miss.
    library.encode = {10, 20, 650, 500};
    // Three neighbouring but different rates, expected back as capture, encode and send in this
    // order.
    library.frameRates[0] = 30;
    library.frameRates[1] = 29;
    library.frameRates[2] = 28;
    // The pair is told apart by position alone: the first is expected in videoTemporalLayers, the
    // second in videoSpatialLayers.
    library.layers[0] = 3;
    library.layers[1] = 2;
    // The tens digit is the row and the units digit the column, so a wrong figure tells where it
    // came from: 23 is the packets row, content column.
    const uint32_t shaper[4][4] = {
        {11, 12, 13, 14},  // delay: video, video retransmission, content, content retransmission
        {21, 22, 23, 24},  // packets
        {31, 32, 33, 34},  // frames
        {41, 42, 43, 44},  // drops
    };
    std::memcpy(library.shaper, shaper, sizeof shaper);
    // The -1 and the -99 are there to show that the bridge keeps the sign of a figure that crosses
    // the library as an unsigned word.
    library.words = {
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS, 1024},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS, static_cast<uint32_t>(-1)},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES, 5},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, 6},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS, 7},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT, 42},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, static_cast<uint32_t>(-99)},
        {TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL, 37},
    };
    library.serverAddress = "192.0.2.17";
    // The first participant has a name with a character outside ASCII, to follow the text through
    // UTF-8. The second has none, which the window has to replace with the address.
    library.participants = {
        {"sip:ana@portal.test", "Ana Müller", {0, 0, 1280, 720}, {700, 48, 1, 2, 30, 29, 28}},
        {"sip:bo@portal.test", "", {0, 0, 320, 180}, {150, 32, 0, 9, 15, 15, 14}},
    };
}

// The private and public requests of one whole reading, in order.
std::vector<uint32_t> WholeReading(size_t participants) {
    // The bandwidths come first because a reading ends at once without them. The participants'
    // count must come before their statistics, as it tells how many to ask for. The server's
    // address is not part of a reading; it has an operation of its own.
    std::vector<uint32_t> codes = {
        TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO,   TALVO_CLIENT_PRIVATE_REQUEST_GET_SEND_MAX_KBPS,
        TALVO_CLIENT_PRIVATE_REQUEST_GET_RECV_MAX_KBPS,    TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION,
        TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_FRAME_RATE_INFO, TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_IFRAMES,
        TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS,         TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_NACKS,
        TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_RTT,        TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODER_LAYERS,
        TALVO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS,      TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS,
    };
    // Inserts the same code once per participant. Two participants give 12 + 2 + 2 = 16 requests,
    // and a participant whose statistics are refused still counts, since it was asked for.
    codes.insert(codes.end(), participants, TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT);
    codes.push_back(TALVO_CLIENT_PRIVATE_REQUEST_GET_RATE_SHAPER_INFO);
    codes.push_back(TALVO_CLIENT_PRIVATE_REQUEST_GET_CURRENT_CPU_UTIL);
    return codes;
}

// What the bridge answered, gathered on its thread.
struct Answers {
    // Guards the list between the bridge's thread, which appends, and the test's thread, which
    // polls it.
    std::mutex mutex;
    std::vector<TWRequestResponse *> objects;
    // The gathered answers are owned here. Tests use the plain pointers while this object lives
    // and must not delete them.
    ~Answers() { qDeleteAll(objects); }
    // The copy is of the list, not of the answers: the pointers in it still refer to the objects
    // owned here.
    std::vector<TWRequestResponse *> Objects() {
        std::lock_guard<std::mutex> lock(mutex);
        return objects;
    }
};

// Runs the bridge alone, without controller or windows. Requests are posted to it and its answers
// collected from its signal, so a test compares three things: what was sent, what the library was
// asked and what came back.
class BridgeDialogRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        TalvoClientFakeReset();
        // The script goes in before the bridge is created, so whatever the bridge asks during its
        // start already meets this library.
        TalvoClientFakeSetScript(Script(library_));
        bridge_ = std::make_unique<TWTalvoClientPlugIn>();
        ASSERT_TRUE(TalvoClientFakeWaitIdle());
        std::shared_ptr<Answers> answers = answers_;
        // Atomic because the bridge's thread sets it while the test's thread polls it.
        std::atomic<bool> connected{false};
        TWTalvoClientPlugIn *bridge = bridge_.get();
        // On the bridge's thread, after what the start raised was handled.
        TWHandoffPost(bridge, [bridge, answers, &connected] {
            // Connected only after the start, so the answers of a test count from zero. The direct
            // connection runs the lambda on the thread that emits, without needing an event loop
            // on the receiving side; that is why the list has its own lock.
            QObject::connect(bridge, &TWKCPBase::SendPlugInResponse, bridge,
                             [answers](TWRequestResponse *object) {
                                 std::lock_guard<std::mutex> lock(answers->mutex);
                                 answers->objects.push_back(object);
                             },
                             Qt::DirectConnection);
            // Set last: once the test sees it, the connection is in place and no answer can slip
            // past.
            connected = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&connected] { return connected.load(); }, kWaitMs));
        std::lock_guard<std::mutex> lock(library_->mutex);
        // Forgets what the start asked for, so that tests can compare the whole list exactly.
        library_->asked.clear();
    }
    // The bridge goes before the fake is reset, so that it never runs against a library whose
    // script has been taken away.
    void TearDown() override {
        bridge_.reset();
        TalvoClientFakeReset();
    }

    // Only posts the request; OnIncomingRequest runs later on the bridge's thread. On return
    // nothing is known to have been handled yet. The request is created with new by the caller and
    // handed over with the call.
    void Send(TWRequestResponse *request) {
        TWTalvoClientPlugIn *bridge = bridge_.get();
        TWHandoffPost(bridge, [bridge, request] { bridge->OnIncomingRequest(request); });
    }
    // Sends request and waits until the bridge has answered count objects in all.
    std::vector<TWRequestResponse *> SendAndWait(TWRequestResponse *request, size_t count) {
        // The count covers all answers since SetUp, not just those to this request: a second
        // request in a test waits for 2.
        Send(request);
        std::shared_ptr<Answers> answers = answers_;
        // Waiting for "at least" lets a surplus answer through to the caller's own size check.
        // After a timeout the list may be shorter than asked for, so callers assert its size
        // before they index it.
        EXPECT_TRUE(QTest::qWaitFor([answers, count] { return answers->Objects().size() >= count; }, kWaitMs));
        return answers->Objects();
    }
    // A request that is not answered, followed by one that is (the bridge
    // handles them in order): once the second is answered, the first is done.
    std::vector<TWRequestResponse *> SendUnanswered(TWRequestResponse *request) {
        // Silence cannot be waited for, so an enable request serves as a marker behind the request
        // under test. With 2 answers before, exactly 3 must follow, the last being the enable; a
        // stray answer breaks one of the two checks. Callers must allow for the marker: it adds
        // one answer and one enable request to the library's list.
        const size_t before = answers_->Objects().size();
        Send(request);
        auto objects = SendAndWait(new TWRequestResponseGetCallStatistics(TW_STATISTICS_OPERATION_ENABLE), before + 1);
        EXPECT_EQ(objects.size(), before + 1);
        EXPECT_EQ(static_cast<TWRequestResponseGetCallStatistics *>(objects.back())->operation,
                  TW_STATISTICS_OPERATION_ENABLE);
        return objects;
    }
    // A static_cast checks nothing itself, so the object's own type tag is compared first to have
    // a wrong kind of answer reported.
    static TWRequestResponseGetCallStatistics *AsStatistics(TWRequestResponse *object) {
        EXPECT_EQ(object->GetRequestType(), TW_REQUEST_TYPE_GET_CALL_STATISTICS);
        return static_cast<TWRequestResponseGetCallStatistics *>(object);
    }

    // Shared rather than plain members: the fake's script holds the library, and the connection
    // made in SetUp holds the answers, beside the fixture itself.
    std::shared_ptr<Library> library_ = std::make_shared<Library>();
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
    std::unique_ptr<TWTalvoClientPlugIn> bridge_;
};

TEST_F(BridgeDialogRequests, AReadingCarriesEveryFigureTheLibraryGives) {
    FillConference(*library_);
    // A request built without an operation asks for a whole reading.
    const auto objects = SendAndWait(new TWRequestResponseGetCallStatistics(), 1);
    ASSERT_EQ(objects.size(), 1u);
    const TWRequestResponseGetCallStatistics *s = AsStatistics(objects[0]);
    // Compares order as well as content, so a request that is added, dropped or moved in the
    // bridge fails here and WholeReading has to follow.
    EXPECT_EQ(library_->Asked(), WholeReading(2));
    const struct {
        const char *name;
        // Wide enough for signed and unsigned fields alike. A limit of -1 kept in an unsigned
        // field would arrive as 4294967295 and not match.
        int64_t got, expected;
    } figures[] = {
        {"video send", s->bandwidthSendVideoActual, 800},
        {"audio send", s->bandwidthSendAudioActual, 40},
        {"content send", s->bandwidthSendAppActual, 200},
        {"available send", s->bandwidthSendTotalAvailable, 1300},
        {"total send", s->bandwidthSendTotalActual, 1040},
        {"video receive", s->bandwidthReceiveVideoActual, 1800},
        {"audio receive", s->bandwidthReceiveAudioActual, 80},
        {"content receive", s->bandwidthReceiveAppActual, 500},
        {"available receive", s->bandwidthReceiveTotalAvailable, 2600},
        {"total receive", s->bandwidthReceiveTotalActual, 2380},
        {"send limit", s->videoSendMax, 1024},
        {"receive limit", s->videoRecvMax, -1},
        {"width", s->videoWidth, 640},
        {"height", s->videoHeight, 480},
        {"capture fps", s->videoCaptureFps, 30},
        {"encode fps", s->videoEncodeFps, 29},
        {"send fps", s->videoSendFps, 28},
        {"I-frames", s->videoIFrames, 5},
        {"FIRs", s->videoFIRs, 6},
        {"NACKs", s->videoNacks, 7},
        {"round trip", s->videoRtt, 42},
        {"first layer figure", s->videoTemporalLayers, 3},
        {"second layer figure", s->videoSpatialLayers, 2},
        {"echo coupling", s->audioEchoCoupling, -99},
        {"cpu", s->cpuPercent, 37},
        {"shaper video delay", s->shaperVideoDelay, 11},
        {"shaper video packets", s->shaperVideoPackets, 21},
        {"shaper video frames", s->shaperVideoFrames, 31},
        {"shaper video drops", s->shaperVideoDrops, 41},
        {"shaper content delay", s->shaperAppDelay, 13},
        {"shaper content packets", s->shaperAppPackets, 23},
        {"shaper content frames", s->shaperAppFrames, 33},
        {"shaper content drops", s->shaperAppDrops, 43},
        {"shaper video retransmission delay", s->shaperVideoRetransmitDelay, 12},
        {"shaper video retransmission packets", s->shaperVideoRetransmitPackets, 22},
        {"shaper content retransmission delay", s->shaperAppRetransmitDelay, 14},
        {"shaper content retransmission packets", s->shaperAppRetransmitPackets, 24},
    };
    for (const auto &f : figures) {
        EXPECT_EQ(f.got, f.expected) << f.name;
    }
    ASSERT_EQ(s->GetNumberOfParticipants(), 2);
    const TWParticipantStatistics *ana = s->GetParticipant(0);
    ASSERT_NE(ana, nullptr);
    EXPECT_EQ(ana->participantIndex, 0u);
    EXPECT_EQ(ana->participantUri, "sip:ana@portal.test");
    EXPECT_EQ(ana->participantName, QString::fromUtf8("Ana Müller"));
    // Listed in the same order as the expected numbers below; the comparison yields a single
    // verdict, so a failure does not name the field.
    const uint32_t anaFigures[] = {ana->frameWidth, ana->frameHeight, ana->videoRxKbps, ana->audioRxKbps, ana->firs,
                                   ana->nacks,      ana->fpsReceived, ana->fpsDecoded,  ana->fpsRendered};
    const uint32_t anaExpected[] = {1280, 720, 700, 48, 1, 2, 30, 29, 28};
    EXPECT_TRUE(std::equal(std::begin(anaFigures), std::end(anaFigures), std::begin(anaExpected)));
    const TWParticipantStatistics *bo = s->GetParticipant(1);
    ASSERT_NE(bo, nullptr);
    EXPECT_EQ(bo->participantIndex, 1u);
    // The bridge passes the missing name on as empty. Showing the address in its place is the
    // window's work.
    EXPECT_TRUE(bo->participantName.isEmpty());
    EXPECT_EQ(bo->frameWidth, 320u);
    EXPECT_EQ(bo->nacks, 9u);
}

TEST_F(BridgeDialogRequests, AFigureThatFailsKeepsItsFieldAndTheRestIsStillRead) {
    FillConference(*library_);
    // A third participant puts the failing one in the middle, so the test can tell a kept index
    // from a renumbered one.
    library_->participants.push_back({"sip:cy@portal.test", "Cy", {0, 0, 640, 360}, {1, 1, 1, 1, 1, 1, 1}});
    library_->failing = {TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS, TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION,
                         TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT + 1};
    const auto objects = SendAndWait(new TWRequestResponseGetCallStatistics(), 1);
    ASSERT_EQ(objects.size(), 1u);
    const TWRequestResponseGetCallStatistics *s = AsStatistics(objects[0]);
    // All three participants are asked for even though the second is refused: one failure does not
    // end the loop or the reading.
    EXPECT_EQ(library_->Asked(), WholeReading(3));
    // The library holds 6 here, so 0 shows that the refused figure was not written. The second
    // reading below gets the 6 once the refusal is lifted.
    EXPECT_EQ(s->videoFIRs, 0u);
    EXPECT_EQ(s->videoWidth, 0u);
    EXPECT_EQ(s->videoHeight, 0u);
    EXPECT_EQ(s->videoNacks, 7u);
    EXPECT_EQ(s->cpuPercent, 37u);
    // The participant whose reading failed is left out; the others keep their index.
    ASSERT_EQ(s->GetNumberOfParticipants(), 2);
    EXPECT_EQ(s->GetParticipant(0)->participantIndex, 0u);
    // The index is the participant's place in the library, not in the answer: the second entry of
    // the list carries index 2.
    EXPECT_EQ(s->GetParticipant(1)->participantIndex, 2u);
    EXPECT_EQ(s->GetParticipant(1)->participantName, "Cy");
    EXPECT_TRUE(TWFakeLogHas("TALVO_CLIENT_PRIVATE_REQUEST_GET_NUM_FIRS return error"));
    EXPECT_TRUE(TWFakeLogHas("TALVO_CLIENT_PRIVATE_REQUEST_GET_VIDEO_ENCODE_RESOLUTION return error"));
    EXPECT_TRUE(TWFakeLogHas("TALVO_CLIENT_REQUEST_GET_PARTICIPANT_STATISTICS_AT return error"));

    // Without the participants' count the list stays empty and the answer still comes.
    library_->failing = {TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS};
    // Waits for 2, as the first reading's answer is still in the list.
    const auto again = SendAndWait(new TWRequestResponseGetCallStatistics(), 2);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(AsStatistics(again[1])->GetNumberOfParticipants(), 0);
    EXPECT_EQ(AsStatistics(again[1])->videoFIRs, 6u);
    EXPECT_TRUE(TWFakeLogHas("TALVO_CLIENT_REQUEST_GET_NUM_PARTICIPANTS return error"));
}

TEST_F(BridgeDialogRequests, WithoutTheBandwidthsNothingElseIsReadNorAnswered) {
    FillConference(*library_);
    library_->failing = {TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO};
    // The reading gives no answer of any kind, not even a failure, so it needs the marker request
    // to know when it is over.
    const auto objects = SendUnanswered(new TWRequestResponseGetCallStatistics());
    EXPECT_EQ(objects.size(), 1u);  // the enable that followed
    // The first request is the refused one, the second is the marker's. Any further figure asked
    // for in between would show here.
    EXPECT_EQ(library_->Asked(), (std::vector<uint32_t>{TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO,
                                                        TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE}));
    EXPECT_TRUE(TWFakeLogHas("TALVO_CLIENT_PRIVATE_REQUEST_GET_BANDWIDTH_INFO return error"));
}

TEST_F(BridgeDialogRequests, LimitsAddressAndCollectionAsATable) {
    FillConference(*library_);
    const struct {
        TWStatisticsOperation_ operation;
        // Both limits are filled in on each request, though an operation uses at most one of them.
        // The unused value, such as 77 beside a send limit of -1, must not reach the library.
        int32_t sendMax, recvMax;
        uint32_t failing;  // a private code the library refuses, or 0
        uint32_t asked;    // the private code the bridge sends, or 0
        // Setting a limit is never answered, and neither is an address that could not be read.
        // Switching the collection is answered both ways, with subcode 2 on failure. Operation 9
        // leads to no request and no answer.
        bool answered;
        TWResponseType_ response;
        int subcode;
        const char *address;
    } cases[] = {
        {TW_STATISTICS_OPERATION_SET_RECV_MAX, 0, 512, 0, TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS, false,
         TW_RESPONSE_TYPE_NONE, 0, ""},
        {TW_STATISTICS_OPERATION_SET_SEND_MAX, -1, 77, 0, TALVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS, false,
         TW_RESPONSE_TYPE_NONE, 0, ""},
        {TW_STATISTICS_OPERATION_ENABLE, 0, 0, 0, TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE, true,
         TW_RESPONSE_TYPE_SUCCESS, 0, ""},
        {TW_STATISTICS_OPERATION_DISABLE, 0, 0, 0, TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE, true,
         TW_RESPONSE_TYPE_SUCCESS, 0, ""},
        {TW_STATISTICS_OPERATION_DISABLE, 0, 0, TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE,
         TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE, true, TW_RESPONSE_TYPE_FAILURE, 2, ""},
        {TW_STATISTICS_OPERATION_GET_SERVER_ADDRESS, 0, 0, 0, TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, true,
         TW_RESPONSE_TYPE_NONE, 0, "192.0.2.17"},
        {TW_STATISTICS_OPERATION_GET_SERVER_ADDRESS, 0, 0, TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP,
         TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP, false, TW_RESPONSE_TYPE_NONE, 0, ""},
        {TWStatisticsOperation_(9), 0, 0, 0, 0, false, TW_RESPONSE_TYPE_NONE, 0, ""},
    };
    // Running total of answers, since the list is not emptied between the cases. An unanswered
    // case still raises it by one through the marker, so each of the eight cases adds exactly one.
    size_t answered = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "operation " << c.operation << " failing " << c.failing);
        {
            // The block ends the lock before anything is sent; the library's handlers need the
            // same mutex.
            std::lock_guard<std::mutex> lock(library_->mutex);
            library_->asked.clear();
            library_->set.clear();
            library_->failing.clear();
            if (c.failing != 0) {
                library_->failing.insert(c.failing);
            }
        }
        auto *request = new TWRequestResponseGetCallStatistics(c.operation);
        request->videoSendMax = c.sendMax;
        request->videoRecvMax = c.recvMax;
        std::vector<TWRequestResponse *> objects;
        if (c.answered) {
            // Raised before the call, because the wait takes the total that includes this answer.
            objects = SendAndWait(request, ++answered);
            ASSERT_EQ(objects.size(), answered);
            const TWRequestResponseGetCallStatistics *s = AsStatistics(objects.back());
            EXPECT_EQ(s->operation, c.operation);
            EXPECT_EQ(s->GetResponse(), c.response);
            EXPECT_EQ(s->GetErrorSubcode(), c.subcode);
            EXPECT_EQ(s->serverAddress, c.address);
            // The braces make a list with this one code; the bridge sent nothing else for the
            // operation.
            EXPECT_EQ(library_->Asked(), std::vector<uint32_t>{c.asked});
        } else {
            objects = SendUnanswered(request);
            answered = objects.size();
            std::vector<uint32_t> asked;
            if (c.asked != 0) {
                asked.push_back(c.asked);
            }
            // The marker's own request ends the list. For operation 9 it is the only one.
            asked.push_back(TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE);
            EXPECT_EQ(library_->Asked(), asked);
        }
        // Taken only now, as Asked above takes the same mutex itself.
        std::lock_guard<std::mutex> lock(library_->mutex);
        if (c.asked == TALVO_CLIENT_PRIVATE_REQUEST_SET_RECV_MAX_KBPS) {
            // Comparing the whole map proves two things: the right limit arrived, and the other
            // one was not set along with it.
            EXPECT_EQ(library_->set, (std::map<uint32_t, int32_t>{{c.asked, c.recvMax}}));
        } else if (c.asked == TALVO_CLIENT_PRIVATE_REQUEST_SET_SEND_MAX_KBPS) {
            EXPECT_EQ(library_->set, (std::map<uint32_t, int32_t>{{c.asked, c.sendMax}}));
        } else {
            EXPECT_TRUE(library_->set.empty());
        }
    }
    EXPECT_TRUE(TWFakeLogHas("StartOrStopStatistics return error"));
    EXPECT_TRUE(TWFakeLogHas("TALVO_CLIENT_PRIVATE_REQUEST_GET_MEDIA_SERVER_IP return error"));
}

TEST_F(BridgeDialogRequests, TheProxyCredentialsAreReadFromAndWrittenIntoTheLibrary) {
    // Stored straight into the library's configuration, as if set in an earlier session. The
    // password has a character outside ASCII to follow it through the record.
    TW_RECORD_PUT(library_->configuration.webProxyUserName, QString("zoe-proxy"));
    TW_RECORD_PUT(library_->configuration.webProxyPassword, QString::fromUtf8("gehéim"));
    auto *read = new TWRequestResponseWebProxy();
    auto objects = SendAndWait(read, 1);
    ASSERT_EQ(objects.size(), 1u);
    // The bridge answers with the request object itself, filled in. That is why the test can keep
    // using its own pointer, while the list of answers owns the object.
    ASSERT_EQ(objects[0], read);
    EXPECT_EQ(read->GetResponse(), TW_RESPONSE_TYPE_SUCCESS);
    EXPECT_EQ(read->m_UserName, "zoe-proxy");
    EXPECT_EQ(read->m_Password, QString::fromUtf8("gehéim"));

    library_->failing = {TALVO_CLIENT_REQUEST_GET_CONFIGURATION};
    auto *unread = new TWRequestResponseWebProxy();
    objects = SendAndWait(unread, 2);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(unread->GetResponse(), TW_RESPONSE_TYPE_FAILURE);
    // A failed read is answered too, unlike a failed reading of the statistics, and leaves the
    // name empty.
    EXPECT_TRUE(unread->m_UserName.isEmpty());
    EXPECT_TRUE(TWFakeLogHas("Can't obtain configuration"));

    // Sets: remembered or not, accepted or refused; a long password is cut
    // to the field on a whole character.
    const QString longPassword = QString::fromUtf8("ä").repeated(40);  // 80 bytes
    const struct {
        const char *user;
        QString password;
        bool remember;
        bool refused;
        // Null when there is no plain text to compare: the long password is checked against its
        // cut form, and for the refused set the password is not compared.
        const char *storedPassword;
    } sets[] = {
        {"alice", "s3cret", true, false, "s3cret"},
        {"bob", longPassword, false, false, nullptr},
        {"carol", "nope", false, true, nullptr},
    };
    // The two reads above have already been answered.
    size_t answered = 2;
    for (const auto &c : sets) {
        SCOPED_TRACE(c.user);
        library_->failing.clear();
        if (c.refused) {
            library_->failing.insert(TALVO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD);
        }
        auto *set = new TWRequestResponseWebProxy();
        // Turns the request into a set; left alone, as in the reads above, it asks for the stored
        // credentials.
        set->m_Operation = 1;
        set->m_UserName = c.user;
        set->m_Password = c.password;
        set->m_bRememberMe = c.remember;
        objects = SendAndWait(set, ++answered);
        ASSERT_EQ(objects.size(), answered);
        EXPECT_EQ(set->GetResponse(), c.refused ? TW_RESPONSE_TYPE_FAILURE : TW_RESPONSE_TYPE_SUCCESS);
        EXPECT_EQ(set->GetErrorSubcode(), c.refused ? 1 : 0);
        std::lock_guard<std::mutex> lock(library_->mutex);
        ASSERT_FALSE(library_->credentials.empty());
        // The newest record is this case's, even when refused, since the library keeps each
        // attempt.
        const TalvoClientRequestWebProxyCredentials_ &record = library_->credentials.back();
        EXPECT_EQ(record.save, c.remember);
        EXPECT_EQ(TW_RECORD_GET(record.userName), c.user);
        const QString sent = TW_RECORD_GET(record.password);
        if (c.storedPassword != nullptr) {
            EXPECT_EQ(sent, c.storedPassword);
        } else if (c.password == longPassword) {
            // Each character takes two bytes, so 31 of them make 62. Filling the 63rd byte would
            // keep half of the 32nd character and leave text that is not valid UTF-8.
            EXPECT_EQ(sent, QString::fromUtf8("ä").repeated(31));  // 62 of the field's 63 bytes
        }
        // The field must end in a zero byte even when the text was too long for it.
        EXPECT_EQ(record.password[sizeof record.password - 1], '\0');
    }
    // Whatever was typed, no line of the log holds a password.
    for (const char *secret : {"s3cret", "gehéim", "nope"}) {
        EXPECT_FALSE(TWFakeLogHas(secret)) << secret;
    }
}

TEST_F(BridgeDialogRequests, TheLogFilterAndTheLogSettingsAreNeverAnswered) {
    const QString filter = "FATAL ERROR WARNING INFO@AppGui DEBUG@AppWebProxy";
    const struct {
        int32_t operation;
        // At most one of this and the event is set in a case: operation 0 sends the filter as a
        // request, operation 1 raises an event, and operation 2 does nothing.
        uint32_t request;  // the request the library gets, or 0
        uint32_t event;    // the in-event it gets, or 0
    } cases[] = {
        {0, TALVO_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES, 0},
        {1, 0, TALVO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS},
        {2, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.operation);
        // The fake's records pile up over the cases, so the length beforehand marks where this
        // case begins.
        const size_t recordsBefore = TalvoClientFakeRecords().size();
        auto *request = new TWRequestResponseLogControl();
        request->operation = c.operation;
        request->filter = filter;
        const auto objects = SendUnanswered(request);
        for (TWRequestResponse *object : objects) {
            // Checked over the whole list, so a late answer from an earlier case would be found
            // too.
            EXPECT_NE(object->GetRequestType(), TW_REQUEST_TYPE_LOG_CONTROL);
        }
        std::vector<TalvoClientFakeRecord> records = TalvoClientFakeRecords();
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(recordsBefore));
        // Then the enable that followed, through the tunnel.
        ASSERT_EQ(records.size(), (c.request != 0 || c.event != 0 ? 2u : 1u));
        EXPECT_EQ(records.back().code, static_cast<uint32_t>(TALVO_CLIENT_REQUEST_PRIVATE));
        if (c.request != 0) {
            EXPECT_EQ(records[0].kind, TalvoClientFakeRecord::Request);
            EXPECT_EQ(records[0].code, c.request);
            // The filter goes out as its UTF-8 bytes and nothing more: the comparison includes the
            // length, so a trailing zero byte would fail it.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(records[0].bytes.data()),
                                 static_cast<int>(records[0].bytes.size())),
                      filter.toUtf8());
        }
        if (c.event != 0) {
            EXPECT_EQ(records[0].kind, TalvoClientFakeRecord::Event);
            EXPECT_EQ(records[0].code, c.event);
            EXPECT_TRUE(records[0].bytes.empty());
        }
    }
}

// The windows on the controller's own bridge over the fake library.
class BridgeDialogWindows : public ::testing::Test {
  protected:
    // Library and script are complete before the controller is created, because the controller
    // brings its own bridge, which starts working against the fake straight away. Nothing collects
    // answers here: the tests look at the windows and at the library instead.
    void SetUp() override {
        TWControllerTimingReset();
        TalvoClientFakeReset();
        TWApplication::LoadLanguage("en");
        FillConference(*library_);
        TW_RECORD_PUT(library_->configuration.webProxyUserName, QString("zoe-proxy"));
        TW_RECORD_PUT(library_->configuration.webProxyPassword, QString("proxy-secret"));
        TalvoClientFakeSetScript(Script(library_));
        controller_ = std::make_unique<TWController>();
    }
    // The controller, and its bridge with it, ends before the fake is reset. The bridge's timing
    // is put back last, as one test shortens it and the value would otherwise carry over into the
    // next.
    void TearDown() override {
        controller_.reset();
        TalvoClientFakeReset();
        TWBridgeTimingReset();
    }

    std::shared_ptr<Library> library_ = std::make_shared<Library>();
    std::unique_ptr<TWController> controller_;
};

TEST_F(BridgeDialogWindows, TheStatisticsWindowShowsTheLibrarysFiguresAndStopsTheCollectionWhenHidden) {
    controller_->ShowStatisticsWindow();
    TWCallStatisticsWindow *window = controller_->GetStatisticsWindow();
    ASSERT_NE(window, nullptr);
    // A field without a label yields a text that matches no expected figure, so a missing label is
    // reported as a mismatch and no null pointer is followed.
    const auto text = [window](const char *field) {
        QLabel *label = window->GetValueLabel(field);
        return label != nullptr ? label->text() : QString("(no label)");
    };
    // Address and figures come from separate requests and may arrive in either order, so the wait
    // covers both. The processor load is the last figure of a reading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("serverAddress") == "192.0.2.17" && text("cpuPercent") == "37"; },
                                kWaitMs));
    EXPECT_EQ(text("videoResolution"), "640 x 480");
    EXPECT_EQ(text("bandwidthSendVideoActual"), "800");
    EXPECT_EQ(text("bandwidthReceiveTotalActual"), "2380");
    // The limit of -1 is shown as the number, while the -99 of the next line is shown as two
    // dashes.
    EXPECT_EQ(text("videoRecvMax"), "-1");
    EXPECT_EQ(text("audioEchoCoupling"), "--");
    // The rate shaper's figures, each from its row and column of the library's table.
    const std::pair<const char *, const char *> shaperFigures[] = {
        {"shaperVideoDelay", "11"},           {"shaperVideoPackets", "21"},
        {"shaperVideoFrames", "31"},          {"shaperVideoDrops", "41"},
        {"shaperAppDelay", "13"},             {"shaperAppPackets", "23"},
        {"shaperAppFrames", "33"},            {"shaperAppDrops", "43"},
        {"shaperVideoRetransmitDelay", "12"}, {"shaperVideoRetransmitPackets", "22"},
        {"shaperAppRetransmitDelay", "14"},   {"shaperAppRetransmitPackets", "24"},
    };
    for (const auto &[field, figure] : shaperFigures) {
        EXPECT_EQ(text(field), figure) << field;
    }
    QTableWidget *table = window->GetParticipantsTable();
    // Asserted rather than expected, since the cells read next exist only if both rows do.
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), QString::fromUtf8("Ana Müller"));
    EXPECT_EQ(table->item(1, 0)->text(), "sip:bo@portal.test");  // no name: the address
    EXPECT_EQ(table->item(0, 1)->text(), "1280 x 720");
    // The picture goes to a folder below the working directory. The results of creating and saving
    // are not checked, so they cannot fail the test.
    QDir().mkpath("shots");
    window->grab().save("shots/TWCallStatisticsWindow-bridge.png");

    // Hiding is enough to end the collection; the window is not closed or destroyed here.
    window->hide();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            const auto asked = library_->Asked();
            // Counts over everything asked since SetUp. Exactly one means that hiding sends the
            // request once.
            return std::count(asked.begin(), asked.end(), TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_DISABLE) == 1;
        },
        kWaitMs));
    const auto asked = library_->Asked();
    // Shows that the collection was switched on once when the window opened and not again with
    // later readings.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), TALVO_CLIENT_PRIVATE_REQUEST_STATISTICS_ENABLE), 1);
}

TEST_F(BridgeDialogWindows, QuittingEndsTheLibrarysWorkAndThenTheApplication) {
    // The fake never reports the end of its processing: the shutdown timer lets the quit go on.
    TWBridgeTimingGet().shutdownMs = 300;
    // Set up before the quit begins, so that the signal cannot be missed.
    QSignalSpy terminate(controller_.get(), &TWController::Terminate);
    // The start-up ends with the font file handed over once the library's
    // logic runs (from the event thread): what follows it is the quit's.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            for (const TalvoClientFakeRecord &r : TalvoClientFakeRecords()) {
                if (r.kind == TalvoClientFakeRecord::Event && r.code == TALVO_CLIENT_IN_EVENT_SET_FONT_FILE) {
                    return true;
                }
            }
            return false;
        },
        kWaitMs));
    // Records from here on belong to the quit. Taken any earlier, events of the start could land
    // among those compared below.
    const size_t before = TalvoClientFakeRecords().size();
    controller_->OnShutdownStart();
    // The wait runs the event loop until the signal comes. It also shows that the application is
    // not told to end from within OnShutdownStart itself.
    ASSERT_TRUE(terminate.wait(kWaitMs));
    std::vector<uint32_t> events;
    const auto records = TalvoClientFakeRecords();
    for (size_t i = before; i < records.size(); ++i) {
        // Requests made during the quit are passed over; only the events and their order matter
        // here.
        if (records[i].kind == TalvoClientFakeRecord::Event) {
            events.push_back(records[i].code);
        }
    }
    // All three are sent although no call is in progress in this test, and nothing else may come
    // among them.
    const std::vector<uint32_t> expected = {TALVO_CLIENT_IN_EVENT_LEAVE, TALVO_CLIENT_IN_EVENT_DECLINE,
                                            TALVO_CLIENT_IN_EVENT_CANCEL};
    EXPECT_EQ(events, expected);
}

TEST_F(BridgeDialogWindows, TheProxyWindowShowsTheStoredCredentialsAndSetsTheTypedOnes) {
    // The sign-in the window is opened for. It is handed to the window along with its error and
    // comes back once the credentials are accepted.
    auto *login = new TWRequestResponseLogin();
    login->m_strUsername = "zoe";
    login->m_strPortal = "https://portal.test";
    login->SetErrorAndSubcode(4);
    controller_->ShowWebProxyWindow(login);
    TWWebProxyWindow *window = controller_->GetWebProxyWindow();
    ASSERT_NE(window, nullptr);
    // The window opens before the bridge has answered, so the stored name appears a little later.
    // The password arrives in the same answer and needs no wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([window] { return window->GetUsernameEdit()->text() == "zoe-proxy"; }, kWaitMs));
    EXPECT_EQ(window->GetPasswordEdit()->text(), "proxy-secret");

    window->GetUsernameEdit()->setText("alice");
    window->GetPasswordEdit()->setText("typed-secret");
    QTest::mouseClick(window->GetApplyButton(), Qt::LeftButton);
    // Accepted: the window hides and hands the sign-in back.
    ASSERT_TRUE(QTest::qWaitFor([window] { return !window->isVisible(); }, kWaitMs));
    // The window has hidden by now, so the set has been handled and its record is there to read.
    std::lock_guard<std::mutex> lock(library_->mutex);
    // Exactly one record: opening the window and showing the stored credentials must not write
    // them back.
    ASSERT_EQ(library_->credentials.size(), 1u);
    EXPECT_EQ(TW_RECORD_GET(library_->credentials[0].userName), "alice");
    EXPECT_EQ(TW_RECORD_GET(library_->credentials[0].password), "typed-secret");
    // Neither the password typed here nor the one read from the library may reach the log.
    EXPECT_FALSE(TWFakeLogHas("typed-secret"));
    EXPECT_FALSE(TWFakeLogHas("proxy-secret"));
}

}  // namespace
