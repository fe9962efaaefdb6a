// RTP over TCP with RFC 4571 framing against GStreamer's rtpstreampay and
// rtpstreamdepay in a gst-launch-1.0 process of its own: the peer connects to
// our sessions' listening RTP sockets; what we send comes back unframed over
// UDP byte for byte, and what it frames reaches our receive callback intact.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Kel/Os/KelMallocAllocator.h"
#include "Kel/Os/KelThread.h"
#include "Kel/Rtp/KelRtpSession.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Transport/KelSocketTimerLoop.h"
#include "Kel/Transport/KelTcpTransport.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpFactory.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/SrtpPlugIn.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestRig.h"
#include "Samples/CryptoPluginSamples/SrtpPlugin/Tests/SrtpTestSupport.h"

namespace {

using Packet = std::vector<KelUint8>;

// Runs two independent streams through one external process and compares each at its far end. The
// sender session's framed TCP output is unframed by the peer and collected from a UDP socket;
// plain RTP given to the peer over UDP is framed there and reaches the receiver session, whose
// callback stores it in a map shared under a mutex. Packets are matched by sequence number, so
// those lost while the peer starts up do not matter. The sessions must be listening, and the UDP
// sockets bound, before the peer starts, because its command line carries their ports.
struct Udp {
    int fd = -1;
    KelUint16 port = 0;
    Udp() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at 0, so the system assigns a free one; getsockname then reads it back
        // in network byte order.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Udp() { close(fd); }
    // Not copyable, since two owners would close the same descriptor twice.
    Udp(const Udp &) = delete;
    Udp &operator=(const Udp &) = delete;
    void SendTo(KelUint16 to, const Packet &p) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // Waits at most ms milliseconds for one datagram. A timeout, an error and an empty datagram
    // all return false.
    bool Receive(Packet *p, int ms) const {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0) {
            return false;
        }
        p->resize(65536);
        const ssize_t n = recv(fd, p->data(), p->size(), 0);
        // A failed recv returns -1, which has to become 0 before the cast; as a size_t it would
        // ask for an enormous buffer.
        p->resize(n > 0 ? static_cast<size_t>(n) : 0);
        return n > 0;
    }
};

// A UDP port that was free a moment ago, for the peer's udpsrc.
KelUint16 FreeUdpPort() {
    // The number is copied into the return value before the destructor closes the socket, which
    // leaves the port for the peer to bind.
    Udp probe;
    return probe.port;
}

std::mutex receivedMutex;
// Global because the sessions here are given no user data. A repeated number overwrites its entry,
// so the size counts distinct packets.
std::map<KelUint16, Packet> received;  // by sequence number

void OnRtp(KelRtpSession *, KelRtpHeader *h, KelDataBuffer *payload, KelBool, const KelTransportPacketInfo *) {
    Packet whole = SrtpTestWholePacket(h, KelDataBufferGetData(payload), KelDataBufferGetLength(payload));
    std::lock_guard<std::mutex> lock(receivedMutex);
    received[h->sequenceNumber] = whole;
}

size_t ReceivedCount() {
    std::lock_guard<std::mutex> lock(receivedMutex);
    return received.size();
}


