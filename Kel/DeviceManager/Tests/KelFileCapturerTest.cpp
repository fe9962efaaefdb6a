// The frame-file capturer on test-written files and the test clock: record
// refusals, memory and disk playback, pacing, rewinding, a bad record in
// the middle of a streamed file, and the synchronous read.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/DeviceManager/KelFileCapturer.h"
#include "Kel/DeviceManager/Tests/KelDeviceTestSupport.h"
#include "Kel/Testing/KelTestLogCapture.h"

namespace keltest {
namespace {

// Plays small frame files written to /tmp through one KelFileCapturer and checks which pictures
// arrive, in what order and with what elapsed times. TempFile writes each Record as a header line
// followed by raw bytes, the capturer reads that path, and Frames::Callback keeps each picture's
// first byte and elapsed time under a mutex for the test thread to wait on. Time stands still
// unless a test moves the test clock, so Play hands out one interval at a time and waits for the
// frame it releases.
struct Record {
    std::string header;
    std::vector<KelUint8> data;
};

// A 4 x 4 I420 picture (24 bytes) whose bytes all hold n.
Record Picture(int n, const char *timing = "interval=40000000") {
    // A 4 x 4 I420 picture is 16 luma bytes and two chroma planes of 4, which gives the 24 in the
    // header. The timing field is passed in so that a test can give a rate instead of an interval.
    return {std::string("version=1,format=I420,width=4,height=4,") + timing + ",size=24",
            std::vector<KelUint8>(24, static_cast<KelUint8>(n))};
}

class TempFile {
  public:
    explicit TempFile(const std::vector<Record> &records) {
        // mkstemp replaces the six X in place, so the pattern has to be a writable array and the
        // path is taken after the call.
        char pattern[] = "/tmp/kel_frames_XXXXXX";
        const int fd = mkstemp(pattern);
        path_ = pattern;
        FILE *f = fdopen(fd, "wb");
        for (const Record &r : records) {
            fprintf(f, "%s\n", r.header.c_str());
            if (!r.data.empty()) fwrite(r.data.data(), 1, r.data.size(), f);
        }
        // Flushes the buffered records and closes fd as well; until then the capturer could open
        // the path and find the file short.
        fclose(f);
    }
    ~TempFile() { unlink(path_.c_str()); }
    const char *Path() const { return path_.c_str(); }

  private:
    std::string path_;
};

struct Delivered {
    int picture;
    KelTime elapsed;
};

class Frames {
  public:
    // The object comes back through userData. The first byte is enough to name the picture, since
    // all bytes of a test picture are equal.
    static void Callback(KelFileCapturer *, KelVideoFrame *frame, void *userData) {
        auto *self = static_cast<Frames *>(userData);
        const auto *bytes = static_cast<const KelUint8 *>(KelVideoFrameGetFrame(frame));
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->seen_.push_back({bytes[0], KelVideoFrameGetElapsedTime(frame)});
        self->changed_.notify_all();
    }
    // Returns false on the time limit instead of failing the test, so Play can use a short limit
    // as a pause. Frames that came before the call count too.
    bool WaitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_.size();
    }
    std::vector<int> Pictures() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<int> out;
        for (const auto &d : seen_) out.push_back(d.picture);
        return out;
    }
    std::vector<Delivered> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivered> seen_;
};

class FileCapturerTest : public DeviceModuleTest {
  protected:
    // The module and the test clock, set to 1000 seconds, come up before the capturer; TearDown
    // destroys the capturer while both are still in place.
    void SetUp() override {
        DeviceModuleTest::SetUp();
        ASSERT_NE(KelFileCapturerConstruct(&capturer_, Heap()), nullptr);
    }
    void TearDown() override {
        KelFileCapturerDestruct(&capturer_);
        DeviceModuleTest::TearDown();
    }
    // Moves the test clock one interval at a time until n frames came; the
    // first frame comes at once, before the clock moves.
    bool Play(Frames *frames, size_t n, KelInt64 interval = 40000000) {
        if (!frames->WaitFor(1)) return false;
        // One interval at a time, each after the frame of the last one came
        // (a slot may pass without one while a disk queue is short).
        for (int step = 0; step < 4000 && frames->Count() < n; ++step) {
            // Counted before the clock moves: a frame released by the step could otherwise be in
            // the count already, and the wait would be for one more.
            const size_t before = frames->Count();
            KelTimeAdvanceTestClock_(interval);
            // The result is ignored because a slot without a frame just costs 100 ms and the next
            // step tries again.
            frames->WaitFor(before + 1, std::chrono::milliseconds(100));
        }
        return frames->Count() >= n;
    }
    KelFileCapturer capturer_;
};

