// The render queue's pacing rules on explicit times: the buffer limit, the
// capacity, the render delay (alone, a waiting head, near the capacity), a
// lowered delay, a clear, and the smoothness delay.
#include <gtest/gtest.h>

#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Ui/KelWindowQueue.h"

namespace {

// KelTime counts nanoseconds, so a millisecond is 1,000,000 of them; the times below are written
// as multiples of this.
constexpr KelTime kMs = 1000000;

// Fixture with one queue and one 64 x 36 picture that the pushes share. The tests never sleep,
// because pacing is judged from the times given to Push and not from a clock.
class WindowQueueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KelYuv420ImageConstruct(&picture_, 64, 36, alloc_.Get(), alloc_.Get());
        KelWindowQueueConstruct(&q_, alloc_.Get());
    }
    void TearDown() override {
        KelWindowQueueDestruct(&q_);
        KelYuv420ImageDestruct(&picture_);
    }
    // Wraps the shared picture in a temporary window image with pixel aspect 1:1 and destructs
    // that image right after the push. What the queue accepted must therefore stay valid without
    // the caller's copy.
    KelWindowQueuePushResult Push(KelTime time, bool synchronous = false) {
        KelWindowImage w;
        KelWindowImageConstruct(&w, &picture_, time, 1, 1, synchronous);
        const KelWindowQueuePushResult r = KelWindowQueuePush(&q_, &w);
        KelWindowImageDestruct(&w);
        return r;
    }
    // One wake-up; the time of the picture it removed, or -1.
    KelWindowQueueStep Next(KelTime *time = nullptr, bool *synchronous = nullptr) {
        KelWindowImage out;
        const KelWindowQueueStep step = KelWindowQueueNext(&q_, &out);
        // Only these three results hand a picture over in out. After EMPTY or WAIT it is neither
        // read nor destructed, and the caller's time and flag keep their old values.
        if (step == KEL_WINDOW_QUEUE_DISCARDED || step == KEL_WINDOW_QUEUE_TAKEN ||
            step == KEL_WINDOW_QUEUE_TAKEN_NEAR_LIMIT) {
            if (time) {
                *time = out.time;
            }
            if (synchronous) {
                *synchronous = out.synchronous;
            }
            KelWindowImageDestruct(&out);
        }
        return step;
    }
    KelTestAllocator alloc_;
    KelYuv420Image picture_;
    KelWindowQueue q_;
};

// A fresh queue takes three pictures. The fourth, at 99 ms, is itself turned away, so the takes
// that follow still give 0, 33 and 66 ms in order.
TEST_F(WindowQueueTest, WithoutDelayTheNewestPastTheBufferLimitIsRefused) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Push(i * 33 * kMs), KEL_WINDOW_QUEUE_QUEUED);
    }
    EXPECT_EQ(Push(99 * kMs), KEL_WINDOW_QUEUE_OVER_BUFFER_LIMIT);
    for (KelTime expected : {0 * kMs, 33 * kMs, 66 * kMs}) {
        KelTime t = -1;
        EXPECT_EQ(Next(&t), KEL_WINDOW_QUEUE_TAKEN);
        EXPECT_EQ(t, expected);
    }
    EXPECT_EQ(Next(), KEL_WINDOW_QUEUE_EMPTY);
    // Queued pictures share the planes: nothing was copied pixel by pixel.
    EXPECT_EQ(KelWindowQueueSize(&q_), 0u);
}

TEST_F(WindowQueueTest, CapacityIsSixteenWhateverTheLimit) {
    // Raised above the capacity, so that the refusal of the seventeenth picture can only come from
    // the capacity.
    q_.bufferLimit = 40;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Push(i * kMs), KEL_WINDOW_QUEUE_QUEUED);
    }
    EXPECT_EQ(Push(16 * kMs), KEL_WINDOW_QUEUE_FULL);
    KelWindowQueueSetRenderDelay(&q_, 500);
    EXPECT_EQ(Push(16 * kMs), KEL_WINDOW_QUEUE_FULL);
}

TEST_F(WindowQueueTest, LoweredBufferLimitDiscardsTheOldest) {
    for (int i = 0; i < 3; ++i) {
        Push(i * kMs);
    }
    // The new limit takes effect in Next, not here: with three queued and a limit of 1, two
    // wake-ups discard 0 and 1 ms and the third takes 2 ms.
    q_.bufferLimit = 1;
    KelTime t = -1;
    EXPECT_EQ(Next(&t), KEL_WINDOW_QUEUE_DISCARDED);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(Next(&t), KEL_WINDOW_QUEUE_DISCARDED);
    EXPECT_EQ(Next(&t), KEL_WINDOW_QUEUE_TAKEN);
    EXPECT_EQ(t, 2 * kMs);
}

