// The statistics dialog of a local participant in a live conference at an
// in-process focus on loopback: the rows its refresh makes (participants by
// name, a shared microphone on both sides, the unknown receive bandwidth),
// and the Qt window on the offscreen platform: one window however often it
// is shown, a new one with a running refresh after a close, posts from other
// threads, and destruction while the window is open.
#include <gtest/gtest.h>


#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Audio/G711/KelG711DecoderPlugIn.h"
#include "Kel/Audio/G711/KelG711EncoderPlugIn.h"
#include "Kel/Client/KelClient.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Scip/PlugIn/KelScipSignalingStack.h"
#include "Kel/Testing/KelTestConference.h"
#include "Kel/Testing/KelTestConnection.h"
#include "Kel/Testing/KelTestThreads.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Kel/Transport/KelTransportManager.h"
#include "Kel/Transport/KelUdpTransport.h"
#include "Kel/Ui/KelUi.h"
#include "Kel/Ui/Qt/KelClientStatisticsDialog.h"
#include "Kel/Ui/Qt/KelClientStatisticsRows.h"

// Qt last: its keyword macros (slots, signals) meet names of the core's headers.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTableWidget>
#include <QTest>

namespace {

// Puts local participants into a conference at an in-process focus and checks what a statistics
// dialog says about them. One socket timer loop serves both transports and the timers of all
// stacks and participants. Add builds a member with its own stack, an audio connection and perhaps
// a microphone; Join then places its call and lets the conference answer. The first test polls
// KelClientStatisticsDialogCollect_ and needs no window, while the second works on the Qt window
// and waits with Until, so that timers and posts are handled. Tear-down keeps a strict order:
// participants, conference, loop, stacks, transports.
KelAllocator *A() { return KelMallocAllocatorGet(); }

// Waits for cond while the application handles its events (timers, posts);
// only a hang reaches the limit.
bool Until(const std::function<bool()> &cond) {
    // The stall limit is converted to whole milliseconds, the unit qWaitFor takes; the wait ends
    // as soon as cond holds.
    return QTest::qWaitFor(cond, static_cast<int>(std::chrono::milliseconds(keltest::kStallLimit).count()));
}

// One participant with all it needs. Its address is the participant's user data and other objects
// point at its fields, so a Member must not move once Add has set it up.
struct Member {
    std::string name;
    KelScipSignalingStack stack{};
    KelLocalParticipant lp{};
    // Null for a member that only watches; TearDown looks at this before destructing the source.
    std::unique_ptr<KelLocalSource> mic;
    // Atomic because the join callback counts it up while the test's thread polls it in Join.
    std::atomic<int> joined{0};
};

class KelClientStatisticsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(KelClientInitialize());
        ASSERT_TRUE(KelScipPlugInInitialize());
        ASSERT_TRUE(KelUiInitialize());
        ASSERT_NE(KelSocketTimerLoopConstruct(&loop_, "Statistics test loop", KelThreadGetPriorityMax(), A()), nullptr);
        ASSERT_NE(KelTcpTransportConstruct(&tcp_, KelSocketTimerLoopGetSocketEngine(&loop_), A()), nullptr);
        ASSERT_NE(KelUdpTransportConstruct(&udp_, KelSocketTimerLoopGetSocketEngine(&loop_), A()), nullptr);
        // The default manager is shared by the whole program and outlives the fixture, so both
        // transports have to be taken out again before they are destructed.
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp_));
        KelTransportManagerRegisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp_));
        // Set once the modules, the loop and the transports all exist; without it TearDown touches
        // none of them.
        built_ = true;
        StartStack(&focus_, "focus");
        KelSignalingStack *fs = KelScipSignalingStackGetSignalingStack(&focus_);
        conference_.AttachTo(fs);
        // This name is the user part of the URI that Join calls.
        conference_.AddConference("conf1");
    }
    void TearDown() override {
        if (!built_) {
            return;
        }
        for (auto &m : members_) {
            // The microphone was constructed on the participant, so it goes first.
            if (m->mic) {
                KelLocalSourceDestruct(m->mic.get());
            }
            KelLocalParticipantDestruct(&m->lp);
        }
        conference_.Stop();
        // With the loop stopped, no socket or timer work runs while the stacks are taken apart
        // below.
        KelSocketTimerLoopStop(&loop_);
        for (auto &m : members_) {
            // A second pass, because the stacks may go only after the loop has stopped; the loop
            // itself is destructed later, since the stacks were given its timer manager.
            KelScipSignalingStackDestruct(&m->stack);
        }
        KelScipSignalingStackDestruct(&focus_);
        // Frees the memory of the members only now that their participants, microphones and stacks
        // have been destructed in place.
        members_.clear();
        KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelTcpTransportGetTransport(&tcp_));
        KelTransportManagerUnregisterTransport(KelTransportManagerGetDefault(), KelUdpTransportGetTransport(&udp_));
        KelUdpTransportDestruct(&udp_);
        KelTcpTransportDestruct(&tcp_);
        KelSocketTimerLoopDestruct(&loop_);
        KelUiUninitialize();
        KelScipPlugInUninitialize();
        KelClientUninitialize();
    }

    void StartStack(KelScipSignalingStack *stack, const char *user) {
        ASSERT_NE(KelScipSignalingStackConstruct(stack, KelSocketTimerLoopGetTimerManager(&loop_), A()), nullptr);
        KelUri uri;
        KelUriConstructScip(&uri, user, "127.0.0.1", 0, "TCP", A());
        KelTransportAddress address;
        // Port 0 lets the system choose a free port, so tests running at the same time don't
        // collide; 11 is the length of the text, 9 characters of address and 2 for \":0\".
        KelTransportAddressConstructFromString(&address, KelTcpTransportGetTransport(&tcp_), "127.0.0.1:0", 11);
        ASSERT_TRUE(KelScipSignalingStackAddListener(stack, &uri, &address));
        KelTransportAddressDestruct(&address);
        KelUriDestruct(&uri);
        ASSERT_TRUE(KelScipSignalingStackStart(stack));
    }

    // The user data is the Member that Add passed when it constructed the participant.
    static void OnJoined(KelLocalParticipant *, void *ud) { ++static_cast<Member *>(ud)->joined; }

    // A member with a G.711 audio connection; withMic shares a microphone.
    Member *Add(const char *name, bool withMic) {
        // The vector holds pointers, so when it grows only those move and the Member pointers
        // returned earlier stay valid.
        members_.push_back(std::make_unique<Member>());
        Member *m = members_.back().get();
        m->name = name;
        StartStack(&m->stack, name);
        KelInt result = -1;
        EXPECT_NE(KelLocalParticipantConstruct(&m->lp, name, KelScipSignalingStackGetSignalingStack(&m->stack), false,
                                               nullptr, KelSocketTimerLoopGetTimerManager(&loop_), m, A(), &result),
                  nullptr);
        KelLocalParticipantRegisterConferenceJoinedCallback(&m->lp, OnJoined);
        // The encoder and the decoder are registered under the same name as the media entry below,
        // and before the connection that offers it is added.
        KelLocalParticipantRegisterEncoderPlugIn(&m->lp, "PCMU", KelG711EncoderPlugInGetPlugIn(), nullptr);
        KelLocalParticipantRegisterDecoderPlugIn(&m->lp, "PCMU", KelG711DecoderPlugInGetPlugIn(), nullptr);
        KelConnection c;
        KelConnectionConstruct(&c, 1, KEL_SOURCETYPE_AUDIO, KEL_PROFILE_AVPF, A());
        keltest::AddMediaComponents(&c, KelUdpTransportGetTransport(&udp_), "127.0.0.1:0", "127.0.0.1:0", false, A());
        KelVector_KelMedia media;
        KelVectorConstructDefault(&media, A());
        KelMedia pcmu;
        // PCMU has the fixed RTP payload type 0, with a clock of 8000 Hz and one channel.
        KelMediaConstruct(&pcmu, 0, "PCMU", A());
        KelMediaSetClockRate(&pcmu, 8000);
        KelMediaSetNumberOfChannels(&pcmu, 1);
        KelVectorPushBack(&media, &pcmu);
        // The local media entry, the list and the connection are each destructed right after being
        // handed on, so the participant must not depend on them.
        KelMediaDestruct(&pcmu);
        KelConnectionSetMedia(&c, &media);
        KelVectorDestruct(&media);
        EXPECT_EQ(KelLocalParticipantAddMediaConnection(&m->lp, &c), 0);
        KelConnectionDestruct(&c);
        if (withMic) {
            m->mic = std::make_unique<KelLocalSource>();
            EXPECT_NE(KelLocalSourceConstruct(m->mic.get(), KEL_SOURCETYPE_AUDIO, "mic", nullptr, &m->lp, A()),
                      nullptr);
            // Shared before Join is called, so the microphone is already there when the member
            // enters the conference.
            EXPECT_EQ(KelLocalSourceShare(m->mic.get()), 0);
        }
        return m;
    }

    void Join(Member *m) {
        KelTransportAddress address;
        // The focus listens on a port the system chose, so the real one is read back here for the
        // URI.
        ASSERT_TRUE(KelScipSignalingStackGetListenerAddress(&focus_, 0, &address));
        KelUri uri;
        KelUriConstructScip(&uri, "conf1", "127.0.0.1", KelTransportAddressGetAddress(&address)->port, "TCP", A());
        KelTransportAddressDestruct(&address);
        // Taken before the call so that the new session can be recognised: for the third member
        // this is 2 and the wait below ends at 3.
        const size_t before = conference_.SessionCount();
        ASSERT_EQ(KelLocalParticipantMakeCall(&m->lp, &uri), KEL_MAKECALL_OK);
        KelUriDestruct(&uri);
        ASSERT_TRUE(keltest::WaitFor([&] { return conference_.SessionCount() == before + 1; }));
        // Answered only after the session has arrived. Join returns once this member is in, so
        // members enter in the order of the calls.
        conference_.AnswerSessions();
        ASSERT_TRUE(keltest::WaitFor([&] { return m->joined.load() > 0; }));
    }

    static std::vector<std::string> Column(const KelClientStatisticsSnapshot &s, int table, size_t column) {
        std::vector<std::string> out;
        for (const auto &row : s.tables[table]) {
            // at() throws when a row is too short, so a missing cell fails the test instead of
            // reading past the row.
            out.push_back(row.at(column));
        }
        return out;
    }

    KelSocketTimerLoop loop_{};
    KelTcpTransport tcp_{};
    KelUdpTransport udp_{};
    bool built_ = false;
    KelScipSignalingStack focus_{};
    keltest::TestConference conference_;
    std::vector<std::unique_ptr<Member>> members_;
};