// Each bad file goes through both entry points. Start must return false and leave state 2 with an
// empty queue, Read must refuse the file too, and neither may deliver a frame.
TEST_F(FileCapturerTest, RefusesHeadersThatDoNotDescribeTheirPicture) {
    // A YUYV row holds pairs of pixels in 4 bytes, so width 5 takes 12 bytes and two rows take 24,
    // one more than the 23 given. 67108865 is 64 MiB plus one, and the long line has 60 characters
    // before its 60 y, 120 in all.
    struct Case {
        const char *what;
        std::string header;
        size_t bytes;
    } cases[] = {
        {"no version first", "format=I420,version=1,width=4,height=4,interval=1,size=24", 24},
        {"no size", "version=1,format=I420,width=4,height=4,interval=1", 24},
        {"no width", "version=1,format=I420,height=4,interval=1,size=24", 24},
        {"width 0", "version=1,format=I420,width=0,height=4,interval=1,size=24", 24},
        {"height 0", "version=1,format=I420,width=4,height=0,interval=1,size=24", 24},
        {"interval 0", "version=1,format=I420,width=4,height=4,interval=0,size=24", 24},
        {"rate 0", "version=1,format=I420,width=4,height=4,rate=0,size=24", 24},
        {"size short of the I420 picture", "version=1,format=I420,width=4,height=4,interval=1,size=23", 23},
        {"size short of the YUYV picture", "version=1,format=YUYV,width=5,height=2,interval=1,size=23", 23},
        {"size above 64 MiB", "version=1,format=MJPG,width=4,height=4,interval=1,size=67108865", 24},
        {"size not a number", "version=1,format=I420,width=4,height=4,interval=1,size=2x4", 24},
        {"line over 99 characters", "version=1,format=I420,width=4,height=4,interval=1,size=24,x=" + std::string(60, 'y'),
         24},
        {"picture cut short", "version=1,format=I420,width=4,height=4,interval=1,size=24", 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file({{c.header, std::vector<KelUint8>(c.bytes, 1)}});
        Frames frames;
        EXPECT_FALSE(KelFileCapturerStart(&capturer_, file.Path(), 1, Frames::Callback, &frames));
        EXPECT_EQ(KelFileCapturerGetState(&capturer_), 2u);
        EXPECT_EQ(KelFileCapturerGetQueuedCount_(&capturer_), 0u);
        EXPECT_FALSE(KelFileCapturerRead(&capturer_, file.Path(), Frames::Callback, &frames));
        EXPECT_EQ(frames.Count(), 0u);
    }
    Frames frames;
    EXPECT_FALSE(KelFileCapturerStart(&capturer_, "/nonexistent/frames", 1, Frames::Callback, &frames));
}

// 1000000000 / 30 is 33333333.3, so rate=30 plays at 33333333 ns. Start accepts such a header,
// while KelFileCapturerCapability returns false for it and needs an interval in the first header.
TEST_F(FileCapturerTest, RateGivesTheRoundedIntervalButNotTheFirstHeader) {
    TempFile rate({Picture(0, "rate=30")});
    TempFile interval({Picture(0, "interval=33333333")});
    KelInt64 ns = 0;
    KelUint32 w = 0, h = 0;
    KelMediaFormat f = 0;
    EXPECT_FALSE(KelFileCapturerCapability(&ns, &h, &w, &f, rate.Path()));
    ASSERT_TRUE(KelFileCapturerCapability(&ns, &h, &w, &f, interval.Path()));
    EXPECT_EQ(ns, 33333333);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(f, kelMediaFormat_I420);
    Frames frames;
    ASSERT_TRUE(KelFileCapturerStart(&capturer_, rate.Path(), 5, Frames::Callback, &frames));
    ASSERT_TRUE(Play(&frames, 3, 33333333));
    const auto all = frames.All();
    EXPECT_EQ(all[1].elapsed - all[0].elapsed, 33333333);
    EXPECT_EQ(all[2].elapsed - all[1].elapsed, 33333333);
}

TEST_F(FileCapturerTest, AShortFileLoopsInMemoryOneFrameAnInterval) {
    TempFile file({Picture(0), Picture(1), Picture(2)});
    Frames frames;
    const KelTime start = KelTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(KelFileCapturerStart(&capturer_, file.Path(), 5, Frames::Callback, &frames));
    ASSERT_TRUE(Play(&frames, 7));
    KelFileCapturerStop(&capturer_);
    const auto all = frames.All();
    ASSERT_GE(all.size(), 7u);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].picture, static_cast<int>(i % 3));
        // The first frame is stamped one interval after the start although it comes before the
        // clock moves. Frame 3 is picture 0 again at start + 160 ms: the time runs on across the
        // loop.
        EXPECT_EQ(all[i].elapsed, start + static_cast<KelTime>(i + 1) * 40000000);
    }
    // Nothing after the stop.
    const size_t stopped = frames.Count();
    KelTimeAdvanceTestClock_(KelTimeSecs(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(frames.Count(), stopped);
}

// Thirty records exceed the preload of 20, so the rest is read while playing. Seventy frames pass
// the end of the file twice: frames 30 and 60 must both be picture 0.
TEST_F(FileCapturerTest, ALongFileStreamsFromDiskAndRewinds) {
    std::vector<Record> records;
    for (int i = 0; i < 30; ++i) records.push_back(Picture(i));
    TempFile file(records);
    Frames frames;
    ASSERT_TRUE(KelFileCapturerStart(&capturer_, file.Path(), 20, Frames::Callback, &frames));
    EXPECT_GE(KelFileCapturerGetQueuedCount_(&capturer_), 19u);  // the first may be on its way already
    ASSERT_TRUE(Play(&frames, 70));
    KelFileCapturerStop(&capturer_);
    const auto pictures = frames.Pictures();
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i], static_cast<int>(i % 30)) << i;
    }
}