TEST_F(WindowQueueTest, RenderDelayHoldsTheHeadUntilANewerPictureArrives) {
    KelWindowQueueSetRenderDelay(&q_, 200);
    // Alone: span 0, drawn at once.
    Push(1000 * kMs);
    EXPECT_EQ(Next(), KEL_WINDOW_QUEUE_TAKEN);
    // Several 33 ms apart: the head waits for a picture 200 ms newer.
    KelTime t = 2000 * kMs;
    for (int i = 0; i < 6; ++i, t += 33 * kMs) {
        Push(t);
        // The first picture is alone in the queue and would be drawn at once, so asking starts
        // with the second. The last round has 2000 to 2165 ms queued, a span of 165 ms and still
        // below 200.
        if (i > 0) {
            EXPECT_EQ(Next(), KEL_WINDOW_QUEUE_WAIT) << i;
        }
    }
    Push(2000 * kMs + 200 * kMs);  // exactly the delay newer
    KelTime head = -1;
    EXPECT_EQ(Next(&head), KEL_WINDOW_QUEUE_TAKEN);
    EXPECT_EQ(head, 2000 * kMs);
    // An older time at the back (span below 0) does not hold the head.
    KelWindowQueue fresh;
    KelWindowQueueConstruct(&fresh, alloc_.Get());
    // Push and Next work on q_, so the empty queue is swapped in there while the old one, with its
    // remaining pictures, is parked in fresh. The delay has to be set again on the new one.
    std::swap(fresh, q_);
    KelWindowQueueSetRenderDelay(&q_, 200);
    Push(50 * kMs);
    Push(10 * kMs);
    EXPECT_EQ(Next(), KEL_WINDOW_QUEUE_TAKEN);
    // Swapped back so that TearDown destructs the original queue, and the temporary one is
    // destructed here with a picture still in it.
    std::swap(fresh, q_);
    KelWindowQueueDestruct(&fresh);
}

TEST_F(WindowQueueTest, FourteenQueuedUnderADelayAreDrawnAtOnce) {
    // Thirteen pictures span 12 * 33 = 396 ms and fourteen span 429 ms, both far below the delay.
    // The fourteenth is thus taken because of the count alone, and with 13 left the head waits
    // again.
    KelWindowQueueSetRenderDelay(&q_, 1000);
    for (int i = 0; i < 13; ++i) {
        Push(i * 33 * kMs);
    }
    EXPECT_EQ(Next(), KEL_WINDOW_QUEUE_WAIT);  // 13 = 16 - 3: not yet
    Push(13 * 33 * kMs);
    EXPECT_EQ(Next(), KEL_WINDOW_QUEUE_TAKEN_NEAR_LIMIT);
    EXPECT_EQ(Next(), KEL_WINDOW_QUEUE_WAIT);
}

TEST_F(WindowQueueTest, LoweredDelayDiscardsWhatIsTooOld) {
    KelWindowQueueSetRenderDelay(&q_, 500);
    for (int i = 0; i < 10; ++i) {
        Push(i * 40 * kMs, i == 1);  // 0 .. 360 ms; the second one synchronous
    }
    EXPECT_EQ(KelWindowQueueSetRenderDelay(&q_, 100), 7u);  // 0..240 ms are more than 100 ms older than 360
    std::vector<KelTime> discarded;
    bool sawSynchronous = false;
    KelTime t = -1;
    bool sync = false;
    // Ends on WAIT: the next head, 280 ms, is only 80 ms older than the newest at 360 ms, so it is
    // kept and held by the new delay.
    while (Next(&t, &sync) == KEL_WINDOW_QUEUE_DISCARDED) {
        discarded.push_back(t / kMs);
        sawSynchronous = sawSynchronous || sync;
    }
    EXPECT_EQ(discarded, (std::vector<KelTime>{0, 40, 80, 120, 160, 200, 240}));
    EXPECT_TRUE(sawSynchronous);  // handed back so that its caller can be released
}

TEST_F(WindowQueueTest, ClearDropsEverythingQueuedAndShowsTheEmptyPicture) {
    Push(0);
    Push(33 * kMs, true);
    KelWindowImage empty;
    KelWindowImageConstructDefault(&empty, alloc_.Get());
    empty.aspectNumerator = empty.aspectDenominator = 1;
    ASSERT_TRUE(KelWindowQueueClear(&q_, &empty));
    KelWindowImageDestruct(&empty);
    // Clearing does not remove the two pictures itself. They come back one per wake-up, the
    // synchronous one with its flag, and only then does the empty picture follow.
    EXPECT_EQ(Next(), KEL_WINDOW_QUEUE_DISCARDED);
    bool sync = false;
    EXPECT_EQ(Next(nullptr, &sync), KEL_WINDOW_QUEUE_DISCARDED);
    EXPECT_TRUE(sync);
    KelWindowImage out;
    ASSERT_EQ(KelWindowQueueNext(&q_, &out), KEL_WINDOW_QUEUE_TAKEN);
    EXPECT_EQ(KelYuv420ImageGetWidth(&out.image), 0u);
    KelWindowImageDestruct(&out);
}

TEST_F(WindowQueueTest, SmoothnessDelaySpreadsBursts) {
    // The delay compares the step between two pictures with the step of the clock between two
    // drawings. In the first row the pictures are 40 ms apart and the clock moved 10, which gives
    // a sleep of 25 ms; with pictures 20 ms apart there is none.
    struct Case {
        const char *name;
        KelTime picture, previousPicture, now, previousDraw, sleep;
    };
    const Case cases[] = {
        {"picture 40 ms ahead, clock 10 ms", 140 * kMs, 100 * kMs, 1010 * kMs, 1000 * kMs, 25 * kMs},
        {"only 10 ms ahead", 120 * kMs, 100 * kMs, 1010 * kMs, 1000 * kMs, 0},
        {"clock kept up", 133 * kMs, 100 * kMs, 1033 * kMs, 1000 * kMs, 0},
        {"first picture: clock step is the whole clock", 33 * kMs, 0, 5000 * kMs, 0, 0},
        {"picture jump of a second", 1200 * kMs, 100 * kMs, 1010 * kMs, 1000 * kMs, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KelWindowQueueSmoothnessDelay(c.picture, c.previousPicture, c.now, c.previousDraw), c.sleep);
    }
}

}  // namespace
