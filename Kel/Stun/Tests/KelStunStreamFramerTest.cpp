/*
 * Feeds raw bytes to a STUN stream framer and checks which whole messages come out of it. Message
 * bytes go in through the generic stream framer calls, and the framer hands each complete message
 * to a callback that copies it into a sink for comparison afterwards. The tests cover chunks cut
 * at any position, a bad first byte, destruction from within the callback, plain sending, and a
 * reset in the middle of a message. Each framer allocates from the fixture's allocator, so it has
 * to be destructed before the fixture goes away or its blocks count as leaks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Stun/KelStunStreamFramer.h"
#include "Kel/Stun/Tests/KelStunTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestLogCapture.h"

using namespace stuntest;

namespace {

struct Sink {
    std::vector<Bytes> messages;
    // Index of the message whose delivery destroys the framer; -1 matches none, as the index is at
    // least 0 once a message has been stored.
    int destroyAt = -1;
    KelStunStreamFramer *framer = nullptr;

    static void Deliver(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool complete,
                        const KelTransportPacketInfo *info, void *user) {
        auto *self = static_cast<Sink *>(user);
        EXPECT_TRUE(complete);
        EXPECT_EQ(info, nullptr);
        // Copied because the tests compare the messages after the receive call has returned.
        self->messages.emplace_back(data, data + length);
        if (static_cast<int>(self->messages.size()) - 1 == self->destroyAt) {
            KelStunStreamFramerDestruct(self->framer);
        }
    }
};

class StunStreamFramerTest : public ::testing::Test {
  protected:
    StunModule module;
    KelTestAllocator alloc;
};

// Three messages back to back; the last is a bare 20-byte header whose length field is 0, so a
// message without a body is framed too.
Bytes Stream() {
    Bytes s = kRfc5769Request;
    s.insert(s.end(), kRfc5769ResponseV4.begin(), kRfc5769ResponseV4.end());
    Bytes empty = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    s.insert(s.end(), empty.begin(), empty.end());
    return s;
}

TEST_F(StunStreamFramerTest, SplitAtEveryBoundaryGivesTheSameMessages) {
    Bytes stream = Stream();
    // Both ends are included: cut 0 makes the first call empty and cut stream.size() the second,
    // and an empty chunk must still return true.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A new framer for each cut, so no buffered bytes carry over from the previous split.
        KelStunStreamFramer f;
        KelStunStreamFramerConstruct(&f, alloc.Get());
        Sink sink;
        EXPECT_TRUE(KelStreamFramerDataReceived(KelStunStreamFramerGetStreamFramer(&f), stream.data(), cut, nullptr,
                                                Sink::Deliver, &sink));
        EXPECT_TRUE(KelStreamFramerDataReceived(KelStunStreamFramerGetStreamFramer(&f), stream.data() + cut,
                                                stream.size() - cut, nullptr, Sink::Deliver, &sink));
        ASSERT_EQ(sink.messages.size(), 3u);
        EXPECT_EQ(sink.messages[0], kRfc5769Request);
        EXPECT_EQ(sink.messages[1], kRfc5769ResponseV4);
        EXPECT_EQ(sink.messages[2].size(), 20u);
        KelStunStreamFramerDestruct(&f);
    }
}

TEST_F(StunStreamFramerTest, MalformedFirstByteFails) {
    keltest::LogCapture log("error@KelStun");
    KelStunStreamFramer f;
    KelStunStreamFramerConstruct(&f, alloc.Get());
    Sink sink;
    // The top two bits of a STUN message's first byte are zero, and 0x80 sets one of them. Four
    // bytes are less than a header, so the refusal must come without waiting for the other
    // sixteen.
    Bytes bad = {0x80, 0x60, 0x00, 0x00};
    EXPECT_FALSE(KelStreamFramerDataReceived(KelStunStreamFramerGetStreamFramer(&f), bad.data(), bad.size(), nullptr,
                                             Sink::Deliver, &sink));
    EXPECT_EQ(log.Count("Malformed packet on STUN packet stream"), 1u);
    EXPECT_TRUE(sink.messages.empty());
    KelStunStreamFramerDestruct(&f);
}

TEST_F(StunStreamFramerTest, DestroyedInsideDeliveryStops) {
    Bytes stream = Stream();
    KelStunStreamFramer f;
    KelStunStreamFramerConstruct(&f, alloc.Get());
    Sink sink;
    sink.framer = &f;
    sink.destroyAt = 0;
    // The callback destructs the framer during the first of three messages. The call must still
    // return true and deliver nothing more, and the test has no destruct of its own because that
    // would be a second one.
    EXPECT_TRUE(KelStreamFramerDataReceived(KelStunStreamFramerGetStreamFramer(&f), stream.data(), stream.size(),
                                            nullptr, Sink::Deliver, &sink));
    EXPECT_EQ(sink.messages.size(), 1u);
}

TEST_F(StunStreamFramerTest, SendPassesBytesThroughAndResetForgets) {
    KelStunStreamFramer f;
    KelStunStreamFramerConstruct(&f, alloc.Get());
    std::string sent;
    auto send = [](KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count, void *user) -> KelBool {
        for (KelSizeT i = 0; i < count; ++i) {
            static_cast<std::string *>(user)->append(static_cast<const char *>(buffers[i].iov_base),
                                                     buffers[i].iov_len);
        }
        return true;
    };
    EXPECT_TRUE(KelStreamFramerSend(KelStunStreamFramerGetStreamFramer(&f), "abc", 3, false, send, &sent));
    EXPECT_EQ(sent, "abc");
    Sink sink;
    // 30 bytes are the 20-byte header and 10 bytes of body, so nothing is delivered yet. Without
    // the reset, the full request that follows would be taken as the rest of this message.
    Bytes half(kRfc5769Request.begin(), kRfc5769Request.begin() + 30);
    EXPECT_TRUE(KelStreamFramerDataReceived(KelStunStreamFramerGetStreamFramer(&f), half.data(), half.size(), nullptr,
                                            Sink::Deliver, &sink));
    KelStreamFramerReset(KelStunStreamFramerGetStreamFramer(&f));
    EXPECT_TRUE(KelStreamFramerDataReceived(KelStunStreamFramerGetStreamFramer(&f), kRfc5769Request.data(),
                                            kRfc5769Request.size(), nullptr, Sink::Deliver, &sink));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], kRfc5769Request);
    KelStunStreamFramerDestruct(&f);
}

}  // namespace
