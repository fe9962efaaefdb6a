// The proxy server's messages: each builder against the bytes the protocol
// defines, the readers' refusals, and the framing the transports rely on.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxy.h"
#include "Kel/ConferenceServer/TalvoProxy/KelCsTalvoProxyMessages.h"
#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Testing/KelTestBytes.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Transport/KelPacketStreamFramer.h"

namespace {

using keltest::Bytes;
using keltest::BufferBytes;
using keltest::Hex;

class TalvoProxyMessagesTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(KelCsTalvoProxyInitialize()); }
    void TearDown() override { KelCsTalvoProxyUninitialize(); }
};

struct Text {
    explicit Text(const char *s) { KelStringConstructCStr(&value, s, KelMallocAllocatorGet()); }
    Text(const char *s, KelSizeT n) { KelStringConstructCStrLen(&value, s, n, KelMallocAllocatorGet()); }
    ~Text() { KelStringDestruct(&value); }
    const KelString *operator&() const { return &value; }
    KelString value;
};

// The header as hex: type, parameter, eight reserved zero bytes.
std::string Header(KelUint32 type, KelUint32 parameter) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x0000000000000000", type, parameter);
    return text;
}

std::string HexText(const std::string &s) { return Hex(Bytes(s.begin(), s.end())); }

// Runs a builder; the message's hex, or "null".
std::string Built(const std::function<KelDataBuffer *(KelDataBuffer *)> &build) {
    KelDataBuffer b;
    if (build(&b) == nullptr) {
        return "null";
    }
    EXPECT_EQ(KelDataBufferGetCapacity(&b), KelDataBufferGetLength(&b)) << "one allocation of exactly its size";
    std::string hex = Hex(BufferBytes(b));
    KelDataBufferDestruct(&b);
    return hex;
}