TEST_F(FileCapturerTest, ASmallPreloadStillDelivers) {
    std::vector<Record> records;
    for (int i = 0; i < 10; ++i) records.push_back(Picture(i));
    TempFile file(records);
    Frames frames;
    // Preload 4 keeps 3 queued: delivery may not wait for 10.
    ASSERT_TRUE(KelFileCapturerStart(&capturer_, file.Path(), 4, Frames::Callback, &frames));
    ASSERT_TRUE(Play(&frames, 12));
    KelFileCapturerStop(&capturer_);
    const auto pictures = frames.Pictures();
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i], static_cast<int>(i % 10)) << i;
    }
}

// The start succeeds because its preload of 4 ends well before the bad record. That record has no
// size, so the reader cannot tell where the next one begins, and picture 13 must not appear.
TEST_F(FileCapturerTest, ABadRecordMidFileStopsTheFill) {
    LogCapture log("warning@KelLogFileCapturer");
    std::vector<Record> records;
    for (int i = 0; i < 12; ++i) records.push_back(Picture(i));
    records.push_back({"version=1,format=I420,width=4,height=4,interval=40000000", {}});
    records.push_back(Picture(13));
    TempFile file(records);
    Frames frames;
    ASSERT_TRUE(KelFileCapturerStart(&capturer_, file.Path(), 4, Frames::Callback, &frames));
    ASSERT_TRUE(Play(&frames, 10));
    for (int i = 0; i < 50; ++i) {
        KelTimeAdvanceTestClock_(KelTimeMsecs(40));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    KelFileCapturerStop(&capturer_);
    // Frames 10 and 11 stay queued below the delivery threshold of 3.
    EXPECT_EQ(frames.Pictures(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // One line, not one for each later slot: reading ends at the bad record and is not tried
    // again.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].message.find("File capturer stops reading"), std::string::npos);
}

// Read calls back before it returns, so the frames are checked without a wait or a clock step.
TEST_F(FileCapturerTest, ReadDeliversTheWholeFileInOrder) {
    TempFile good({Picture(0), Picture(1), Picture(2)});
    Frames frames;
    ASSERT_TRUE(KelFileCapturerRead(&capturer_, good.Path(), Frames::Callback, &frames));
    EXPECT_EQ(frames.Pictures(), (std::vector<int>{0, 1, 2}));
    for (const auto &d : frames.All()) EXPECT_EQ(d.elapsed, 0);
    // Picture 0 is good and comes before the bad record, yet nothing is delivered: the whole file
    // has to be checked before the first callback.
    TempFile bad({Picture(0), {"version=1,width=4", {}}, Picture(2)});
    Frames none;
    EXPECT_FALSE(KelFileCapturerRead(&capturer_, bad.Path(), Frames::Callback, &none));
    EXPECT_EQ(none.Count(), 0u);
}

}  // namespace
}  // namespace keltest
