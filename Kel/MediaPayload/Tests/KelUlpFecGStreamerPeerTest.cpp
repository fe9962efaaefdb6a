// ULP FEC against GStreamer's rtpulpfecenc, an independent encoder. Our own
// media packets (random lengths, some with CSRCs, header extensions or
// padding) go through gst-launch-1.0 in a helper process (framed RTP in a
// file, RFC 4571 framing on both sides); rtpulpfecenc renumbers them and adds
// its FEC packets. Then:
//   - every FEC payload it wrote parses, and our encoder over the same media
//     packets writes the same bytes;
//   - one media packet per FEC group is dropped, the rest and the FEC packets
//     go to our receiver in the order GStreamer sent them, and every dropped
//     packet comes back byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Kel/MediaPayload/KelUlpFecPacket.h"
#include "Kel/MediaPayload/KelUlpFecReceiver.h"
#include "Kel/MediaPayload/Tests/KelUlpFecTestSupport.h"
#include "Kel/Testing/KelTestAllocator.h"
#include "Kel/Testing/KelTestFindProgram.h"
#include "Kel/Testing/KelTestPeer.h"
#include "Kel/Testing/KelTestSeed.h"

using keltest::Seed;
using keltest::SeedText;

namespace {

using namespace kelfectest;

constexpr KelUint32 kSsrc = 0x0BADCAFE;
constexpr KelUint8 kMediaPt = 96;
constexpr KelUint8 kFecPt = 122;

void WriteFramed(const std::string &path, const std::vector<Bytes> &packets) {
    std::ofstream out(path, std::ios::binary);
    for (const Bytes &p : packets) {
        const char length[2] = {static_cast<char>(p.size() >> 8), static_cast<char>(p.size())};
        out.write(length, 2);
        out.write(reinterpret_cast<const char *>(p.data()), static_cast<std::streamsize>(p.size()));
    }
}

std::vector<Bytes> ReadFramed(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> packets;
    size_t i = 0;
    while (i + 2 <= all.size()) {
        const size_t n = static_cast<size_t>(all[i] << 8 | all[i + 1]);
        if (i + 2 + n > all.size()) {
            ADD_FAILURE() << "truncated framing at " << i;
            break;
        }
        packets.emplace_back(all.begin() + static_cast<long>(i + 2), all.begin() + static_cast<long>(i + 2 + n));
        i += 2 + n;
    }
    return packets;
}

// Frames of 1 to maxPerFrame packets, the marker on each frame's last packet.
std::vector<Bytes> MakeMedia(std::mt19937 &rng, int frames, int maxPerFrame, KelAllocator *a) {
    std::vector<Bytes> out;
    KelUint16 seq = 4000;
    for (int f = 0; f < frames; ++f) {
        const int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxPerFrame));
        for (int i = 0; i < count; ++i) {
            Packet p(a);
            RandomPacket(rng, seq++, kSsrc, 1, 1100, &p);
            KelRtpHeaderSetPayloadType(&p.header, kMediaPt);
            KelRtpHeaderSetMarker(&p.header, i == count - 1);
            KelRtpHeaderSetTimestamp(&p.header, 90000u * 7 + 3000u * static_cast<KelUint32>(f));
            out.push_back(p.Bytes_());
        }
    }
    return out;
}

struct PeerCase {
    const char *name;
    int percentage;
    int maxPerFrame;
    bool expectLongMask;
};

class KelUlpFecGStreamerPeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(KelUlpFecGStreamerPeerTest, RebuildsWhatRtpulpfecencProtects) {
    const PeerCase &c = GetParam();
    const std::string gst = KelTestFindProgram("gst-launch-1.0");
    if (gst.empty()) {
        GTEST_SKIP() << "gst-launch-1.0 not found: install gstreamer1.0-tools and gstreamer1.0-plugins-good";
    }
    const unsigned seed = Seed();
    SCOPED_TRACE(SeedText(seed));
    std::mt19937 rng(seed);
    KelTestAllocator t;
    KelAllocator *a = t.Get();

