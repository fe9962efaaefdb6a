// The audio debug dialog: its rows from a speaker with active playback
// streams (the sound server's null back end: nothing drains the streams, so
// what they hold stays put), device setters racing the refresh, and the Qt
// window on the offscreen platform.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Kel/DeviceManager/KelAudioPlaybackDevice.h"
#include "Kel/DeviceManager/KelAudioPlaybackStream.h"
#include "Kel/DeviceManager/KelDeviceManager.h"
#include "Kel/DeviceManager/Linux/KelAudioPulseBackEnd.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelTime.h"
#include "Kel/Ui/Qt/KelAudioDebugDialog.h"

// Qt last: its keyword macros (slots, signals) meet names of the core's headers.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>

namespace {

// Checks the audio debug dialog by its collected snapshots and by its Qt window, with one started
// playback device behind each test. The fixture brings up the device manager, the null back end,
// the test clock and the device; Streams then adds named streams and Feed queues frames in them,
// which makes the amounts in a snapshot predictable. Three tests call KelAudioDebugDialogCollect_
// directly, one of them while a second thread swaps the devices, and the last opens, closes and
// reopens the window. Tear-down runs in reverse, so the device goes before the back end and the
// manager it was started under.
KelAllocator *Heap() { return KelMallocAllocatorGetDefault(); }

constexpr KelUint kRate = 16000;
// 16000 samples a second × 0.020 s = 320, so this changes together with kRate and the 20 ms step
// in Feed.
constexpr KelUint kFrame = 320;  // 20 ms mono

// Plays count 20 ms frames into s.
bool Feed(KelAudioPlaybackStream *s, int count) {
    for (int i = 0; i < count; ++i) {
        std::vector<KelInt16> samples(kFrame, 1000);
        KelPcmFrame pcm;
        KelPcmFrameConstruct(&pcm, 16, kRate, 1, Heap());
        KelPcmFrameSetSamples(&pcm, kFrame, samples.data());
        KelAudioFrame frame;
        // Frame i is stamped i × 20 ms (0, 20, 40, ...), so the frames follow each other without a
        // gap; a second Feed on the same stream would start at 0 again.
        const KelTime at = KelTimeMsecs(20) * i;
        const bool built = KelAudioFrameConstruct(&frame, &pcm, at, at, Heap()) != nullptr;
        // Released before the result is looked at, so the early return has nothing left to free;
        // the frame is used below without it.
        KelPcmFrameDestruct(&pcm);
        if (!built) {
            return false;
        }
        KelAudioFrameSetEnergy(&frame, -30);
        const bool played = KelAudioPlaybackStreamPlayAudioFrame(s, &frame);
        KelAudioFrameDestruct(&frame);
        if (!played) {
            return false;
        }
    }
    return true;
}

class KelAudioDebugDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GoogleTest calls TearDown even when an ASSERT ends SetUp early, which is why made_ has
        // to say whether there is a device.
        ASSERT_TRUE(KelDeviceManagerInitialize());
        KelAudioPulseSetNullBackEnd_(true);
        KelTimeSetTestClock_(true, KelTimeSecs(1000));
        KelString name, id, maker;
        KelStringConstructCStr(&name, "Speaker", Heap());
        KelStringConstructCStr(&id, "spk0", Heap());
        KelStringConstructCStr(&maker, "", Heap());
        // The result is kept and asserted only after the three strings are destructed, because an
        // ASSERT returns at once and would leak them.
        made_ = KelAudioPlaybackDeviceConstruct(&device_, &name, &id, &maker, nullptr, false, Heap()) != nullptr;
        KelStringDestruct(&maker);
        KelStringDestruct(&id);
        KelStringDestruct(&name);
        ASSERT_TRUE(made_);
        ASSERT_TRUE(KelAudioPlaybackDeviceStart(&device_, kRate, 1, 16, nullptr));
    }
    void TearDown() override {
        if (made_) {
            KelAudioPlaybackDeviceStop(&device_);
            KelAudioPlaybackDeviceRemoveAllStreams(&device_);
            KelAudioPlaybackDeviceDestruct(&device_);
        }
        KelTimeSetTestClock_(false, 0);
        KelAudioPulseSetNullBackEnd_(false);
        KelDeviceManagerUninitialize();
    }
    // count active streams named S0, S1, ..., stream i holding (i + 2) × 20 ms.
    void Streams(int count) {
        for (int i = 0; i < count; ++i) {
            KelAudioPlaybackStream *s = KelAudioPlaybackDeviceAddStream(&device_, nullptr);
            ASSERT_NE(s, nullptr);
            KelAudioPlaybackStreamSetName(s, ("S" + std::to_string(i)).c_str());
            KelAudioPlaybackStreamStart(s);
            // Stream 0 holds 2 frames (40 ms), stream 1 holds 3 (60 ms): different amounts, so a
            // test can tell the rows apart by their values.
            ASSERT_TRUE(Feed(s, i + 2));
            ASSERT_TRUE(KelAudioPlaybackStreamGetActiveStatus(s));
        }
    }
    KelAudioPlaybackDevice device_;
    // True once device_ is constructed; until then device_ holds nothing that may be stopped or
    // destructed.
    bool made_ = false;
};