TEST(RtpStreamGStreamerPeerTest, FramedRtpBothWays) {
    const std::string gst = KelTestFindProgram("gst-launch-1.0");
    if (gst.empty()) {
        GTEST_SKIP() << "gst-launch-1.0 not found (apt-get install gstreamer1.0-tools gstreamer1.0-plugins-good)";
    }
    SrtpTestRig rig("RTP stream peer test", KEL_PROFILE_AVP);  // its timers never run: no RTCP in this test
    ASSERT_TRUE(rig.ok);
    KelAllocator *a = rig.a;

    KelVector_KelTransportAddress local;
    // Port 0 gives each session its own listening port although both use this list.
    rig.Addresses(true, "127.0.0.1:0", &local);
    // sender: the peer's rtpstreamdepay reads from it; receiver: its rtpstreampay writes to it.
    KelRtpSession sender, receiver;
    ASSERT_NE(nullptr, KelRtpSessionConstructFull(&sender, KEL_RTCP_SESSION_AVP, 1, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, &rig.timers, 5000000000LL, 90000, &rig.factory.base, 64000,
                                                  &local, &local, nullptr, &rig.connection, nullptr, nullptr, a));
    ASSERT_NE(nullptr, KelRtpSessionConstructFull(&receiver, KEL_RTCP_SESSION_AVP, 1, OnRtp, nullptr, nullptr, nullptr,
                                                  nullptr, &rig.timers, 5000000000LL, 90000, &rig.factory.base, 64000,
                                                  &local, &local, nullptr, &rig.connection, nullptr, nullptr, a));
    // The peer needs the ports as text on its command line, and they are known only once the
    // sessions have been constructed.
    auto port = [](KelRtpSession *s) {
        KelTransportAddress ours;
        KelRtpSessionGetActiveRtpReceiveAddress(s, &ours);
        const KelUint16 p = KelTransportAddressGetAddress(&ours)->port;
        KelTransportAddressDestruct(&ours);
        return std::to_string(p);
    };

    Udp back;  // rtpstreamdepay's output comes here
    Udp plainSender;
    const KelUint16 payPort = FreeUdpPort();
    keltest::Peer peer;
    // Two separate chains in one launch: the missing "!" before udpsrc ends the first. The peer is
    // the TCP client in both, reading from the sender and writing to the receiver.
    ASSERT_TRUE(peer.Start(gst, {"-q", "tcpclientsrc", "host=127.0.0.1", "port=" + port(&sender), "!",
                                 "application/x-rtp-stream", "!", "rtpstreamdepay", "!", "udpsink", "host=127.0.0.1",
                                 "port=" + std::to_string(back.port), "sync=false", "async=false", "udpsrc",
                                 "address=127.0.0.1", "port=" + std::to_string(payPort), "caps=application/x-rtp",
                                 "!", "rtpstreampay", "!", "tcpclientsink", "host=127.0.0.1",
                                 "port=" + port(&receiver), "sync=false", "async=false"}));

    std::map<KelUint16, Packet> sent, given, unframed;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Numbers 65500 to 65535 cover 36 packets; if the loop gets that far, the 37th is 0.
    KelUint16 seq = 65500;  // wraps
    while ((unframed.size() < 20 || ReceivedCount() < 20) && std::chrono::steady_clock::now() < end) {
        KelRtpHeader h;
        KelRtpHeaderConstruct(&h, a);
        h.sourceId = 4660;
        h.sequenceNumber = seq;
        h.timestamp = 3000u * seq;
        h.payloadType = 96;
        h.marker = (seq & 1) != 0;
        // Payloads run from 100 to 1300 bytes, so frame lengths keep changing. For 65500 the
        // remainder is 7, giving 1150 bytes of value 220.
        Packet payload(100 + (seq % 9) * 150, static_cast<KelUint8>(seq));
        // A send can fail while the peer has not yet connected, so only packets the session
        // accepted are recorded as expected.
        if (KelRtpSessionSendRtp(&sender, &h, payload.data(), payload.size(), KEL_TIME_INFINITE)) {
            sent[seq] = SrtpTestWholePacket(&h, payload.data(), payload.size());
        }
        KelRtpHeaderDestruct(&h);
        // Recorded before the datagram leaves, so whatever the peer frames already has its entry.
        given[seq] = SrtpTestPlainRtp(0x5678, seq, 60 + seq % 300, 0x1000);
        plainSender.SendTo(payPort, given[seq]);
        ++seq;
        Packet p;
        // Drains the output until 20 ms pass without any, which also paces the loop to one packet
        // each way per round.
        while (back.Receive(&p, 20)) {
            if (p.size() >= 4) {
                // Bytes 2 and 3 of an RTP header are the sequence number, high byte first: 0xFF
                // 0xDC is 65500. The size check keeps these reads in bounds.
                unframed[static_cast<KelUint16>(p[2] << 8 | p[3])] = p;
            }
        }
    }
    peer.Stop();
    ASSERT_GE(unframed.size(), 20u) << "rtpstreamdepay returned too little";
    for (const auto &[n, p] : unframed) {
        // Checked first because operator[] would insert an empty packet for an unknown number.
        ASSERT_TRUE(sent.count(n)) << "seq " << n;
        EXPECT_EQ(sent[n], p) << "seq " << n;
    }
    {
        std::lock_guard<std::mutex> lock(receivedMutex);
        ASSERT_GE(received.size(), 20u) << "rtpstreampay's frames did not arrive";
        for (const auto &[n, p] : received) {
            EXPECT_EQ(given[n], p) << "seq " << n;
        }
        // The map outlives the test, so a repeated run in the same process would otherwise start
        // with these packets counted.
        received.clear();
    }
    // The peer's close may still be on its way through the loop thread.
    rig.StopLoop();
    KelRtpSessionDestruct(&receiver);
    KelRtpSessionDestruct(&sender);
    KelVectorDestruct(&local);
}

}  // namespace
