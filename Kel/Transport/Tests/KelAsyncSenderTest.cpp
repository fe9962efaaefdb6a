/*
 * Drives an async sender over a connected socket pair: a test queues bytes, the engine writes them
 * to the nonblocking writer end, and the test reads them back from the blocking reader end. Bytes
 * stay queued until the sender is bound to a listener that the engine already knows, so tests
 * leave out the binding when they need a buffer that does not drain. Closing reports through one
 * callback, which records status and count in atomics shared by the test and engine threads. Since
 * the engine works concurrently, tests poll for its effects and check at once only what a call
 * settles before it returns.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelAsyncSender.h"
#include "Kel/Transport/Tests/KelTransportLoopSupport.h"

namespace {

class KelAsyncSenderTest : public KelTransportLoopTest {
  protected:
    // The order matters: the listener wraps the writer, so the socket pair comes first, and the
    // sender starts without a listener so that a test can queue before binding. Only the writer is
    // made nonblocking; the reader stays blocking because Read relies on it.
    void SetUp() override {
        KelTransportLoopTest::SetUp();
        ASSERT_EQ(KelSocketConstructPair(&writer, &reader), KEL_SOCKET_STATUS_OK);
        ASSERT_EQ(KelSocketSetNonblockingMode(&writer), KEL_SOCKET_STATUS_OK);
        ASSERT_NE(KelSocketListenerConstruct(&listener, &writer), nullptr);
        ASSERT_TRUE(KelSocketEngineAddListener(Engine(), &listener));
        ASSERT_NE(KelAsyncSenderConstruct(&sender, nullptr, Closed, this, KelMallocAllocatorGet()), nullptr);
    }
    // Runs in reverse of SetUp: the sender goes before the listener it may be bound to, the
    // listener before its socket, and the engine loop last.
    void TearDown() override {
        KelAsyncSenderDestruct(&sender);
        KelSocketListenerDestruct(&listener);
        KelSocketDestruct(&writer);
        // A test that destroys the reader itself sets its handle to -1, which keeps it from being
        // destroyed twice.
        if (reader.handle >= 0) {
            KelSocketDestruct(&reader);
        }
        KelTransportLoopTest::TearDown();
    }

    // Stores the status before raising the count, so a test that has seen closes reach 1 reads the
    // status belonging to that close.
    static void Closed(KelAsyncSender *as, KelSocketStatus status) {
        auto *self = static_cast<KelAsyncSenderTest *>(KelAsyncSenderGetUserData(as));
        self->closeStatus = status;
        self->closes++;
    }

    // Reads exactly n bytes from the reader (blocking).
    std::string Read(size_t n) {
        // End of stream or an error ends the loop early and gives a string shorter than n, so
        // callers compare the size or the text.
        std::string out;
        char buffer[65536];
        while (out.size() < n) {
            // The cap leaves bytes of a later message in the socket. With n = 11 and 6 bytes
            // already read, at most 5 more are asked for.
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
    // Starts as an error, so that an OK status can only come from the callback.
    std::atomic<KelSocketStatus> closeStatus{KEL_SOCKET_STATUS_MISCELLANEOUS_ERROR};
};

// Covers both halves of a sender's life: 6 + 3 + 2 = 11 bytes wait without a listener and leave in
// order after binding, then a graceful close holds back its callback until the queue is empty.
TEST_F(KelAsyncSenderTest, QueuedBeforeBindingGoesOutAndGracefulCloseWaitsForTheLastByte) {
    ASSERT_TRUE(KelAsyncSenderSend(&sender, "hello ", 6));
    KelBufferDescriptor d[2] = {{const_cast<char *>("wor"), 3}, {const_cast<char *>("ld"), 2}};
    ASSERT_TRUE(KelAsyncSenderSendMsg(&sender, d, 2));
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), 11u);
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));  // the same: nothing
    EXPECT_EQ(Read(11), "hello world");
    // The reader can see the last byte before the engine has deducted it from the queue, so the
    // zero length is waited for instead of checked at once.
    ASSERT_TRUE(KelTestWaitFor([&] { return KelAsyncSenderGetBufferedLength(&sender) == 0; }));

    // Graceful close with data waiting: the callback after the drain.
    std::vector<char> big(4 * 1024 * 1024, 'x');
    ASSERT_TRUE(KelAsyncSenderSend(&sender, big.data(), big.size()));
    KelAsyncSenderClose(&sender);
    // A graceful close refuses new data from the moment it is called, even while the old data is
    // still draining.
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "late", 4));
    EXPECT_EQ(Read(big.size()).size(), big.size());
    ASSERT_TRUE(KelTestWaitFor([&] { return closes.load() == 1; }));
    EXPECT_EQ(closeStatus.load(), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), 0u);
    // An immediate close after a finished graceful one must not run the callback a second time.
    KelAsyncSenderCloseNow(&sender);
    EXPECT_EQ(closes.load(), 1);
}

// A send into an empty buffer while the engine sleeps registers the writable
// callbacks without waking the engine, and wakes it only after the sender's
// mutex is released: each round must still go out by itself, in order.
TEST_F(KelAsyncSenderTest, SendIntoAnEmptyBufferWakesTheSleepingEngineOnce) {
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    // Reads the engine's state under its own mutex. Both conditions are needed: with a wakeup
    // already pending the engine would run anyway, and a send that failed to wake it would go
    // unnoticed.
    auto engineWaits = [this] {
        KelSocketEngine *se = Engine();
        KelMutexLock(&se->mutex);
        const bool waits = se->state == KEL_SOCKET_ENGINE_WAITING_ && !se->internalWakeupPending;
        KelMutexUnlock(&se->mutex);
        return waits;
    };
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(KelTestWaitFor(engineWaits)) << "round " << round;
        ASSERT_EQ(KelAsyncSenderGetBufferedLength(&sender), 0u);
        const std::string record = "record " + std::to_string(round) + ";";
        ASSERT_TRUE(KelAsyncSenderSend(&sender, record.data(), record.size()));
        // The test itself does nothing to wake the engine here, so the buffer empties only if the
        // send did.
        ASSERT_TRUE(KelTestWaitFor([&] { return KelAsyncSenderGetBufferedLength(&sender) == 0; }))
            << "round " << round << ": the engine was not woken";
        EXPECT_EQ(Read(record.size()), record);
    }
    EXPECT_EQ(closes.load(), 0);
}

// With no bytes queued there is nothing to wait for, so the callback runs before Close returns;
// hence the count is checked without polling. No listener is needed for this.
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
    // Fills the buffer to N - 1 = 10485759 bytes. Two more would make 10485761, over the limit of
    // 10485760, while one more reaches the limit exactly and is accepted.
    ASSERT_TRUE(KelAsyncSenderSend(&sender, block.data(), block.size()));
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "bc", 2));  // N + 1: refused whole
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), kelAsyncSenderMaxBufferSize - 1);
    ASSERT_EQ(Count(KEL_LOG_LEVEL_ERROR, "Send buffer for async sender"), 1u);
    EXPECT_NE(Lines(KEL_LOG_LEVEL_ERROR)[0].find("requested send capacity 10485761 (10485759 old + 2 new) > max "
                                                 "buffer size 10485760."),
              std::string::npos);
    EXPECT_TRUE(KelAsyncSenderSend(&sender, "b", 1));  // exactly N
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), kelAsyncSenderMaxBufferSize);
    // At exactly N even a single byte is too much.
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "c", 1));
}

TEST_F(KelAsyncSenderTest, ImmediateCloseDropsWhatWaits) {
    ASSERT_TRUE(KelAsyncSenderSend(&sender, "never", 5));
    KelAsyncSenderCloseNow(&sender);
    EXPECT_EQ(closes.load(), 1);
    EXPECT_EQ(closeStatus.load(), KEL_SOCKET_STATUS_OK);
    // Binding after the close still succeeds, but it must not bring the 5 dropped bytes back to
    // life.
    EXPECT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "x", 1));
    // Nothing arrives: the writer's end shows no data.
    KelSocketShutdown(&writer, SHUT_WR);
    char c;
    // The shutdown ends the stream, so this read cannot block. It returns 0 for end of stream; had
    // any of the dropped bytes been written, it would return 1.
    EXPECT_EQ(read(reader.handle, &c, 1), 0);
}

TEST_F(KelAsyncSenderTest, WriteErrorClosesOnceWithTheStatus) {
    KelSocketDestruct(&reader);
    // Tells TearDown that the reader is already gone.
    reader.handle = -1;
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    ASSERT_TRUE(KelAsyncSenderSend(&sender, "to nobody", 9));
    ASSERT_TRUE(KelTestWaitFor([&] { return closes.load() == 1; }));
    // Asks only for some failure, not a particular one. The debug line is counted to show that the
    // close was reported as abnormal exactly once.
    EXPECT_NE(closeStatus.load(), KEL_SOCKET_STATUS_OK);
    EXPECT_EQ(Count(KEL_LOG_LEVEL_DEBUG, "Abnormal async sender close: "), 1u);
    KelAsyncSenderCloseNow(&sender);
    EXPECT_EQ(closes.load(), 1);
}

// Queues more than the idle reader's socket takes, so that the engine is left with a partial write
// and an unwritable socket; reading everything afterwards must end the congestion.
TEST_F(KelAsyncSenderTest, StoppedReaderCongestsAndDrainingClearsIt) {
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    std::vector<char> big(8 * 1024 * 1024, 'y');
    // 8 MiB = 8388608 bytes stays below the 10485760 limit, so the whole block is accepted in one
    // send.
    ASSERT_TRUE(KelAsyncSenderSend(&sender, big.data(), big.size()));
    // The negative callback runs at the end of an engine cycle; wake the
    // engine so that cycles pass while the socket stays unwritable.
    ASSERT_TRUE(KelTestWaitFor([&] {
        KelSocketEngineUserWakeup(Engine());
        return Count(KEL_LOG_LEVEL_WARNING, " congested, ") >= 1;
    }));
    // Twenty more wakeups with pauses give the engine time for further cycles. A warning repeated
    // per cycle would show up in the counts checked at the end.
    for (int i = 0; i < 20; ++i) {
        KelSocketEngineUserWakeup(Engine());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Further sends stay bounded by the limit while the reader sleeps.
    std::vector<char> more(kelAsyncSenderMaxBufferSize, 'z');
    // This block alone is as large as the limit, so it is refused as long as a single earlier byte
    // is still queued.
    EXPECT_FALSE(KelAsyncSenderSend(&sender, more.data(), more.size()));
    EXPECT_EQ(Read(big.size()).size(), big.size());
    ASSERT_TRUE(KelTestWaitFor([&] { return Count(KEL_LOG_LEVEL_INFO, "Socket congestion cleared after ") >= 1; }));
    // Logged once until the next partial write, not once per engine cycle.
    EXPECT_LE(Count(KEL_LOG_LEVEL_WARNING, " congested, "), Count(KEL_LOG_LEVEL_SENT, "Sent ") + 1);
    EXPECT_LT(Count(KEL_LOG_LEVEL_WARNING, " congested, "), 20u);
}

// The byte at offset i of record seq from sending thread t.
uint8_t RecordByte(uint32_t t, uint32_t seq, size_t i) { return static_cast<uint8_t>(t * 131 + seq * 7 + i * 13); }

// Appends the lowest byte first, independent of the machine's byte order: 300 = 0x12C becomes 2C
// 01 00 00.
void PutUint32(std::vector<uint8_t> *out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out->push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Reverses PutUint32; p must have four readable bytes. The casts come before the shifts because a
// uint8_t would otherwise be promoted to a signed int, which a high byte shifted by 24 can
// overflow.
uint32_t GetUint32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

TEST_F(KelAsyncSenderTest, SendersOnSeveralThreadsRacingTheWritesKeepEveryRecordWholeAndInOrder) {
    // A small socket buffer makes the engine write in many partial pieces
    // while the threads keep appending; record sizes from 1 byte to well
    // over a block cross the block boundaries in every way.
    ASSERT_EQ(KelSocketSetSendBufferSize(&writer, 8192), KEL_SOCKET_STATUS_OK);
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kRecords = 300;
    // Three fields of 4 bytes each, in the order in which PutUint32 appends them below.
    constexpr size_t kHeader = 12;  // thread, sequence number, payload length
    std::vector<size_t> expectedBytes(kThreads, 0);
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while earlier threads are running.
        threads.emplace_back([this, t] {
            // A fixed seed per thread makes the record lengths the same in every run.
            std::mt19937 random(1234 + t);
            for (uint32_t seq = 0; seq < kRecords; ++seq) {
                const size_t kinds[] = {1, 2, 100, 1202, 4096, 65535, 65536, 65537, 150000};
                // About a quarter of the lengths come from the table, with its values on both
                // sides of 65536; the rest are 0 to 2999, so records with an empty payload occur
                // too.
                const size_t length = random() % 4 == 0 ? kinds[random() % 9] : random() % 3000;
                std::vector<uint8_t> header;
                PutUint32(&header, t);
                PutUint32(&header, seq);
                PutUint32(&header, static_cast<uint32_t>(length));
                std::vector<uint8_t> payload(length);
                for (size_t i = 0; i < length; ++i) {
                    payload[i] = RecordByte(t, seq, i);
                }
                // Header and payload in one gathered send: a record is whole
                // or absent, never interleaved with another thread's.
                KelBufferDescriptor d[2] = {{header.data(), header.size()}, {payload.data(), payload.size()}};
                // A refused send has queued nothing, so repeating it can neither duplicate nor
                // split the record.
                while (!KelAsyncSenderSendMsg(&sender, d, 2)) {
                    std::this_thread::yield();  // the buffer is full: the reader drains it
                }
            }
        });
    }
    // The sequence number expected next from each thread. Threads may interleave freely, but each
    // one's records must arrive as 0, 1, 2 and so on.
    std::vector<uint32_t> next(kThreads, 0);
    uint32_t records = 0;
    bool intact = true;
    std::vector<uint8_t> pending;
    uint8_t buffer[65536];
    while (records < kThreads * kRecords && intact) {
        const ssize_t r = read(reader.handle, buffer, sizeof buffer);
        ASSERT_GT(r, 0);
        pending.insert(pending.end(), buffer, buffer + r);
        size_t at = 0;
        while (pending.size() - at >= kHeader) {
            const uint32_t t = GetUint32(&pending[at]);
            const uint32_t seq = GetUint32(&pending[at + 4]);
            const uint32_t length = GetUint32(&pending[at + 8]);
            // The thread number is checked first, since it indexes next and a damaged header could
            // hold any value.
            if (t >= kThreads || seq != next[t]) {
                ADD_FAILURE() << "record " << seq << " of thread " << t << " out of order";
                intact = false;
                break;
            }
            // The payload is still incomplete, so at stays on the header and the record is parsed
            // again after the next read. With 50 bytes pending and a length of 100, 50 - 12 = 38 <
            // 100. The loop condition keeps the subtraction from wrapping below zero.
            if (pending.size() - at - kHeader < length) {
                break;
            }
            for (size_t i = 0; i < length && intact; ++i) {
                if (pending[at + kHeader + i] != RecordByte(t, seq, i)) {
                    ADD_FAILURE() << "byte " << i << " of record " << seq << " of thread " << t << " differs";
                    intact = false;
                }
            }
            next[t]++;
            records++;
            at += kHeader + length;
        }
        // Drops the records that were checked, so pending again begins at a header.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(intact);
    // Leftover bytes would mean that something beyond the 4 * 300 = 1200 records was written.
    EXPECT_TRUE(pending.empty());
    for (uint32_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[t], kRecords);
    }
    ASSERT_TRUE(KelTestWaitFor([&] { return KelAsyncSenderGetBufferedLength(&sender) == 0; }));
    KelAsyncSenderClose(&sender);
    ASSERT_TRUE(KelTestWaitFor([&] { return closes.load() == 1; }));
    EXPECT_EQ(closeStatus.load(), KEL_SOCKET_STATUS_OK);
}

TEST_F(KelAsyncSenderTest, OutOfMemoryRefusesTheWholeSendAndKeepsWhatWasQueued) {
    KelTestAllocator alloc;  // outlives the sender built from it below
    KelAsyncSender own;
    ASSERT_NE(KelAsyncSenderConstruct(&own, nullptr, nullptr, nullptr, alloc.Get()), nullptr);
    std::vector<char> first(1000, 'f');
    ASSERT_TRUE(KelAsyncSenderSend(&own, first.data(), first.size()));
    // More than the room left: fits partly in the last block, the rest
    // needs three new ones, of which the second cannot be had.
    std::vector<char> second(200000, 's');
    alloc.FailNth(2);
    EXPECT_FALSE(KelAsyncSenderSend(&own, second.data(), second.size()));
    // The count is back at 1000: neither the part that fitted in the last block nor the new block
    // obtained before the failure may count as queued.
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&own), first.size());
    EXPECT_EQ(Count(KEL_LOG_LEVEL_ERROR, "Send failed. String reserve for async sender"), 1u);
    alloc.FailNone();
    ASSERT_TRUE(KelAsyncSenderSend(&own, "end", 3));
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&own, &listener));
    // The 3 new bytes must follow the first 1000 directly; a leftover of the refused send would
    // show up as an 's' between them.
    EXPECT_EQ(Read(first.size() + 3), std::string(first.begin(), first.end()) + "end");
    ASSERT_TRUE(KelTestWaitFor([&] { return KelAsyncSenderGetBufferedLength(&own) == 0; }));
    KelAsyncSenderDestruct(&own);
    // Also covers the block obtained during the refused send.
    EXPECT_EQ(alloc.BlocksLive(), 0u);
}

// Closes from the reading thread in the middle of a transfer and then accounts for all bytes: each
// was either received or is still counted as waiting.
TEST_F(KelAsyncSenderTest, ImmediateCloseWhileTheEngineWritesClosesOnceAndWritesNoMore) {
    ASSERT_EQ(KelSocketSetSendBufferSize(&writer, 8192), KEL_SOCKET_STATUS_OK);
    ASSERT_TRUE(KelAsyncSenderSetSocketListener(&sender, &listener));
    std::vector<char> big(8 * 1024 * 1024, 'w');
    ASSERT_TRUE(KelAsyncSenderSend(&sender, big.data(), big.size()));
    // Keep the engine writing piece by piece while the close comes in.
    std::atomic<bool> closing{false};
    std::atomic<size_t> got{0};
    std::thread drain([&] {
        char buffer[4096];
        ssize_t r;
        while ((r = read(reader.handle, buffer, sizeof buffer)) > 0) {
            got += static_cast<size_t>(r);
            // Waits for more than 262144 bytes, so that the transfer is well under way. The
            // exchange lets the close be called once, although the condition stays true for later
            // reads.
            if (got.load() > 256 * 1024 && !closing.exchange(true)) {
                KelAsyncSenderCloseNow(&sender);
            }
        }
    });
    ASSERT_TRUE(KelTestWaitFor([&] { return closes.load() == 1; }));
    EXPECT_EQ(closeStatus.load(), KEL_SOCKET_STATUS_OK);
    // Once closed, no further write starts; a write already under way ends
    // with its accounting. Every byte not written then stays unwritten.
    ASSERT_TRUE(KelTestWaitFor([&] {
        // The callback can run while a write is in progress, so the writing flag is polled under
        // the sender's mutex before the buffered length is taken as final.
        KelMutexLock(&sender.mutex);
        const bool writing = sender.writing;
        KelMutexUnlock(&sender.mutex);
        return !writing;
    }));
    const size_t waiting = KelAsyncSenderGetBufferedLength(&sender);
    // Ends the stream, so that the drain thread reads what is left in the socket, gets 0 and can
    // be joined.
    KelSocketShutdown(&writer, SHUT_WR);
    drain.join();
    EXPECT_LT(got.load(), big.size());
    EXPECT_EQ(KelAsyncSenderGetBufferedLength(&sender), waiting);
    // Balances the bytes: if 300000 of the 8388608 arrived, 8088608 must still be waiting. A byte
    // written but not deducted, or the reverse, breaks the equation.
    EXPECT_EQ(big.size() - waiting, got.load());
    EXPECT_EQ(Count(KEL_LOG_LEVEL_ERROR, ""), 0u);
    EXPECT_FALSE(KelAsyncSenderSend(&sender, "x", 1));
    KelAsyncSenderCloseNow(&sender);
    EXPECT_EQ(closes.load(), 1);
}

}  // namespace