TEST_F(KelAudioDebugDialogTest, RowsShowUpToFiveActiveStreams) {
    struct Case {
        int streams;
        int shown;
    };
    // Three streams leave rows over, which must be blank; with seven, S5 and S6 get no row.
    for (const Case c : {Case{3, 3}, Case{7, 5}}) {
        SCOPED_TRACE(c.streams);
        // Drops the streams of the case before, or the second case would list its S0, S1 and S2
        // behind the old ones.
        KelAudioPlaybackDeviceRemoveAllStreams(&device_);
        Streams(c.streams);
        KelAudioDebugDialog dialog;
        ASSERT_NE(KelAudioDebugDialogConstruct(&dialog, &device_, nullptr, Heap()), nullptr);
        KelAudioDebugSnapshot s;
        KelAudioDebugDialogCollect_(&dialog, &s);
        EXPECT_FALSE(s.skipped);
        EXPECT_TRUE(s.rowsUpdated);
        EXPECT_FALSE(s.playbackClock.empty());
        EXPECT_EQ(s.capturerClock, "");  // no microphone
        for (int r = 0; r < static_cast<int>(kelAudioDebugRows); ++r) {
            const KelAudioDebugRow &row = s.rows[r];
            if (r < c.shown) {
                EXPECT_EQ(row.name, "S" + std::to_string(r));
                // The text and the bar come from the same number, and so do the maximum's text and
                // the bar's range.
                EXPECT_EQ(row.current, std::to_string(row.barValue));
                EXPECT_GT(row.barValue, 0) << r;
                EXPECT_LE(row.barValue, row.barMaximum);
                EXPECT_EQ(row.max, std::to_string(row.barMaximum));
            } else {
                EXPECT_EQ(row.name, "");
                EXPECT_EQ(row.current, "");
                // An unused row is a bar of 0 out of 1, so its maximum stays above zero.
                EXPECT_EQ(row.barMaximum, 1);
                EXPECT_EQ(row.barValue, 0);
            }
        }
        // More audio queued shows as more milliseconds.
        if (c.shown >= 2) {
            EXPECT_GT(s.rows[1].barValue, s.rows[0].barValue);
        }
        EXPECT_EQ(KelVectorSize(&dialog.debugInfos), 0u);  // the scratch list is emptied
        KelAudioDebugDialogDestruct(&dialog);
    }
}

TEST_F(KelAudioDebugDialogTest, WithoutASpeakerTheRowsStay) {
    KelAudioDebugDialog dialog;
    ASSERT_NE(KelAudioDebugDialogConstruct(&dialog, nullptr, nullptr, Heap()), nullptr);
    KelAudioDebugSnapshot s;
    KelAudioDebugDialogCollect_(&dialog, &s);
    EXPECT_FALSE(s.skipped);
    // A refresh without a speaker does run, so skipped is false, but it brings no rows; the two
    // flags answer different questions.
    EXPECT_FALSE(s.rowsUpdated);
    EXPECT_EQ(s.playbackClock, "");
    KelAudioDebugDialogDestruct(&dialog);
}

// The application swaps the devices from its threads while the window
// refreshes: every refresh sees one device or none, never a torn one.
TEST_F(KelAudioDebugDialogTest, DeviceSettersRaceTheRefresh) {
    Streams(2);
    KelAudioDebugDialog dialog;
    ASSERT_NE(KelAudioDebugDialogConstruct(&dialog, &device_, nullptr, Heap()), nullptr);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Even turns take the speaker away and odd turns put it back, so the refresh meets
            // both states and the change between them.
            KelAudioDebugDialogSetAudioPlayback(&dialog, i % 2 ? &device_ : nullptr);
            KelAudioDebugDialogSetAudioCapturer(&dialog, nullptr);
        }
    });
    int updated = 0;
    for (int i = 0; i < 2000; ++i) {
        KelAudioDebugSnapshot s;
        KelAudioDebugDialogCollect_(&dialog, &s);
        if (s.rowsUpdated) {
            ++updated;
            // When rows are reported the second stream must be there too; otherwise the clock text
            // must be empty, as with no speaker at all.
            EXPECT_EQ(s.rows[1].name, "S1");
        } else {
            EXPECT_EQ(s.playbackClock, "");
        }
    }
    stop = true;
    // The thread uses dialog and stop by reference, so it has to end before the dialog is
    // destructed.
    setter.join();
    KelAudioDebugDialogDestruct(&dialog);
}

TEST_F(KelAudioDebugDialogTest, OneWindowUntilClosedThenAFreshOne) {
    Streams(1);
    KelAudioDebugDialog dialog;
    ASSERT_NE(KelAudioDebugDialogConstruct(&dialog, &device_, nullptr, Heap()), nullptr);
    KelAudioDebugDialogShowDialog(&dialog);
    QDialog *first = KelAudioDebugDialogGetWindow_(&dialog);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "Audio Debug");
    KelAudioDebugDialogShowDialog(&dialog);
    EXPECT_EQ(KelAudioDebugDialogGetWindow_(&dialog), first);
    // The first refresh (one second on) fills the stream's row.
    auto shows = [&](QDialog *w, const char *text) {
        for (QLabel *label : w->findChildren<QLabel *>()) {
            if (label->text() == text) {
                return true;
            }
        }
        return false;
    };
    // qWaitFor handles events while it waits, which lets the window's timer fire; it returns as
    // soon as the label appears, so the 10 s pass only on a failure.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shows(first, "S0"); }, 10000));
    first->close();
    // The pointer is cleared while events are handled, hence the wait; first must not be used from
    // here on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return KelAudioDebugDialogGetWindow_(&dialog) == nullptr; }, 10000));
    KelAudioDebugDialogShowDialog(&dialog);
    QDialog *second = KelAudioDebugDialogGetWindow_(&dialog);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(shows(second, "S0"));  // nothing before its own first refresh
    KelAudioDebugDialogHideDialog(&dialog);
    // Hiding clears the window before the call returns, so no wait is needed here, unlike after a
    // close.
    EXPECT_EQ(KelAudioDebugDialogGetWindow_(&dialog), nullptr);
    KelAudioDebugDialogDestruct(&dialog);
}

}  // namespace