TEST_F(KelClientStatisticsDialogTest, RowsOfALiveConference) {
    // Joined in the order b, c, a; b and a share microphones; c watches.
    Member *b = Add("b", true);
    Member *c = Add("c", false);
    Member *a = Add("a", true);
    // The order b, c, a differs from the order of the names, so finding a before b below shows
    // that the rows are sorted and not listed as they came.
    for (Member *m : {b, c, a}) {
        Join(m);
    }
    // Done before the dialog is made; it is what turns the available receive rate into the unknown
    // value checked below.
    KelLocalParticipantDisableAutoRecvBandwidth(&c->lp);
    KelClientStatisticsDialog dialog;
    ASSERT_EQ(KelClientStatisticsDialogConstruct(&dialog, &c->lp, A()), &dialog);
    KelClientStatisticsSnapshot snapshot;
    // Both microphones reach c, listed by their participants' names.
    ASSERT_TRUE(keltest::WaitFor([&] {
        // Each try collects afresh into the same snapshot, so after the wait it holds the
        // collection that had both rows.
        KelClientStatisticsDialogCollect_(&dialog, &snapshot);
        return snapshot.tables[KEL_STATISTICS_RX_AUDIO].size() == 2;
    }));
    // Participants are named by their URIs here.
    const std::vector<std::string> names = Column(snapshot, KEL_STATISTICS_RX_AUDIO, 0);
    ASSERT_EQ(names.size(), 2u);
    // rfind with position 0 tests whether the text starts with the prefix; what follows the @ is
    // left out of the comparison.
    EXPECT_EQ(names[0].rfind("scip:a@", 0), 0u) << names[0];
    EXPECT_EQ(names[1].rfind("scip:b@", 0), 0u) << names[1];
    // Both sources bear the same name, so the participant column is what tells the two rows apart.
    EXPECT_EQ(Column(snapshot, KEL_STATISTICS_RX_AUDIO, 1), (std::vector<std::string>{"mic", "mic"}));
    EXPECT_EQ(Column(snapshot, KEL_STATISTICS_RX_AUDIO, 5), (std::vector<std::string>{"0", "0"}));  // Reordered
    for (const auto &row : snapshot.tables[KEL_STATISTICS_RX_AUDIO]) {
        // The window pairs cells with headers by position, so a row needs exactly as many cells as
        // its table has columns.
        EXPECT_EQ(row.size(), KelClientStatisticsColumns(KEL_STATISTICS_RX_AUDIO).size());
    }
    // c sends nothing; automatic receive bandwidth is off: the available rate is unknown.
    EXPECT_TRUE(snapshot.tables[KEL_STATISTICS_TX_AUDIO].empty());
    EXPECT_EQ(snapshot.fields[KEL_STATISTICS_RX_AVAILABLE], "\xE2\x88\x9E");
    for (int t : {KEL_STATISTICS_TX_VIDEO, KEL_STATISTICS_TX_APPLICATION, KEL_STATISTICS_RX_VIDEO,
                  KEL_STATISTICS_RX_APPLICATION}) {
        // The members have audio connections only, so the video and application tables stay empty
        // in both directions.
        EXPECT_TRUE(snapshot.tables[t].empty()) << t;
    }

    // a's own view: its microphone sent, b's received.
    KelClientStatisticsDialog own;
    // A second dialog on another participant while the first still exists; each reports its own
    // participant.
    ASSERT_EQ(KelClientStatisticsDialogConstruct(&own, &a->lp, A()), &own);
    // Waits for b by name and not for a number of rows, since the name is what this view has to
    // show.
    const bool heardB = keltest::WaitFor([&] {
        KelClientStatisticsDialogCollect_(&own, &snapshot);
        const std::vector<std::string> from = Column(snapshot, KEL_STATISTICS_RX_AUDIO, 0);
        return std::any_of(from.begin(), from.end(), [](const std::string &n) { return n.rfind("scip:b@", 0) == 0; });
    });
    EXPECT_TRUE(heardB) << ::testing::PrintToString(Column(snapshot, KEL_STATISTICS_RX_AUDIO, 0));
    ASSERT_EQ(snapshot.tables[KEL_STATISTICS_TX_AUDIO].size(), 1u);
    EXPECT_EQ(snapshot.tables[KEL_STATISTICS_TX_AUDIO][0][0], "mic");
    KelClientStatisticsDialogDestruct(&own);
    KelClientStatisticsDialogDestruct(&dialog);
}

