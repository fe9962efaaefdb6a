// A decoder with a NACK window that never asks for lost packets itself: the
// receiver requests the gaps, and what the seeded relay dropped comes back
// as RTX (this machine's kernel has no netem; the relay stands in).
#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <set>

#include "Kel/Testing/KelTestSeed.h"
#include "Kel/Testing/KelTestSessionRig.h"

namespace {

using keltest::kMs;
using keltest::LossyRelay;
using keltest::SessionRig;

// What the decoder saw: the sequence numbers of the packets handed to it.
struct Decoded {
    std::mutex mutex;
    std::set<KelUint16> sequences;
};

struct QuietDecoder {
    KelDecoder base;  // first
    Decoded *decoded;
};

const KelDecoderPlugIn *QuietDecoderPlugIn();

KelDecoder *QuietCreate(const KelSource *, const KelMedia *media, KelClientReceiver *receiver, void *userData,
                        KelAllocator *) {
    auto *d = new QuietDecoder;
    if (KelDecoderConstructBase(&d->base, QuietDecoderPlugIn(), media, receiver) == nullptr) {
        delete d;
        return nullptr;
    }
    d->decoded = static_cast<Decoded *>(userData);
    return &d->base;
}
void QuietDestroy(KelDecoder *decoder) {
    KelDecoderDestruct(decoder);
    delete reinterpret_cast<QuietDecoder *>(decoder);
}
KelBool QuietDecode(KelDecoder *decoder, const KelRtpHeader *header, KelMediaPayload *) {
    Decoded *decoded = reinterpret_cast<QuietDecoder *>(decoder)->decoded;
    std::lock_guard<std::mutex> lock(decoded->mutex);
    decoded->sequences.insert(header->sequenceNumber);
    return true;
}
KelUint32 QuietVersion(KelDecoder *) { return 1; }
void QuietSetVersion(KelDecoder *, KelUint32) {}
KelUint32 QuietWindow(KelDecoder *) { return 64; }

const KelDecoderPlugIn *QuietDecoderPlugIn() {
    static const KelDecoderPlugIn table = {QuietCreate,  QuietDestroy,    QuietDecode, nullptr,
                                           QuietVersion, QuietSetVersion, QuietWindow};
    return &table;
}

TEST(ClientNackWithoutAsking, GapsOfAQuietDecoderAreRequestedAndRepaired) {
    const uint32_t seed = keltest::Seed();
    SCOPED_TRACE(keltest::SeedText(seed));
    SessionRig rig(false, false);
    ASSERT_TRUE(rig.ok);
    LossyRelay relay;
    ASSERT_NE(relay.port, 0);
    rig.videoToB = &relay;
    std::mt19937 random(seed);
    std::set<KelUint16> seen, dropped;
    relay.drop = [&](const KelUint8 *p, size_t n) {
        if (n < 12 || keltest::RtpSsrc(p) != rig.sideA.videoId) {
            return false;  // RTCP, RTX and other sources pass
        }
        const KelUint16 seq = keltest::RtpSequence(p);
        // Repeats pass; so do the last packets, which no later one would reveal as lost.
        if (!seen.insert(seq).second || seen.size() > 90) {
            return false;
        }
        const bool lose = std::uniform_int_distribution<int>(0, 99)(random) < 10;
        if (lose) {
            dropped.insert(seq);
        }
        return lose;
    };
    Decoded decoded;
    ASSERT_TRUE(rig.Build(&rig.sideA, "a@rig", 0x1000));
    ASSERT_TRUE(rig.Build(&rig.sideB, "b@rig", 0x2000));
    KelClientMediaSessionRegisterDecoderPlugIn(&rig.sideB.session, keltest::kTestVideoName, QuietDecoderPlugIn(),
                                               &decoded);
    ASSERT_TRUE(rig.Connect());
    ASSERT_TRUE(rig.AddSources(&rig.sideA, &rig.sideB) && rig.AddSources(&rig.sideB, &rig.sideA));
    ASSERT_TRUE(rig.StartSending(&rig.sideA) && rig.StartSending(&rig.sideB));
    ASSERT_TRUE(rig.SendPicturesFromA(40, 1000 * kMs));
    ASSERT_GT(relay.dropped, 0);
    std::lock_guard<std::mutex> lock(decoded.mutex);
    ASSERT_GE(decoded.sequences.size(), 100u);  // the quiet decoder got the stream
    for (KelUint16 seq : dropped) {
        EXPECT_EQ(decoded.sequences.count(seq), 1u) << "packet " << seq << " never came back";
    }
    EXPECT_EQ(rig.sideB.video.nacks.load(), 0);  // nobody used the test decoder
}

}  // namespace
