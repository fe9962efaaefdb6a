/*
 * Runs the packet and RTP stream framers in memory, with no sockets. Byte strings built by
 * Fragment and RtpFrame go through Feed into a framer, which hands what it parses to a Sink; in
 * the other direction a Wire gathers what a framer sends, for comparison with the same builders.
 * Parameterized cases run once with complete-only delivery and once with partial delivery, and
 * several read the framer's own buffer length to see what it holds back. The framer borrows the
 * Sink only through a callback, so a Sink can even destroy the framer in the middle of a parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Transport/KelPacketStreamFramer.h"
#include "Kel/Transport/KelRtpStreamFramer.h"
#include "Kel/Transport/Tests/KelTransportTestSupport.h"

namespace {

struct Piece {
    std::string data;
    bool complete;
};

// What a framer delivered; can destroy the framer on a chosen delivery.
struct Sink {
    // One entry per callback, in order of delivery; nothing is merged here, so tests can count
    // callbacks.
    std::vector<Piece> pieces;
    // At -1 no index matches, so the framer is left alone.
    int destroyAt = -1;  // index of the delivery inside which the framer is destroyed
    std::function<void()> destroy;

    // The piece is stored before the destroy check, so the delivery that destroys the framer is
    // itself counted. The info pointer must be null because Feed passes null, and a framer has to
    // hand on what it got.
    static void Deliver(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool complete,
                        const KelTransportPacketInfo *info, void *user) {
        auto *self = static_cast<Sink *>(user);
        EXPECT_EQ(info, nullptr);
        self->pieces.push_back({std::string(reinterpret_cast<const char *>(data), length), complete});
        // The index of the piece just stored is the new size less one: destroyAt = 0 fires inside
        // the first delivery, when size is 1.
        if (static_cast<int>(self->pieces.size()) - 1 == self->destroyAt) {
            self->destroy();
        }
    }
    // Whole messages: the pieces joined up to each complete one.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        std::string current;
        for (const Piece &p : pieces) {
            current += p.data;
            if (p.complete) {
                out.push_back(current);
                current.clear();
            }
        }
        // Pieces after the last complete one are left out, so an unfinished message never shows up
        // here; tests that care look at pieces directly.
        return out;
    }
};

// What a framer sent, gathered into one string.
struct Wire {
    std::string bytes;
    size_t calls = 0;
    // Descriptors in the latest call only, which shows whether header and payload went out
    // together in one call.
    size_t lastCount = 0;
    static KelBool Send(KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count, void *user) {
        auto *self = static_cast<Wire *>(user);
        self->calls++;
        self->lastCount = count;
        for (KelSizeT i = 0; i < count; ++i) {
            self->bytes.append(static_cast<const char *>(buffers[i].iov_base), buffers[i].iov_len);
        }
        return true;
    }
};

// Builds the eight-byte header by hand, so that the framer is checked against an independent
// encoder: two letters, a zero, a flag that is 0 on the last fragment and 1 otherwise, then the
// payload length in four bytes, high byte first. "three" as a last fragment gets the length bytes
// 0, 0, 0, 5.
std::string Fragment(const std::string &payload, bool last) {
    std::string h = {'K', 'E', '\0', static_cast<char>(last ? 0 : 1)};
    KelUint32 n = static_cast<KelUint32>(payload.size());
    h += static_cast<char>(n >> 24);
    h += static_cast<char>(n >> 16);
    h += static_cast<char>(n >> 8);
    h += static_cast<char>(n);
    return h + payload;
}

// Two length bytes, high byte first, then the payload: 1,000 bytes give 0x03 0xE8. The payload
// must not exceed 65,535 bytes, since higher bits of the size would be cut off.
std::string RtpFrame(const std::string &payload) {
    std::string h = {static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF)};
    return h + payload;
}

// The result is the framer's verdict on the whole input; messages ahead of a bad header may
// already be in the sink when it is false.
KelBool Feed(KelStreamFramer *f, const std::string &bytes, Sink *sink) {
    return KelStreamFramerDataReceived(f, reinterpret_cast<const KelUint8 *>(bytes.data()), bytes.size(), nullptr,
                                       Sink::Deliver, sink);
}

// The parameter is true for complete-only delivery. Cases written with TEST_F run once, outside
// the parameterized suite, and must not call GetParam.
class KelStreamFramerTest : public KelTransportLogTest, public ::testing::WithParamInterface<bool> {};

// ---- packet framer ----

TEST_P(KelStreamFramerTest, PacketMessageSplitAtEveryByteBoundary) {
    const bool completeOnly = GetParam();
    // 20 bytes (8 of header, 12 of payload) and then 14, so the cuts run from 0 to 34 and fall
    // inside both headers and both payloads.
    const std::string stream = Fragment("<a>hello</a>", true) + Fragment("second", true);
    for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
        // Starting at cut1 makes the middle part empty on the first round, so a feed of no bytes
        // has to succeed too.
        for (size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 3) {
            KelPacketStreamFramer ps;
            ASSERT_NE(KelPacketStreamFramerConstruct(&ps, completeOnly, KelMallocAllocatorGet()), nullptr);
            Sink sink;
            KelStreamFramer *f = KelPacketStreamFramerGetStreamFramer(&ps);
            ASSERT_TRUE(Feed(f, stream.substr(0, cut1), &sink));
            ASSERT_TRUE(Feed(f, stream.substr(cut1, cut2 - cut1), &sink));
            ASSERT_TRUE(Feed(f, stream.substr(cut2), &sink));
            EXPECT_EQ(sink.Messages(), (std::vector<std::string>{"<a>hello</a>", "second"})) << cut1 << " " << cut2;
            // Partial mode may split a payload wherever a cut fell, so only complete-only mode has
            // a fixed number of deliveries.
            if (completeOnly) {
                EXPECT_EQ(sink.pieces.size(), 2u);
            }
            EXPECT_EQ(ps.buffer.length, 0u);
            KelPacketStreamFramerDestruct(&ps);
        }
    }
}

TEST_P(KelStreamFramerTest, PacketFragmentsTwoMessagesAndARest) {
    const bool completeOnly = GetParam();
    KelPacketStreamFramer ps;
    ASSERT_NE(KelPacketStreamFramerConstruct(&ps, completeOnly, KelMallocAllocatorGet()), nullptr);
    KelStreamFramer *f = KelPacketStreamFramerGetStreamFramer(&ps);
    Sink sink;
    // The first 12 bytes of this are the 8 of the header and "inco".
    const std::string third = Fragment("incomplete third", true);
    ASSERT_TRUE(Feed(f,
                     Fragment("one ", false) + Fragment("two ", false) + Fragment("three", true) +
                         Fragment("next", true) + third.substr(0, 12),
                     &sink));
    EXPECT_EQ(sink.Messages(), (std::vector<std::string>{"one two three", "next"}));
    if (completeOnly) {
        ASSERT_EQ(sink.pieces.size(), 2u);
        EXPECT_EQ(ps.buffer.length, 12u);  // the incomplete message stays
    } else {
        // "one ", "two ", "three", "next" and "inco": one piece for each fragment, with the last
        // cut short by the input.
        ASSERT_EQ(sink.pieces.size(), 5u);
        EXPECT_FALSE(sink.pieces[0].complete);
        EXPECT_FALSE(sink.pieces[1].complete);
        EXPECT_TRUE(sink.pieces[2].complete);
        EXPECT_EQ(sink.pieces[4].data, "inco");  // partial mode passes bytes on as they come
        EXPECT_EQ(ps.buffer.length, 0u);
    }
    // In partial mode 12 of the 16 announced payload bytes are still due here. Without the reset,
    // the next header would be taken for payload.
    KelStreamFramerReset(f);
    EXPECT_EQ(ps.buffer.length, 0u);
    sink.pieces.clear();
    ASSERT_TRUE(Feed(f, Fragment("after reset", true), &sink));
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{"after reset"});
    KelPacketStreamFramerDestruct(&ps);
}

TEST_P(KelStreamFramerTest, PacketEmptyFragments) {
    KelPacketStreamFramer ps;
    ASSERT_NE(KelPacketStreamFramerConstruct(&ps, GetParam(), KelMallocAllocatorGet()), nullptr);
    KelStreamFramer *f = KelPacketStreamFramerGetStreamFramer(&ps);
    Sink sink;
    ASSERT_TRUE(Feed(f, Fragment("", true) + Fragment("data", false) + Fragment("", true), &sink));
    if (GetParam()) {
        // Whole messages: an empty one and one whose last fragment is empty.
        EXPECT_EQ(sink.Messages(), (std::vector<std::string>{"", "data"}));
    } else {
        // Pieces: empty fragments give no callback, so no piece is complete.
        ASSERT_EQ(sink.pieces.size(), 1u);
        EXPECT_EQ(sink.pieces[0].data, "data");
        EXPECT_FALSE(sink.pieces[0].complete);
    }
    KelPacketStreamFramerDestruct(&ps);
}

TEST_P(KelStreamFramerTest, PacketMalformedHeadersFail) {
    // The explicit length of 9 keeps the embedded zero bytes. Each string announces one byte and
    // carries it, so only the first letter, the third byte or the flag can be the cause of the
    // failure.
    for (std::string bad : {std::string("XE\0\0\0\0\0\1x", 9), std::string("KE\1\0\0\0\0\1x", 9),
                            std::string("KE\0\2\0\0\0\1x", 9)}) {
        KelPacketStreamFramer ps;
        ASSERT_NE(KelPacketStreamFramerConstruct(&ps, GetParam(), KelMallocAllocatorGet()), nullptr);
        Sink sink;
        // The log gathers across rounds; without this the second round would find two error lines
        // instead of one.
        lines.clear();
        EXPECT_FALSE(Feed(KelPacketStreamFramerGetStreamFramer(&ps), Fragment("good", true) + bad, &sink));
        EXPECT_EQ(sink.Messages(), std::vector<std::string>{"good"});
        EXPECT_EQ(Lines(KEL_LOG_LEVEL_ERROR), std::vector<std::string>{"Malformed header on packet stream"});
        KelPacketStreamFramerDestruct(&ps);
    }
}

TEST_P(KelStreamFramerTest, PacketMessageAboveTheMaximumFailsWithoutBuffering) {
    KelPacketStreamFramer ps;
    ASSERT_NE(KelPacketStreamFramerConstructEx(&ps, GetParam(), 100, KelMallocAllocatorGet()), nullptr);
    KelStreamFramer *f = KelPacketStreamFramerGetStreamFramer(&ps);
    Sink sink;
    // The limit counts payload: this fragment takes 108 bytes with its header and still passes.
    ASSERT_TRUE(Feed(f, Fragment(std::string(100, 'm'), true), &sink));  // exactly the maximum
    EXPECT_EQ(sink.Messages().size(), 1u);
    // A header that announces 4 GiB is refused before anything is kept for it.
    EXPECT_FALSE(Feed(f, std::string("KE\0\0\xFF\xFF\xFF\xFF", 8) + "abc", &sink));
    EXPECT_EQ(Lines(KEL_LOG_LEVEL_ERROR, "Message of at least ").size(), 1u);
    // 8 header bytes plus "abc" are the most that could have been kept.
    EXPECT_LE(ps.buffer.length, 11u);
    // Fragments that together pass the maximum fail too.
    KelStreamFramerReset(f);
    // Each fragment is below 100 on its own; the sum of 120 is what must be refused.
    EXPECT_FALSE(Feed(f, Fragment(std::string(60, 'a'), false) + Fragment(std::string(60, 'b'), true), &sink));
    // So do endless empty fragments of one message in complete-only mode.
    if (GetParam()) {
        KelStreamFramerReset(f);
        std::string empties;
        // 20 headers make 160 bytes without any payload, so a limit on payload alone would never
        // stop them.
        for (int i = 0; i < 20; ++i) {
            empties += Fragment("", false);
        }
        EXPECT_FALSE(Feed(f, empties, &sink));
    }
    KelPacketStreamFramerDestruct(&ps);
}

TEST_P(KelStreamFramerTest, DestroyInsideDeliveryStopsTheParse) {
    KelPacketStreamFramer ps;
    ASSERT_NE(KelPacketStreamFramerConstruct(&ps, GetParam(), KelMallocAllocatorGet()), nullptr);
    Sink sink;
    sink.destroyAt = 0;
    // The callback does the only destruct, which is why no other follows at the end of this test.
    // The parse must return true without touching the framer again, and "b" must not be delivered.
    sink.destroy = [&] { KelPacketStreamFramerDestruct(&ps); };
    EXPECT_TRUE(Feed(KelPacketStreamFramerGetStreamFramer(&ps), Fragment("a", true) + Fragment("b", true), &sink));
    EXPECT_EQ(sink.pieces.size(), 1u);

    KelRtpStreamFramer rs;
    ASSERT_NE(KelRtpStreamFramerConstruct(&rs, GetParam(), KelMallocAllocatorGet()), nullptr);
    Sink rtpSink;
    rtpSink.destroyAt = 0;
    rtpSink.destroy = [&] { KelRtpStreamFramerDestruct(&rs); };
    EXPECT_TRUE(Feed(KelRtpStreamFramerGetStreamFramer(&rs), RtpFrame("x") + RtpFrame("y"), &rtpSink));
    EXPECT_EQ(rtpSink.pieces.size(), 1u);
}

TEST_F(KelStreamFramerTest, PacketSendPutsOneHeaderInFront) {
    KelTestAllocator alloc;
    KelPacketStreamFramer ps;
    ASSERT_NE(KelPacketStreamFramerConstruct(&ps, true, alloc.Get()), nullptr);
    KelStreamFramer *f = KelPacketStreamFramerGetStreamFramer(&ps);
    Wire wire;
    ASSERT_TRUE(KelStreamFramerSend(f, "<p/>", 4, true, Wire::Send, &wire));
    EXPECT_EQ(wire.bytes, Fragment("<p/>", true));
    // One descriptor for the header and one for the payload.
    EXPECT_EQ(wire.lastCount, 2u);
    wire.bytes.clear();
    ASSERT_TRUE(KelStreamFramerSend(f, "part", 4, false, Wire::Send, &wire));
    EXPECT_EQ(wire.bytes, Fragment("part", false));

    // Many descriptors: the array comes from the allocator.
    std::vector<std::string> parts(40, "ab");
    std::vector<KelBufferDescriptor> d;
    for (auto &p : parts) {
        d.push_back({p.data(), p.size()});
    }
    wire.bytes.clear();
    ASSERT_TRUE(KelStreamFramerSendMsg(f, d.data(), d.size(), true, Wire::Send, &wire));
    std::string joined;
    for (auto &p : parts) {
        joined += p;
    }
    EXPECT_EQ(wire.bytes, Fragment(joined, true));
    // The header plus the 40 parts.
    EXPECT_EQ(wire.lastCount, 41u);
    // With the next allocation failing, the send must return false before it calls Wire::Send; a
    // partly sent message would put the stream out of step.
    alloc.FailNth(1);
    size_t calls = wire.calls;
    EXPECT_FALSE(KelStreamFramerSendMsg(f, d.data(), d.size(), true, Wire::Send, &wire));
    EXPECT_EQ(wire.calls, calls);
    alloc.FailNone();

    // What the framer sends, it reads back.
    Sink sink;
    KelPacketStreamFramer reader;
    ASSERT_NE(KelPacketStreamFramerConstruct(&reader, true, alloc.Get()), nullptr);
    wire.bytes.clear();
    KelStreamFramerSend(f, "round trip", 10, true, Wire::Send, &wire);
    ASSERT_TRUE(Feed(KelPacketStreamFramerGetStreamFramer(&reader), wire.bytes, &sink));
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{"round trip"});
    KelPacketStreamFramerDestruct(&reader);
    KelPacketStreamFramerDestruct(&ps);
}

// ---- RTP framer ----

TEST_P(KelStreamFramerTest, RtpSplitAtEveryBoundaryAndZeroLengths) {
    const bool completeOnly = GetParam();
    // 16, 2 and 5 bytes, so cut runs from 0 to 23 and also splits the two-byte lengths.
    const std::string stream = RtpFrame("rtp packet one") + RtpFrame("") + RtpFrame("two");
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        KelRtpStreamFramer rs;
        ASSERT_NE(KelRtpStreamFramerConstruct(&rs, completeOnly, KelMallocAllocatorGet()), nullptr);
        KelStreamFramer *f = KelRtpStreamFramerGetStreamFramer(&rs);
        Sink sink;
        ASSERT_TRUE(Feed(f, stream.substr(0, cut), &sink));
        ASSERT_TRUE(Feed(f, stream.substr(cut), &sink));
        // The zero length yields no packet; its successor's length is read next.
        EXPECT_EQ(sink.Messages(), (std::vector<std::string>{"rtp packet one", "two"})) << cut;
        if (completeOnly) {
            EXPECT_EQ(sink.pieces.size(), 2u);
        }
        KelRtpStreamFramerDestruct(&rs);
    }
}

TEST_F(KelStreamFramerTest, RtpSendLimitIncludesPendingBytes) {
    KelRtpStreamFramer rs;
    ASSERT_NE(KelRtpStreamFramerConstruct(&rs, true, KelMallocAllocatorGet()), nullptr);
    KelStreamFramer *f = KelRtpStreamFramerGetStreamFramer(&rs);
    Wire wire;
    // Together 65,535 bytes, the largest value that the two length bytes can hold.
    std::string head(1000, 'h'), body(65535 - 1000, 'b');
    ASSERT_TRUE(KelStreamFramerSend(f, head.data(), head.size(), false, Wire::Send, &wire));
    // The length goes in front and covers the whole packet, so nothing can be sent until the last
    // part is known.
    EXPECT_EQ(wire.calls, 0u);
    ASSERT_TRUE(KelStreamFramerSend(f, body.data(), body.size(), true, Wire::Send, &wire));
    EXPECT_EQ(wire.bytes, RtpFrame(head + body));
    // The length, the pending bytes and the new body, in one call.
    EXPECT_EQ(wire.lastCount, 3u);

    // One byte more fails without sending, and the pending bytes are gone.
    wire = Wire{};
    ASSERT_TRUE(KelStreamFramerSend(f, head.data(), head.size(), false, Wire::Send, &wire));
    std::string tooMuch(65535 - 1000 + 1, 'b');
    EXPECT_FALSE(KelStreamFramerSend(f, tooMuch.data(), tooMuch.size(), true, Wire::Send, &wire));
    EXPECT_EQ(wire.calls, 0u);
    EXPECT_EQ(rs.pending.length, 0u);
    // If the 1,000 pending bytes had survived the failure, they would come out in front of "z".
    ASSERT_TRUE(KelStreamFramerSend(f, "z", 1, true, Wire::Send, &wire));
    EXPECT_EQ(wire.bytes, RtpFrame("z"));

    // A 65,535-byte packet comes back whole.
    KelRtpStreamFramer reader;
    ASSERT_NE(KelRtpStreamFramerConstruct(&reader, true, KelMallocAllocatorGet()), nullptr);
    Sink sink;
    std::string big(65535, 'q');
    ASSERT_TRUE(Feed(KelRtpStreamFramerGetStreamFramer(&reader), RtpFrame(big), &sink));
    EXPECT_EQ(sink.Messages(), std::vector<std::string>{big});
    KelRtpStreamFramerDestruct(&reader);
    KelRtpStreamFramerDestruct(&rs);
}

INSTANTIATE_TEST_SUITE_P(Modes, KelStreamFramerTest, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "CompleteOnly" : "Partial"; });

}  // namespace