TEST_F(KelClientStatisticsDialogTest, OneWindowRefreshedEverySecondUntilClosed) {
    // The member never joins: the dialog opens without a conference and still lists the shared
    // microphone as sent.
    Member *a = Add("a", true);
    KelClientStatisticsDialog dialog;
    ASSERT_EQ(KelClientStatisticsDialogConstruct(&dialog, &a->lp, A()), &dialog);
    // Constructing the dialog opens nothing; the window exists only from a show on.
    EXPECT_EQ(KelClientStatisticsDialogGetWindow_(&dialog), nullptr);

    KelClientStatisticsDialogShowDialog(&dialog);
    QDialog *first = KelClientStatisticsDialogGetWindow_(&dialog);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "Statistics");
    KelClientStatisticsDialogShowDialog(&dialog);
    EXPECT_EQ(KelClientStatisticsDialogGetWindow_(&dialog), first);
    int open = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Adds 1 for a visible window with this title and 0 for others, so a second window opened
        // by the repeated show would make it 2.
        open += w->windowTitle() == "Statistics" && w->isVisible();
    }
    EXPECT_EQ(open, 1);
    // The sent audio table shows a's microphone; the timer keeps it filled.
    const QList<QTableWidget *> tables = first->findChildren<QTableWidget *>();
    ASSERT_EQ(tables.size(), KEL_STATISTICS_TABLE_COUNT);
    // Tables are picked by position, so the window has to create them in the order of the
    // KEL_STATISTICS constants.
    QTableWidget *txAudio = tables[KEL_STATISTICS_TX_AUDIO];
    EXPECT_EQ(txAudio->columnCount(), 4);
    EXPECT_EQ(txAudio->horizontalHeaderItem(2)->text(), "Clock/Channel");
    // No events were handled since the show, so this row was filled by the show itself and not by
    // the timer.
    ASSERT_EQ(txAudio->rowCount(), 1);
    EXPECT_EQ(txAudio->item(0, 0)->text(), "mic");
    txAudio->setRowCount(0);  // the next tick fills it again
    ASSERT_TRUE(Until([&] { return txAudio->rowCount() == 1; })) << txAudio->rowCount();

    // Closed by the user: a new show opens a new window.
    first->close();
    // The window goes away while events are handled; first and txAudio must not be used after
    // this.
    ASSERT_TRUE(Until([&] { return KelClientStatisticsDialogGetWindow_(&dialog) == nullptr; }));
    KelClientStatisticsDialogShowDialog(&dialog);
    ASSERT_NE(KelClientStatisticsDialogGetWindow_(&dialog), nullptr);
    KelClientStatisticsDialogHideDialog(&dialog);
    EXPECT_EQ(KelClientStatisticsDialogGetWindow_(&dialog), nullptr);

    // Shown from another thread: posted to the application's thread.
    std::thread other([&] { KelClientStatisticsDialogShowDialog(&dialog); });
    // The join only ensures that the request has been posted; the window appears once Until
    // handles the application's events.
    other.join();
    ASSERT_TRUE(Until([&] { return KelClientStatisticsDialogGetWindow_(&dialog) != nullptr; }));

    // Destroyed while open: the window and its timer go with it.
    QPointer<QDialog> window = KelClientStatisticsDialogGetWindow_(&dialog);
    KelClientStatisticsDialogDestruct(&dialog);
    EXPECT_TRUE(window.isNull());
    // Handles what is still queued, so a late post or timer event for the destructed dialog would
    // show up inside this test.
    QCoreApplication::processEvents();
}

}  // namespace