    char folder[] = "/tmp/kelulpfecXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string in = std::string(folder) + "/in.rtp";
    const std::string out = std::string(folder) + "/out.rtp";
    WriteFramed(in, MakeMedia(rng, 40, c.maxPerFrame, a));
    const bool ran = keltest::RunPeerToEnd(
        gst, {"-q", "filesrc", "location=" + in, "!",
              "application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=VP8,payload=96", "!",
              "rtpstreamdepay", "!", "rtpulpfecenc", "pt=122", "percentage=" + std::to_string(c.percentage), "!",
              "rtpstreampay", "!", "filesink", "location=" + out});
    const std::vector<Bytes> packets = ReadFramed(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(folder);
    ASSERT_TRUE(ran) << "gst-launch-1.0 failed (is gstreamer1.0-plugins-good installed?)";

    // Media by (renumbered) sequence number; FEC payloads in sending order.
    std::map<KelUint16, Bytes> media;
    std::vector<Bytes> fecPayloads;
    std::vector<size_t> fecPositions;
    for (size_t i = 0; i < packets.size(); ++i) {
        Packet p(a);
        ASSERT_TRUE(ParsePacket(packets[i], &p)) << i;
        EXPECT_EQ(kSsrc, KelRtpHeaderGetSourceId(&p.header));
        if (KelRtpHeaderGetPayloadType(&p.header) == kFecPt) {
            fecPayloads.push_back(BufferBytes(p.payload));
            fecPositions.push_back(i);
        } else {
            media[p.Seq()] = packets[i];
        }
    }
    ASSERT_GT(fecPayloads.size(), 5u);

    // Parse each FEC payload and compare it with our encoding.
    std::vector<std::vector<KelUint16>> groups;
    bool longMask = false;
    for (const Bytes &payload : fecPayloads) {
        longMask |= (payload[0] & 0x40) != 0;
        KelDataBuffer b = MakeBuffer(payload, a);
        KelUlpFecPacket theirs;
        ASSERT_TRUE(KelUlpFecPacketConstructFromPayload(&theirs, &b, a)) << Hex(payload);
        KelDataBufferDestruct(&b);
        KelUlpFecPacket ours;
        KelUlpFecPacketConstruct(&ours, a);
        std::vector<KelUint16> group;
        for (KelUint o = 0; o < kelUlpFecMaxProtected; ++o) {
            const KelUint16 s = static_cast<KelUint16>(theirs.snBase + o);
            if (KelUlpFecPacketContainsSeq(&theirs, s)) {
                group.push_back(s);
                ASSERT_EQ(1u, media.count(s)) << s;
                Packet p(a);
                ASSERT_TRUE(ParsePacket(media[s], &p));
                ASSERT_TRUE(KelUlpFecPacketAddMediaPacket(&ours, &p.header, &p.payload));
            }
        }
        EXPECT_EQ(Hex(payload), Hex(Encode(&ours, a)));
        KelUlpFecPacketDestruct(&ours);
        KelUlpFecPacketDestruct(&theirs);
        ASSERT_FALSE(group.empty());
        groups.push_back(group);
    }
    EXPECT_EQ(c.expectLongMask, longMask);
    // Lose one packet per group; groups can overlap, so a packet is lost only
    // when no group it belongs to has lost one already.
    std::set<KelUint16> lost;
    auto groupHasLoss = [&](const std::vector<KelUint16> &g) {
        for (KelUint16 s : g) {
            if (lost.count(s) != 0) {
                return true;
            }
        }
        return false;
    };
    for (const std::vector<KelUint16> &group : groups) {
        std::vector<KelUint16> candidates;
        for (KelUint16 s : group) {
            bool free = true;
            for (const std::vector<KelUint16> &other : groups) {
                if (std::find(other.begin(), other.end(), s) != other.end() && groupHasLoss(other)) {
                    free = false;
                }
            }
            if (free) {
                candidates.push_back(s);
            }
        }
        if (!candidates.empty()) {
            lost.insert(candidates[rng() % candidates.size()]);
        }
    }
    EXPECT_GT(lost.size(), groups.size() / 2);

    RecordingReceiver r(kSsrc, 256, a);
    size_t nextFec = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (nextFec < fecPositions.size() && fecPositions[nextFec] == i) {
            ASSERT_TRUE(r.Fec(fecPayloads[nextFec++]));
            continue;
        }
        Packet p(a);
        ASSERT_TRUE(ParsePacket(packets[i], &p));
        if (lost.count(p.Seq()) == 0) {
            ASSERT_TRUE(r.Media(p));
        }
    }
    ASSERT_EQ(lost.size(), r.rebuilt.size());
    for (const Bytes &rebuilt : r.rebuilt) {
        const KelUint16 s = static_cast<KelUint16>(rebuilt[2] << 8 | rebuilt[3]);
        EXPECT_EQ(1u, lost.count(s)) << s;
        EXPECT_EQ(Hex(media[s]), Hex(rebuilt)) << s;
    }
}

// 34%: groups of a few packets (short mask); 5%: groups of up to 40 packets
// within large frames (long mask).
const PeerCase peerCases[] = {
    {"SmallGroups", 34, 12, false},
    {"LargeGroups", 5, 40, true},
};

INSTANTIATE_TEST_SUITE_P(Percentages, KelUlpFecGStreamerPeerTest, ::testing::ValuesIn(peerCases),
                         [](const ::testing::TestParamInfo<PeerCase> &info) { return std::string(info.param.name); });

}  // namespace