Bytes Message(KelUint32 type, KelUint32 parameter, const std::string &body) {
    Bytes m(16, 0);
    for (int i = 0; i < 4; ++i) {
        m[i] = static_cast<KelUint8>(type >> (24 - 8 * i));
        m[4 + i] = static_cast<KelUint8>(parameter >> (24 - 8 * i));
    }
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

TEST_F(TalvoProxyMessagesTest, BuildersWriteTheDefinedBytes) {
    const char datagram[] = "\x01\x02\x03";
    KelBufferDescriptor parts[] = {{const_cast<char *>("ab"), 2}, {nullptr, 5}, {const_cast<char *>("x"), 0},
                                   {const_cast<char *>("cd"), 2}};
    struct Case {
        const char *name;
        std::function<KelDataBuffer *(KelDataBuffer *)> build;
        std::string hex;
    } cases[] = {
        {"OpenTcp", [](KelDataBuffer *b) { return KelCsTalvoProxyOpenTcpConstruct(b, &Text("mgr.example:4443")); },
         Header(2001, 0) + HexText("mgr.example:4443")},
        {"TcpOpenResult ok", [](KelDataBuffer *b) { return KelCsTalvoProxyTcpOpenResultConstruct(b, true); },
         Header(20010, 0) + HexText("0.0.0.0:0")},
        {"TcpOpenResult failed", [](KelDataBuffer *b) { return KelCsTalvoProxyTcpOpenResultConstruct(b, false); },
         Header(20011, 0)},
        {"TcpClosed", [](KelDataBuffer *b) { return KelCsTalvoProxyTcpClosedConstruct(b); }, Header(20032, 0)},
        {"TcpData client", [&](KelDataBuffer *b) { return KelCsTalvoProxyTcpDataConstruct(b, datagram, 3, true); },
         Header(2002, 0) + "010203"},
        {"TcpData server", [&](KelDataBuffer *b) { return KelCsTalvoProxyTcpDataConstruct(b, datagram, 3, false); },
         Header(20020, 0) + "010203"},
        {"CreateUdp 0 is one digit", [](KelDataBuffer *b) { return KelCsTalvoProxyCreateUdpConstruct(b, 0); },
         Header(2004, 0) + HexText("0")},
        {"CreateUdp 65535", [](KelDataBuffer *b) { return KelCsTalvoProxyCreateUdpConstruct(b, 65535); },
         Header(2004, 0) + HexText("65535")},
        {"UdpCreateResult ok",
         [](KelDataBuffer *b) { return KelCsTalvoProxyUdpCreateResultConstruct(b, &Text("192.0.2.7"), 40000); },
         Header(20040, 0) + HexText("192.0.2.7:40000")},
        {"UdpCreateResult failed",
         [](KelDataBuffer *b) { return KelCsTalvoProxyUdpCreateResultConstruct(b, nullptr, 40000); },
         Header(20041, 0) + HexText("40000")},
        {"StartUdp", [](KelDataBuffer *b) { return KelCsTalvoProxyStartUdpConstruct(b); }, Header(2005, 0)},
        {"UdpStartResult ok", [](KelDataBuffer *b) { return KelCsTalvoProxyUdpStartResultConstruct(b, true); },
         Header(20050, 0)},
        {"UdpStartResult failed", [](KelDataBuffer *b) { return KelCsTalvoProxyUdpStartResultConstruct(b, false); },
         Header(20051, 0)},
        {"ReplaceUdp", [](KelDataBuffer *b) { return KelCsTalvoProxyReplaceUdpConstruct(b, 40001); },
         Header(20042, 40001)},
        {"ReplaceUdp port 0 builds nothing", [](KelDataBuffer *b) { return KelCsTalvoProxyReplaceUdpConstruct(b, 0); },
         "null"},
        {"UdpReplaceUdpResult ok",
         [](KelDataBuffer *b) { return KelCsTalvoProxyUdpReplaceUdpResultConstruct(b, 65535, true); },
         Header(20043, 65535)},
        {"UdpReplaceUdpResult failed",
         [](KelDataBuffer *b) { return KelCsTalvoProxyUdpReplaceUdpResultConstruct(b, 7, false); },
         Header(20044, 7)},
        {"UdpData",
         [&](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstruct(b, datagram, 3, &Text("10.0.0.1:5004")); },
         Header(2007, 13) + HexText("10.0.0.1:5004") + "010203"},
        {"UdpData from buffers, empty entries add nothing",
         [&](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstructFromBufs(b, parts, 4, &Text("h:1")); },
         Header(2007, 3) + HexText("h:1") + HexText("abcd")},
        {"UdpDataFailed", [](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataFailedConstruct(b); },
         Header(20100, 0)},
        {"Ping request", [](KelDataBuffer *b) { return KelCsTalvoProxyPingConstruct(b, 0xDEADBEEF, true); },
         Header(20091, 0xDEADBEEF)},
        {"Ping response", [](KelDataBuffer *b) { return KelCsTalvoProxyPingResponseConstruct(b, 7); },
         Header(20092, 7)},
        {"Ping not a request", [](KelDataBuffer *b) { return KelCsTalvoProxyPingConstruct(b, 5, false); },
         Header(20097, 5)},
        {"ResolveDns", [](KelDataBuffer *b) { return KelCsTalvoProxyResolveDnsConstruct(b, &Text("a.example")); },
         Header(20093, 0) + HexText("a.example")},
        {"ResolveDnsResult ok",
         [](KelDataBuffer *b) { return KelCsTalvoProxyResolveDnsResultConstruct(b, &Text("192.0.2.1")); },
         Header(20094, 0) + HexText("192.0.2.1")},
        {"ResolveDnsResult empty text",
         [](KelDataBuffer *b) { return KelCsTalvoProxyResolveDnsResultConstruct(b, &Text("")); }, Header(20094, 0)},
        {"ResolveDnsResult failed",
         [](KelDataBuffer *b) { return KelCsTalvoProxyResolveDnsResultConstruct(b, nullptr); }, Header(20095, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Built(c.build), c.hex);
    }
}

TEST_F(TalvoProxyMessagesTest, BuildersRefuseMissingArguments) {
    KelBufferDescriptor empty[] = {{nullptr, 4}, {const_cast<char *>("x"), 0}};
    KelBufferDescriptor one[] = {{const_cast<char *>("x"), 1}};
    struct Case {
        const char *name;
        std::function<KelDataBuffer *(KelDataBuffer *)> build;
    } cases[] = {
        {"OpenTcp without destination", [](KelDataBuffer *b) { return KelCsTalvoProxyOpenTcpConstruct(b, nullptr); }},
        {"OpenTcp empty destination", [](KelDataBuffer *b) { return KelCsTalvoProxyOpenTcpConstruct(b, &Text("")); }},
        {"TcpData without bytes", [](KelDataBuffer *b) { return KelCsTalvoProxyTcpDataConstruct(b, nullptr, 3, true); }},
        {"TcpData of zero bytes", [](KelDataBuffer *b) { return KelCsTalvoProxyTcpDataConstruct(b, "x", 0, true); }},
        {"UdpData without address", [](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstruct(b, "x", 1, nullptr); }},
        {"UdpData empty address", [](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstruct(b, "x", 1, &Text("")); }},
        {"UdpData of zero bytes", [](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstruct(b, "x", 0, &Text("a")); }},
        {"UdpData from no list",
         [](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstructFromBufs(b, nullptr, 1, &Text("a")); }},
        {"UdpData from zero entries",
         [&](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstructFromBufs(b, one, 0, &Text("a")); }},
        {"UdpData from empty entries",
         [&](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstructFromBufs(b, empty, 2, &Text("a")); }},
        {"UdpData from entries without address",
         [&](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstructFromBufs(b, one, 1, &Text("")); }},
        {"ResolveDns empty name", [](KelDataBuffer *b) { return KelCsTalvoProxyResolveDnsConstruct(b, &Text("")); }},
        {"no buffer", [](KelDataBuffer *) { return KelCsTalvoProxyStartUdpConstruct(nullptr); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Built(c.build), "null");
    }
}

TEST_F(TalvoProxyMessagesTest, ReadersTakeWhatTheirTypeCarries) {
    EXPECT_EQ(KelCsTalvoProxyGetMessageType(Message(20020, 0, "").data(), 15), 0u) << "15 bytes have no type";
    EXPECT_EQ(KelCsTalvoProxyGetMessageType(nullptr, 40), 0u);
    EXPECT_EQ(KelCsTalvoProxyGetMessageType(Message(20020, 0, "").data(), 16), 20020u);

    KelSizeT n = 0;
    Bytes tcp = Message(20020, 0, "");
    EXPECT_EQ(KelCsTalvoProxyGetTcpData(tcp.data(), tcp.size(), &n), nullptr) << "TcpData of exactly 16 bytes";
    tcp = Message(20020, 0, "xyz");
    ASSERT_EQ(KelCsTalvoProxyGetTcpData(tcp.data(), tcp.size(), &n), tcp.data() + 16) << "in place";
    EXPECT_EQ(n, 3u);

    Bytes ping = Message(20092, 0x01020304, "");
    KelUint sequence = 0;
    ASSERT_TRUE(KelCsTalvoProxyGetPing(ping.data(), ping.size(), &sequence));
    EXPECT_EQ(sequence, 0x01020304u);
    EXPECT_FALSE(KelCsTalvoProxyGetPing(ping.data(), 15, &sequence));

    Bytes replace = Message(20042, 0xABCD9C41, "");
    KelUint16 port = 0;
    ASSERT_TRUE(KelCsTalvoProxyGetReplaceUdp(replace.data(), replace.size(), &port));
    EXPECT_EQ(port, 0x9C41) << "the low half of the parameter";

    struct TextCase {
        const char *name;
        KelBool (*read)(const KelUint8 *, KelSizeT, KelString *);
    } texts[] = {{"OpenTcp", KelCsTalvoProxyGetOpenTcp},
                 {"UdpCreateSuccess", KelCsTalvoProxyGetUdpCreateSuccess},
                 {"ResolveDns", KelCsTalvoProxyGetResolveDns},
                 {"DnsResult", KelCsTalvoProxyGetDnsResult}};
    for (const TextCase &c : texts) {
        SCOPED_TRACE(c.name);
        KelString text;
        Bytes none = Message(1, 0, "");
        EXPECT_FALSE(c.read(none.data(), none.size(), &text));
        Bytes some = Message(1, 0, std::string("a\0b:1", 5));
        ASSERT_TRUE(c.read(some.data(), some.size(), &text));
        EXPECT_EQ(std::string(KelStringGetCStr(&text), text.length), std::string("a\0b:1", 5));
        KelStringDestruct(&text);
    }
}

TEST_F(TalvoProxyMessagesTest, CreateUdpPortIsTheDecimalBodyKeptToSixteenBits) {
    struct Case {
        std::string body;
        KelUint16 port;
    } cases[] = {
        {"40000", 40000}, {"70000", 4464},   {"0", 0},        {" \t 12ab", 12},
        {"x12", 0},       {"65536", 0},      {"-5", 0},       {"99999999999999999999", 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        Bytes m = Message(2004, 0, c.body);
        KelUint16 port = 1;
        ASSERT_TRUE(KelCsTalvoProxyGetCreateUdp(m.data(), m.size(), &port));
        EXPECT_EQ(port, c.port);
    }
    Bytes none = Message(2004, 0, "");
    KelUint16 port = 0;
    EXPECT_FALSE(KelCsTalvoProxyGetCreateUdp(none.data(), none.size(), &port));
}

TEST_F(TalvoProxyMessagesTest, UdpDataNeedsOneDatagramByteAfterItsAddress) {
    struct Case {
        const char *name;
        KelUint32 parameter;
        std::string body;
        bool ok;
        std::string address, datagram;
    } cases[] = {
        {"address and datagram", 13, "10.0.0.1:5004\x01\x02", true, "10.0.0.1:5004", "\x01\x02"},
        {"address cut at its first blank", 19, "10.0.0.1:5004 relayD", true, "10.0.0.1:5004", "D"},
        {"address only", 13, "10.0.0.1:5004", false, "", ""},
        {"parameter 0: empty address, whole body", 0, "abc", true, "", "abc"},
        {"parameter beyond the body", 50, "abc", false, "", ""},
        {"parameter near 2^32", 0xFFFFFFF5u, "abc", false, "", ""},
        {"no body", 0, "", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes m = Message(2007, c.parameter, c.body);
        KelSizeT n = 0;
        KelString address;
        const KelUint8 *datagram = KelCsTalvoProxyGetUdpData(m.data(), m.size(), &n, &address);
        ASSERT_EQ(datagram != nullptr, c.ok);
        if (datagram == nullptr) {
            continue;
        }
        EXPECT_EQ(std::string(KelStringGetCStr(&address), address.length), c.address);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(datagram), n), c.datagram);
        EXPECT_GE(datagram, m.data() + 16) << "in place";
        KelStringDestruct(&address);
    }
}

TEST_F(TalvoProxyMessagesTest, BuiltMessagesReadBack) {
    uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round) {
        Bytes payload(1 + random() % 1500);
        for (KelUint8 &byte : payload) {
            byte = static_cast<KelUint8>(random());
        }
        std::string address = "192.0.2." + std::to_string(random() % 256) + ":" + std::to_string(random() % 65536);
        KelDataBuffer b;
        ASSERT_NE(KelCsTalvoProxyUdpDataConstruct(&b, payload.data(), payload.size(), &Text(address.c_str())), nullptr);
        KelSizeT n = 0;
        KelString read;
        const KelUint8 *datagram = KelCsTalvoProxyGetUdpData(KelDataBufferGetData(&b), KelDataBufferGetLength(&b), &n,
                                                             &read);
        ASSERT_NE(datagram, nullptr);
        EXPECT_EQ(Bytes(datagram, datagram + n), payload);
        EXPECT_STREQ(KelStringGetCStr(&read), address.c_str());
        KelStringDestruct(&read);
        KelDataBufferDestruct(&b);
    }
}

// Collects the framer's whole messages.
void Collect(KelStreamFramer *, const KelUint8 *data, KelSizeT length, KelBool complete, const KelTransportPacketInfo *,
             void *user) {
    EXPECT_TRUE(complete);
    static_cast<std::vector<Bytes> *>(user)->emplace_back(data, data + length);
}

TEST_F(TalvoProxyMessagesTest, AMessageSplitIntoTwoFramerPiecesIsHandledOnceAfterTheSecond) {
    Bytes message = Message(20092, 9, "");
    auto piece = [](KelUint8 more, const Bytes &body) {
        Bytes p = {'K', 'E', 0, more, 0, 0, 0, static_cast<KelUint8>(body.size())};
        p.insert(p.end(), body.begin(), body.end());
        return p;
    };
    Bytes first = piece(1, Bytes(message.begin(), message.begin() + 5));
    Bytes second = piece(0, Bytes(message.begin() + 5, message.end()));
    KelPacketStreamFramer framer;
    ASSERT_NE(KelPacketStreamFramerConstruct(&framer, true, KelMallocAllocatorGet()), nullptr);
    std::vector<Bytes> got;
    KelStreamFramer *f = KelPacketStreamFramerGetStreamFramer(&framer);
    ASSERT_TRUE(KelStreamFramerDataReceived(f, first.data(), first.size(), nullptr, Collect, &got));
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(KelStreamFramerDataReceived(f, second.data(), second.size(), nullptr, Collect, &got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], message);
    KelUint sequence = 0;
    EXPECT_EQ(KelCsTalvoProxyGetMessageType(got[0].data(), got[0].size()), 20092u);
    EXPECT_TRUE(KelCsTalvoProxyGetPing(got[0].data(), got[0].size(), &sequence));
    EXPECT_EQ(sequence, 9u);
    KelPacketStreamFramerDestruct(&framer);
}

}  // namespace

namespace {

KelBool Collect(KelStreamFramer *, const KelBufferDescriptor *buffers, KelSizeT count, void *user) {
    auto *out = static_cast<std::string *>(user);
    for (KelSizeT i = 0; i < count; ++i) {
        out->append(static_cast<const char *>(buffers[i].iov_base), buffers[i].iov_len);
    }
    return true;
}

// Our builders and framer against an independent python codec, both ways.
TEST_F(TalvoProxyMessagesTest, AnIndependentCodecReadsAndWritesTheSameFrames) {
    std::string python = keltest::FindPython3With("struct");
    if (python.empty()) {
        GTEST_SKIP() << "python3 is missing";
    }
    keltest::Peer codec;
    ASSERT_TRUE(codec.Start(python, {"talvoproxy_codec.py"}, keltest::PeerOptions::Piped()));
    auto ask = [&](const std::string &line) {
        std::string reply;
        EXPECT_EQ(write(codec.stdinFd, (line + "\n").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1));
        EXPECT_TRUE(codec.ReadLine(&reply));
        return reply;
    };
    KelPacketStreamFramer framer;
    ASSERT_NE(KelPacketStreamFramerConstruct(&framer, true, KelMallocAllocatorGet()), nullptr);
    struct Case {
        std::function<KelDataBuffer *(KelDataBuffer *)> build;
        std::string expected;  // "TYPE PARAM BODYHEX" as python reads it
    } cases[] = {
        {[](KelDataBuffer *b) { return KelCsTalvoProxyOpenTcpConstruct(b, &Text("10.1.2.3:443")); },
         "2001 0 " + HexText("10.1.2.3:443")},
        {[](KelDataBuffer *b) { return KelCsTalvoProxyUdpDataConstruct(b, "\xff\x00", 2, &Text("h:9")); },
         "2007 3 " + HexText("h:9") + "ff00"},
        {[](KelDataBuffer *b) { return KelCsTalvoProxyReplaceUdpConstruct(b, 65535); }, "20042 65535 "},
        {[](KelDataBuffer *b) { return KelCsTalvoProxyPingConstruct(b, 4294967295u, true); }, "20091 4294967295 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        KelDataBuffer b;
        ASSERT_NE(c.build(&b), nullptr);
        std::string wire;
        ASSERT_TRUE(KelStreamFramerSend(KelPacketStreamFramerGetStreamFramer(&framer), KelDataBufferGetData(&b),
                                        KelDataBufferGetLength(&b), true, Collect, &wire));
        std::string parsed = ask("parse " + Hex(Bytes(wire.begin(), wire.end())));
        EXPECT_EQ(parsed, c.expected);
        // And back: python frames the same message; our reader takes it.
        std::string body = c.expected.substr(c.expected.rfind(' ') + 1);
        std::string head = c.expected.substr(0, c.expected.rfind(' '));
        std::string framed = ask("frame " + head + " " + body);
        EXPECT_EQ(framed, Hex(Bytes(wire.begin(), wire.end())));
        KelDataBufferDestruct(&b);
    }
    EXPECT_EQ(ask("parse 4b450001000000030000004b45000000000000100000"), "error") << "a piece cut short";
    codec.CloseStdin();
    KelPacketStreamFramerDestruct(&framer);
}

}  // namespace
