#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "Kel/Transport/KelAsyncSender.h"
#include "Kel/Transport/Tests/KelTransportLoopSupport.h"

namespace {

class KelAsyncSenderTest : public KelTransportLoopTest {
  protected:
    void SetUp() override {
        KelTransportLoopTest::SetUp();
        ASSERT_EQ(KelSocketConstructPair(&writer, &reader), KEL_SOCKET_STATUS_OK);
        ASSERT_EQ(KelSocketSetNonblockingMode(&writer), KEL_SOCKET_STATUS_OK);
        ASSERT_NE(KelSocketListenerConstruct(&listener, &writer), nullptr);
        ASSERT_TRUE(KelSocketEngineAddListener(Engine(), &listener));
        ASSERT_NE(KelAsyncSenderConstruct(&sender, nullptr, Closed, this, KelMallocAllocatorGet()), nullptr);
    }
    void TearDown() override {
        KelAsyncSenderDestruct(&sender);
        KelSocketListenerDestruct(&listener);
        KelSocketDestruct(&writer);
        if (reader.handle >= 0) {
            KelSocketDestruct(&reader);
        }
        KelTransportLoopTest::TearDown();
    }

    static void Closed(KelAsyncSender *as, KelSocketStatus status) {
        auto *self = static_cast<KelAsyncSenderTest *>(KelAsyncSenderGetUserData(as));
        self->closeStatus = status;
        self->closes++;
    }

    // Reads exactly n bytes from the reader (blocking).
    std::string Read(size_t n) {
        std::string out;
        char buffer[65536];
        while (out.size() < n) {
            ssize_t r = read(reader.handle, buffer, std::min(sizeof buffer, n - out.size()));
            if (r <= 0) {
                break;
            }
            out.append(buffer, static_cast<size_t>(r));
        }
        return out;
    }

    KelSocket writer, reader;
    KelSocketListener listener;
    KelAsyncSender sender;
    std::atomic<int> closes{0};
    std::atomic<KelSocketStatus> closeStatus{KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR};
};

TEST_F(KelAsyncSenderTest, QueuedBeforeBindingGoesOutAndGracefulCloseWaitsForTheLastByte) {
    ASSERT_TRUE(KelAsyncSenderSend(&sender, "hello ", 6));
    KelBufferDescriptor d[2] = {{const_cast<char *>("wor"), 3}, {const_cast<char *>("ld"), 2}};
    ASSERT_TRUE(KelAsyncSenderSendMsg(&sender, d, 2));
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), 11u);
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));  // the same: nothing
    EXPECT_EQ(Read(11), "hello world");
    ASSERT_TRUE(KelTestWaitFor([&] { return KelAsyncSenderGetBufferedLength(&sender) == 0; }));

    // Graceful close with data waiting: the callback after the drain.
    std::vector<char> big(4 * 1024 * 1024, 'x');
    ASSERT_TRUE(KelAsyncSenderSend(&sender, big.data(), big.size()));
    KelAsyncSenderClose(&sender);
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "late", 4));
    EXPECT_EQ(Read(big.size()).size(), big.size());
    ASSERT_TRUE(KelTestWaitFor([&] { return closes.load() == 1; }));
    EXPECT_EQ(closeStatus.load(), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), 0u);
    KelAsyncSenderCloseNow(&sender);
    EXPECT_EQ(closes.load(), 1);
}

TEST_F(KelAsyncSenderTest, GracefulCloseWithEmptyBufferClosesAtOnce) {
    KelAsyncSenderClose(&sender);
    EXPECT_EQ(closes.load(), 1);
    EXPECT_EQ(closeStatus.load(), KEL_SOCKET_STATUS_OK);
    KelAsyncSenderClose(&sender);
    EXPECT_EQ(closes.load(), 1);
}

TEST_F(KelAsyncSenderTest, BufferLimitAtNAndNPlusOne) {
    // No listener: nothing drains, so the buffer holds exactly what was queued.
    std::vector<char> block(kelAsyncSenderMaxBufferSize - 1, 'a');
    ASSERT_TRUE(KelAsyncSenderSend(&sender, block.data(), block.size()));
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "bc", 2));  // N + 1: refused whole
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), kelAsyncSenderMaxBufferSize - 1);
    ASSERT_EQ(Count(KEL_LOG_LEVEL_ERROR, "Send buffer for async sender"), 1u);
    EXPECT_NE(Lines(KEL_LOG_LEVEL_ERROR)[0].find("requested send capacity 10485761 (10485759 old + 2 new) > max "
                                                 "buffer size 10485760."),
              std::string::npos);
    EXPECT_TRUE(KelAsyncSenderSend(&sender, "b", 1));  // exactly N
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), kelAsyncSenderMaxBufferSize);
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "c", 1));
}

TEST_F(KelAsyncSenderTest, ImmediateCloseDropsWhatWaits) {
    ASSERT_TRUE(KelAsyncSenderSend(&sender, "never", 5));
    KelAsyncSenderCloseNow(&sender);
    EXPECT_EQ(closes.load(), 1);
    EXPECT_EQ(closeStatus.load(), KEL_SOCKET_STATUS_OK);
    EXPECT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "x", 1));
    // Nothing arrives: the writer's end shows no data.
    KelSocketShutdown(&writer, SHUT_WR);
    char c;
    EXPECT_EQ(read(reader.handle, &c, 1), 0);
}

TEST_F(KelAsyncSenderTest, WriteErrorClosesOnceWithTheStatus) {
    KelSocketDestruct(&reader);
    reader.handle = -1;
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    ASSERT_TRUE(KelAsyncSenderSend(&sender, "to nobody", 9));
    ASSERT_TRUE(KelTestWaitFor([&] { return closes.load() == 1; }));
    EXPECT_NE(closeStatus.load(), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(Count(KEL_LOG_LEVEL_DEBUG, "Abnormal async sender close: "), 1u);
    KelAsyncSenderCloseNow(&sender);
    EXPECT_EQ(closes.load(), 1);
}

TEST_F(KelAsyncSenderTest, StoppedReaderCongestsAndDrainingClearsIt) {
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    std::vector<char> big(8 * 1024 * 1024, 'y');
    ASSERT_TRUE(KelAsyncSenderSend(&sender, big.data(), big.size()));
    // The negative callback runs at the end of an engine cycle; wake the
    // engine so that cycles pass while the socket stays unwritable.
    ASSERT_TRUE(KelTestWaitFor([&] {
        KelSocketEngineUserWakeup(Engine());
        return Count(KEL_LOG_LEVEL_WARNING, " congested, ") >= 1;
    }));
    for (int i = 0; i < 20; ++i) {
        KelSocketEngineUserWakeup(Engine());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Further sends stay bounded by the limit while the reader sleeps.
    std::vector<char> more(kelAsyncSenderMaxBufferSize, 'z');
    EXPECT_FALSE(KelAsyncSenderSend(&sender, more.data(), more.size()));
    EXPECT_EQ(Read(big.size()).size(), big.size());
    ASSERT_TRUE(KelTestWaitFor([&] { return Count(KEL_LOG_LEVEL_INFO, "Socket congestion cleared after ") >= 1; }));
    // Logged once until the next partial write, not once per engine cycle.
    EXPECT_LE(Count(KEL_LOG_LEVEL_WARNING, " congested, "), Count(KEL_LOG_LEVEL_SENT, "Sent ") + 1);
    EXPECT_LT(Count(KEL_LOG_LEVEL_WARNING, " congested, "), 20u);
}

}  // namespace
